// The exchanges of the process with web servers: the service's requests and
// the pictures alike go through here, so that what holds for one holds for
// every one of them:
// - a connection of its own: the request asks for the connection to close
//   after its reply ("Connection: close", over HTTP/1.1, where it means
//   that), so no other request is ever sent on it, however soon it follows;
// - TLS verification always on, trusting what the deployment names (below);
// - redirects only as the request's rule allows, never on by default;
// - a body read one buffer at a time and dropped as soon as it passes its
//   cap, whether the server announced a length or not;
// - no cookies kept or sent.
#pragma once

#include <QByteArray>
#include <QCoro/QCoroTask>
#include <QList>
#include <QPair>
#include <QPointer>
#include <QSslCertificate>
#include <QSslConfiguration>
#include <QString>
#include <QUrl>
#include <functional>
#include <memory>

class QNetworkReply;

namespace morvaleq {

// The deployment settings "maxReplyBodyBytes" and "requestTimeoutMs"; a value
// that is not a whole number above 0 counts as the default, so neither limit
// can be turned off.
inline constexpr qint64 kDefaultMaxReplyBodyBytes = 16 * 1024 * 1024;
inline constexpr qint64 kDefaultRequestTimeoutMs = 60 * 1000;
qint64 maxReplyBodyBytes();
qint64 requestTimeoutMs();

// What a reply holds read ahead of its reader at most: the network takes no
// more from the connection until the reader has taken it, so that a body is
// never read more than this past its cap.
inline constexpr qint64 kReplyReadBufferBytes = 64 * 1024;

// The TLS settings of every exchange are the process's default configuration,
// plus the certificates of the deployment setting "extraTrustedRootCertificates"
// (PEM files) next to the system's roots. Peer verification is never relaxed.
// With extra roots, an exchange trusts them (and the default configuration's
// own) alone at first; a failed handshake sends it again trusting the
// system's roots too, and so every exchange after it, so that what is
// accepted is what the whole set accepts.
//
// The roots those settings name beside the system's: the default
// configuration's own and the deployment's extra ones.
QList<QSslCertificate> namedRootCertificates();

enum class RedirectRule {
  // The service's own hosts do not redirect: a 3xx is the reply, and a
  // reply always comes from the address that was asked.
  None,
  // Other people's servers (mirror pages, address look-ups, pictures
  // elsewhere) may move a page: up to kMaxOutsideRedirects redirects of a
  // GET are followed, each to an https address without user info; a body
  // is never sent again.
  Outside,
};
inline constexpr int kMaxOutsideRedirects = 3;

// Whether an address is on one of the service's own hosts. The app installs
// the check that knows its hosts; without one every address counts as the
// service's. Gives the check it replaces.
using ServiceAddressCheck = std::function<bool(const QUrl&)>;
ServiceAddressCheck setServiceAddressCheck(ServiceAddressCheck check);
// None for an address of the service's own hosts, else Outside.
RedirectRule redirectRuleFor(const QUrl& url);

struct WebRequest {
  QUrl url;
  bool post = false;
  QByteArray body;
  QByteArray contentType;
  RedirectRule redirects = RedirectRule::None;
  qint64 maxBodyBytes = 0;  // 0: maxReplyBodyBytes()
};

enum class WebFailure {
  None,        // a reply with an HTTP status
  Connection,  // no reply: refused, reset, closed by the server, host not found...
  Tls,         // the handshake failed or the certificate was refused
  TooLarge,    // the body passed its cap (announced or as it came); the rest was not read
  Closed,      // closed on this side (WebExchange::close) before the reply was whole
};

struct WebReply {
  WebFailure failure = WebFailure::None;
  QString errorText;  // of a failure; never holds the request's URL
  int status = 0;
  QByteArray reasonPhrase;
  QByteArray contentType;
  QList<QPair<QByteArray, QByteArray>> headers;
  QByteArray body;
  QUrl url;  // where the reply came from: the request's, or the last redirect's

  QByteArray header(const QByteArray& name) const;
};

// The bytes of the body taken so far, and the announced length (-1: none).
using WebProgress = std::function<void(qint64 received, qint64 total)>;

class WebExchange {
 public:
  WebExchange() = default;
  ~WebExchange();
  WebExchange(const WebExchange&) = delete;
  WebExchange& operator=(const WebExchange&) = delete;

  // Aborts this exchange's reply in flight (no other); later sends end at once.
  void close();
  bool isClosed() const { return closed_; }

  // One exchange, with the redirects its rule allows. Never raises for what
  // the network or the server did: the reply says it.
  static QCoro::Task<WebReply> send(std::shared_ptr<WebExchange> exchange, WebRequest request,
                                    WebProgress onProgress = {});
  // Exchanges begun and not yet ended: tests on virtual time let real time
  // pass while one waits on the network.
  static int inFlight();
  // Ends the calling thread's network: the managers go with their replies
  // (an exchange still waiting on one is left, never resumed) and their HTTP
  // threads stop, so that none still runs while the process's statics, Qt's
  // TLS backend among them, are destroyed. A thread's end does it, and so
  // does the application's for the main thread. A later send starts afresh.
  static void shutDownThreadNetwork();

 private:
  static QCoro::Task<WebReply> sendTrusted(std::shared_ptr<WebExchange> exchange, WebRequest request,
                                           WebProgress onProgress);
  static QCoro::Task<WebReply> sendOnce(std::shared_ptr<WebExchange> exchange, WebRequest request,
                                        QSslConfiguration tls, WebProgress onProgress);

  QPointer<QNetworkReply> inFlight_;
  bool closed_ = false;
};

}  // namespace morvaleq
