// The HTTP layer under the request frame: one client per request (its own
// reply; the requests of a thread share a QNetworkAccessManager per set of
// TLS settings, so that no connection carries over to a request with other
// settings, and no cookie to any request), TLS verification always on with
// the extra trusted roots of the deployment settings, the cap on a reply's
// body, and the retry rule of the frame.
#pragma once

#include <QByteArray>
#include <QCoro/QCoroTask>
#include <QList>
#include <QPointer>
#include <QSslCertificate>
#include <QSslConfiguration>
#include <QUrl>
#include <memory>

class QNetworkReply;

namespace morvaleq {

struct HttpRequest {
  QUrl url;
  bool post = false;
  QByteArray body;
  QByteArray contentType;
};

// A reply of the server, whatever its status.
struct HttpResponse {
  int status = 0;
  QByteArray reasonPhrase;
  QByteArray contentType;
  QByteArray body;
};

// The deployment settings "maxReplyBodyBytes" and "requestTimeoutMs"; a value
// that is not a whole number above 0 counts as the default, so neither limit
// can be turned off.
inline constexpr qint64 kDefaultMaxReplyBodyBytes = 16 * 1024 * 1024;
inline constexpr qint64 kDefaultRequestTimeoutMs = 60 * 1000;
qint64 maxReplyBodyBytes();
qint64 requestTimeoutMs();

// The TLS settings of every request are the process's default configuration,
// plus the certificates of the deployment setting "extraTrustedRootCertificates"
// (PEM files) next to the system's roots. Peer verification is never relaxed.
// With extra roots, a request trusts them (and the default configuration's
// own) alone at first; a failed handshake sends it again trusting the
// system's roots too, and so every request after it, so that what is
// accepted is what the whole set accepts.
//
// The roots those settings name beside the system's: the default
// configuration's own and the deployment's extra ones.
QList<QSslCertificate> namedRootCertificates();

class HttpClient {
 public:
  HttpClient();
  ~HttpClient();
  HttpClient(const HttpClient&) = delete;
  HttpClient& operator=(const HttpClient&) = delete;

  // Aborts this client's reply in flight (no other); later sends fail at once.
  void close();
  bool isClosed() const { return closed_; }

  // One exchange. A reply with an HTTP status is returned whatever the status;
  // a failure without one raises ClientError, TlsError or FormatError. A body
  // whose announced or received length passes maxReplyBodyBytes() is a
  // FormatError, raised as soon as that is known; the rest is not read.
  static QCoro::Task<HttpResponse> send(std::shared_ptr<HttpClient> client, HttpRequest request);
  // Exchanges begun and not yet ended, of every client: tests on virtual time
  // let real time pass while one waits on the network.
  static int exchangesInFlight();
  // Ends the calling thread's network: the managers go with their replies
  // (an exchange still waiting on one is left, never resumed) and their HTTP
  // threads stop, so that none still runs while the process's statics, Qt's
  // TLS backend among them, are destroyed. A thread's end does it, and so
  // does the application's for the main thread. A later send starts afresh.
  static void shutDownThreadNetwork();

 private:
  static QCoro::Task<HttpResponse> sendOnce(std::shared_ptr<HttpClient> client, HttpRequest request,
                                            QSslConfiguration tls);

  QPointer<QNetworkReply> inFlight_;
  bool closed_ = false;
};

// Resends a request whose reply has status 503 (and no other), at most
// `maxRetries` times, waiting 500 ms times 1.5 to the power of the retry's
// index before each (on the clock service). Never retries after an exception.
QCoro::Task<HttpResponse> sendWithRetries(std::shared_ptr<HttpClient> client, HttpRequest request,
                                          int maxRetries);

// Fails with RequestTimeoutError once `timeoutMs` passed (on the clock
// service), closing the client so that nothing stays in flight.
QCoro::Task<HttpResponse> failAfter(QCoro::Task<HttpResponse> exchange, std::shared_ptr<HttpClient> client,
                                    qint64 timeoutMs);

}  // namespace morvaleq
