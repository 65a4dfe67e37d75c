// Named message ports between the engine's workers: a receive port takes
// messages on the event loop of the thread that made it; its send port is a
// handle that any thread may hold and send through; a process-wide table
// maps names to send ports, so that a worker finds another by name.
#pragma once

#include <QObject>
#include <QString>
#include <QVariant>
#include <functional>
#include <memory>
#include <optional>

namespace morvaleq::engine {

class ReceivePort;

namespace detail {
struct PortState;
}

class SendPort {
 public:
  // A port that takes nothing.
  SendPort() = default;
  // Queues the message for the receive port's loop; false once that port is closed.
  bool send(const QVariant& message) const;
  bool operator==(const SendPort& other) const { return state_ == other.state_; }

 private:
  friend class ReceivePort;
  explicit SendPort(std::shared_ptr<detail::PortState> state) : state_(std::move(state)) {}
  std::shared_ptr<detail::PortState> state_;
};

class ReceivePort : public QObject {
  Q_OBJECT
 public:
  using Handler = std::function<void(const QVariant&)>;

  explicit ReceivePort(QObject* parent = nullptr);
  ~ReceivePort() override;

  SendPort sendPort() const { return SendPort(state_); }
  // Messages that arrive before a handler is set wait for it.
  void listen(Handler handler);
  // Nothing is delivered afterwards, not even what was already on its way.
  void close();
  bool isClosed() const;

 private:
  friend class SendPort;
  void deliver(const QVariant& message);

  std::shared_ptr<detail::PortState> state_;
  Handler handler_;
  QVariantList waiting_;
  bool closed_ = false;
};

// False when the name is already taken (the mapping is left as it was).
bool registerPortWithName(const SendPort& port, const QString& name);
std::optional<SendPort> lookupPortByName(const QString& name);
// False when nothing was registered under the name.
bool removePortNameMapping(const QString& name);

}  // namespace morvaleq::engine

Q_DECLARE_METATYPE(morvaleq::engine::SendPort)
