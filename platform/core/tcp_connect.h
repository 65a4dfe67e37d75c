// A TCP connection opened with the system's own connect(), without blocking.
// The network layer reports some refusals of the system only as an unknown
// error (an address that cannot be assigned among them); opened here, a
// failure keeps the system's own error code.
#pragma once

#include <QAbstractSocket>
#include <QHostAddress>
#include <QObject>
#include <QString>
#include <functional>
#include <memory>

class QSocketNotifier;

namespace morvaleq {

class TcpConnector : public QObject {
 public:
  // 0 once connected, else the system's error code.
  using Done = std::function<void(int osError)>;

  explicit TcpConnector(QObject* parent = nullptr);
  // Closes a socket that was not handed over.
  ~TcpConnector() override;

  // `done` is called once, possibly before start() returns (the system
  // refuses some connections at once). An address that is no IPv4 or IPv6
  // address fails with EINVAL.
  void start(const QHostAddress& address, quint16 port, Done done);
  // Gives the connected socket to `socket`, which then owns it; false (and
  // the socket closed) when it does not take it.
  bool handOver(QAbstractSocket& socket);

 private:
  void finish(int osError);

  int descriptor_ = -1;
  std::unique_ptr<QSocketNotifier> notifier_;
  Done done_;
};

// The system's text for an error code.
QString osErrorText(int osError);

}  // namespace morvaleq
