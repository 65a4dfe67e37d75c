#include "platform/engine/message_ports.h"

#include <QHash>
#include <QMetaObject>
#include <mutex>

namespace morvaleq::engine {

namespace detail {
struct PortState {
  std::mutex mutex;
  // Cleared by the receive port when it closes, under the lock, so that a
  // sender never posts to a port that is gone.
  ReceivePort* receiver = nullptr;
};
}  // namespace detail

namespace {

struct NameTable {
  std::mutex mutex;
  QHash<QString, SendPort> ports;
};

NameTable& portNames() {
  static NameTable table;
  return table;
}

}  // namespace

bool SendPort::send(const QVariant& message) const {
  if (!state_) return false;
  std::lock_guard lock(state_->mutex);
  ReceivePort* receiver = state_->receiver;
  if (!receiver) return false;
  // Posted with the receiver as context: Qt drops it if the receiver goes first.
  QMetaObject::invokeMethod(receiver, [receiver, message] { receiver->deliver(message); }, Qt::QueuedConnection);
  return true;
}

ReceivePort::ReceivePort(QObject* parent) : QObject(parent), state_(std::make_shared<detail::PortState>()) {
  state_->receiver = this;
}

ReceivePort::~ReceivePort() { close(); }

void ReceivePort::listen(Handler handler) {
  handler_ = std::move(handler);
  const QVariantList waiting = std::exchange(waiting_, {});
  for (const QVariant& message : waiting) deliver(message);
}

void ReceivePort::close() {
  if (closed_) return;
  closed_ = true;
  {
    std::lock_guard lock(state_->mutex);
    state_->receiver = nullptr;
  }
  waiting_.clear();
  handler_ = nullptr;
}

bool ReceivePort::isClosed() const { return closed_; }

void ReceivePort::deliver(const QVariant& message) {
  if (closed_) return;
  if (!handler_) {
    waiting_ << message;
    return;
  }
  // The handler may close the port, which drops the handler: call a copy.
  const Handler handler = handler_;
  handler(message);
}

bool registerPortWithName(const SendPort& port, const QString& name) {
  NameTable& table = portNames();
  std::lock_guard lock(table.mutex);
  if (table.ports.contains(name)) return false;
  table.ports.insert(name, port);
  return true;
}

std::optional<SendPort> lookupPortByName(const QString& name) {
  NameTable& table = portNames();
  std::lock_guard lock(table.mutex);
  const auto it = table.ports.constFind(name);
  if (it == table.ports.constEnd()) return std::nullopt;
  return *it;
}

bool removePortNameMapping(const QString& name) {
  NameTable& table = portNames();
  std::lock_guard lock(table.mutex);
  return table.ports.remove(name) > 0;
}

}  // namespace morvaleq::engine
