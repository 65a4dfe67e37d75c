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
  // Gives the connected socket away: -1 when there is none.
  int takeDescriptor();

 private:
  void finish(int osError);

  int descriptor_ = -1;
  std::unique_ptr<QSocketNotifier> notifier_;
  Done done_;
};

// A connected socket's bytes, moved by the system's calls alone: it keeps
// nothing but what the system did not take yet, where a network-layer socket
// keeps a read and a write buffer of its own (about 48 KiB once used).
class TcpStream : public QObject {
 public:
  // Takes `descriptor`, a connected socket, and closes it when it goes.
  // `readable` is called whenever bytes arrive, and when the stream ended
  // while sending what waited; an end found by read() or write() shows in
  // ended() once they return.
  TcpStream(int descriptor, std::function<void()> readable, QObject* parent = nullptr);
  ~TcpStream() override;

  // What arrived, at most `maxBytes`; empty when nothing is there now or the
  // stream ended.
  QByteArray read(qint64 maxBytes);
  // Sends `bytes` after what is still waiting to go.
  void write(const QByteArray& bytes);

  // Stops both ways at once; the stream is ended from then on.
  void close();

  bool ended() const { return ended_; }
  // Why it ended: 0 when the peer closed it, else the system's error code.
  int osError() const { return osError_; }

 private:
  void flush();
  void end(int osError);

  int descriptor_;
  std::function<void()> readable_;
  std::unique_ptr<QSocketNotifier> reads_;
  std::unique_ptr<QSocketNotifier> writes_;
  QByteArray pending_;
  bool ended_ = false;
  int osError_ = 0;
};

// The system's text for an error code.
QString osErrorText(int osError);

}  // namespace morvaleq
