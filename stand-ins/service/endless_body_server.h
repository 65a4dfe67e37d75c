// An HTTPS server on 127.0.0.1 that answers every request with status 200 and
// a chunked body that never ends, sending as fast as the client takes it, and
// counts what it managed to send. It runs on a thread of its own, so that
// the client's thread, busy or not, never paces it: only the client's reading
// (and the connection's buffers) does. Its certificate is the stand-in's
// host certificate (test_certificates.h).
#pragma once

#include <QObject>
#include <QString>
#include <QThread>
#include <atomic>
#include <memory>

namespace morvaleq::standin {

class EndlessBodyServer {
 public:
  EndlessBodyServer();
  ~EndlessBodyServer();
  EndlessBodyServer(const EndlessBodyServer&) = delete;
  EndlessBodyServer& operator=(const EndlessBodyServer&) = delete;

  // 0 when it could not listen.
  quint16 port() const { return port_; }
  QString baseUrl() const;  // "https://127.0.0.1:<port>"

  // Bytes of every connection that the system took from the server (the
  // TLS records of the head and the body).
  qint64 bytesSent() const { return counters_->sent.load(); }
  int requests() const { return counters_->requests.load(); }
  // Connections whose client has closed them.
  int closedConnections() const { return counters_->closed.load(); }

  // Holds the calling thread without running its events, as a busy window
  // holds the app's, until the server has sent `enough` or has sent nothing
  // more for a moment (its client takes no more meanwhile).
  void holdWhileSending(qint64 enough) const;

  struct Counters {
    std::atomic<qint64> sent{0};
    std::atomic<int> requests{0};
    std::atomic<int> closed{0};
  };

 private:
  class Listener;

  std::shared_ptr<Counters> counters_ = std::make_shared<Counters>();
  QThread thread_;
  QObject* context_ = new QObject;  // moved to `thread_`, where the server's work runs
  Listener* listener_ = nullptr;    // lives on `thread_`
  quint16 port_ = 0;
};

}  // namespace morvaleq::standin
