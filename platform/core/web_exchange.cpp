#include "platform/core/web_exchange.h"

#include <QCoreApplication>
#include <QHash>
#include <QMutex>
#include <QNetworkAccessManager>
#include <QNetworkCookie>
#include <QNetworkCookieJar>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QSslSocket>
#include <QThread>
#include <QThreadStorage>
#include <algorithm>
#include <optional>
#include <utility>

#include "platform/core/async.h"
#include "platform/core/deployment_settings.h"

namespace morvaleq {

namespace {

// The deployment's extra roots, and the system's roots beside them, per
// deployment generation. The extra roots are named for the deployment's own
// hosts, so an exchange trusts them alone until some host's chain fails under
// them: the system's whole store, which naming any root makes Qt read in full
// (a good part of a second), is read only then, and trusted from then on.
struct TrustedRoots {
  quint64 generation = 0;
  QList<QSslCertificate> extra;
  std::optional<QList<QSslCertificate>> systemAndExtra;  // read when first needed
  bool systemNeeded = false;
};

TrustedRoots& trustedRoots() {
  static TrustedRoots roots;
  const quint64 generation = DeploymentSettings::instance().generation();
  if (roots.generation == generation) return roots;
  roots = TrustedRoots{};
  roots.generation = generation;
  for (const QString& path : DeploymentSettings::instance().textList("extraTrustedRootCertificates"))
    roots.extra += QSslCertificate::fromPath(path, QSsl::Pem);
  return roots;
}

// Naming any root turns off the on-demand loading of the system's roots, so
// they are listed explicitly beside the extra ones.
const QList<QSslCertificate>& systemAndExtraRoots(TrustedRoots& roots) {
  if (!roots.systemAndExtra) roots.systemAndExtra = QSslConfiguration::systemCaCertificates() + roots.extra;
  return *roots.systemAndExtra;
}

// The TLS settings of one attempt at an exchange; `narrowed` when they leave
// out the system's roots that the deployment's settings trust.
struct ExchangeTrust {
  QSslConfiguration configuration;
  bool narrowed = false;
};

ExchangeTrust exchangeTrust() {
  ExchangeTrust trust{QSslConfiguration::defaultConfiguration()};
  trust.configuration.setPeerVerifyMode(QSslSocket::VerifyPeer);
  TrustedRoots& roots = trustedRoots();
  if (roots.extra.isEmpty()) return trust;
  trust.narrowed = !roots.systemNeeded;
  trust.configuration.setCaCertificates(trust.configuration.caCertificates() +
                                        (trust.narrowed ? roots.extra : systemAndExtraRoots(roots)));
  return trust;
}

ServiceAddressCheck& serviceAddressCheck() {
  static ServiceAddressCheck check;
  return check;
}

// Qt's error texts may name the request's URL; replies, logs and analytics
// never carry it.
QString withoutUrl(QString text, const QUrl& url) {
  for (const QString& form : {url.toString(QUrl::FullyEncoded), url.toString(), url.toDisplayString()})
    if (!form.isEmpty()) text.replace(form, QStringLiteral("[URL]"));
  return text;
}

// A reply's body read up to the cap; past it the reply is aborted and nothing
// more is kept. The reply's read buffer is one step, so the network is never
// far ahead of what was taken.
struct CappedBody {
  explicit CappedBody(qint64 limit, WebProgress onProgress)
      : limit(limit), onProgress(std::move(onProgress)) {}

  void announce(qint64 length, QNetworkReply* reply) {
    announced = length;
    if (length > limit) drop(reply);
  }
  // Reads what has arrived, never past one byte over the cap: a read asked
  // for more than that allocates all it was asked for first.
  void take(QNetworkReply* reply) {
    if (tooLarge) return;
    const qint64 wanted = std::min(reply->bytesAvailable(), limit + 1 - bytes.size());
    if (wanted <= 0) return;
    bytes += reply->read(wanted);
    if (bytes.size() > limit) {
      drop(reply);
      return;
    }
    if (onProgress) onProgress(bytes.size(), announced);
  }
  // A body without a length is whole once it ends: the last report says so.
  void finish() {
    if (onProgress && announced != bytes.size()) onProgress(bytes.size(), bytes.size());
  }
  void drop(QNetworkReply* reply) {
    if (tooLarge) return;
    tooLarge = true;
    bytes.clear();
    reply->abort();
  }

  const qint64 limit;
  const WebProgress onProgress;
  qint64 announced = -1;
  QByteArray bytes;
  bool tooLarge = false;
};

// Exchanges carry no cookies: one a reply sets is not sent with a later one.
class NoCookies : public QNetworkCookieJar {
 public:
  using QNetworkCookieJar::QNetworkCookieJar;
  QList<QNetworkCookie> cookiesForUrl(const QUrl&) const override { return {}; }
  bool setCookiesFromUrl(const QList<QNetworkCookie>&, const QUrl&) override { return false; }
};

// The exchanges of a thread share one manager, so that its HTTP thread is not
// started and torn down for each of them; each exchange still has a
// connection of its own, which closes after its reply. A manager serves one
// set of TLS settings (a connection keeps those it was opened with), and
// exchanges with other settings move the thread to a new manager. The old one
// goes once the exchanges still using it ended (each holds it meanwhile).
class ThreadNetwork {
 public:
  // At the thread's end nothing is inside the managers' signals any more.
  ~ThreadNetwork() { shutDown(); }

  static ThreadNetwork& current() {
    static QThreadStorage<ThreadNetwork*> perThread;
    if (!perThread.hasLocalData()) {
      perThread.setLocalData(new ThreadNetwork);
      // An exchange left unfinished when the event loop stopped keeps its
      // manager, and so its HTTP thread, until the process's end, where a
      // timer of that thread could reach the TLS backend already destroyed.
      // The application's end comes before that.
      const QCoreApplication* application = QCoreApplication::instance();
      if (application && QThread::currentThread() == application->thread())
        qAddPostRoutine([] { ThreadNetwork::current().shutDown(); });
    }
    return *perThread.localData();
  }

  std::shared_ptr<QNetworkAccessManager> managerFor(const QSslConfiguration& tls) {
    if (!manager_ || tls_ != tls) {
      auto* manager = new QNetworkAccessManager;
      made_.removeIf([](const QPointer<QNetworkAccessManager>& made) { return made.isNull(); });
      made_.append(manager);
      // A manager may be inside one of its own signals when its last exchange
      // lets go of it; one that shutDown() deleted is gone already.
      manager_.reset(manager, [guard = QPointer<QNetworkAccessManager>(manager)](QNetworkAccessManager*) {
        if (guard) guard->deleteLater();
      });
      manager_->setAutoDeleteReplies(false);
      manager_->setCookieJar(new NoCookies(manager));
      tls_ = tls;
    }
    return manager_;
  }

  // Deletes every manager this thread made that is still there, with its
  // replies; each stops its HTTP thread as it goes. An exchange still
  // waiting on a reply is left suspended, since the work it would resume
  // may have gone already; what it waits on is kept to the process's end,
  // and with it the exchange's frames.
  void shutDown() {
    static QMutex abandonedLock;
    static auto* const abandoned = new QList<Completer<>>;
    {
      // Threads end on their own time, each handing over its own.
      const QMutexLocker locked(&abandonedLock);
      for (const Completer<>& finished : std::as_const(waiting_)) abandoned->append(finished);
    }
    waiting_.clear();
    manager_.reset();
    for (const QPointer<QNetworkAccessManager>& made : std::exchange(made_, {}))
      if (made) delete made.data();
  }

  // What an exchange waits on while its reply is open.
  class Waiting {
   public:
    Waiting(QNetworkReply* reply, const Completer<>& finished) : reply_(reply) {
      current().waiting_.insert(reply, finished);
    }
    ~Waiting() { current().waiting_.remove(reply_); }
    Waiting(const Waiting&) = delete;
    Waiting& operator=(const Waiting&) = delete;

   private:
    QNetworkReply* const reply_;
  };

 private:
  std::shared_ptr<QNetworkAccessManager> manager_;
  QSslConfiguration tls_;
  // Those of an exchange that never ended, and those whose deferred
  // deletion no event loop ran, included.
  QList<QPointer<QNetworkAccessManager>> made_;
  QHash<QNetworkReply*, Completer<>> waiting_;
};

// Deletes an exchange's reply once the exchange is over, however it ends (a
// reply deleted unfinished is aborted): the thread's manager outlives it.
struct ReplyInUse {
  explicit ReplyInUse(QNetworkReply* reply) : reply(reply) {}
  ~ReplyInUse() {
    if (reply) reply->deleteLater();
  }
  ReplyInUse(const ReplyInUse&) = delete;
  ReplyInUse& operator=(const ReplyInUse&) = delete;

  QPointer<QNetworkReply> reply;
};

qint64 positiveSetting(const char* key, qint64 fallback) {
  const qint64 value = DeploymentSettings::instance().integer(key, fallback);
  return value > 0 ? value : fallback;
}

int exchangeCount = 0;

// Counts an exchange while its frame lives, however it ends.
struct ExchangeInFlight {
  ExchangeInFlight() { ++exchangeCount; }
  ~ExchangeInFlight() { --exchangeCount; }
  ExchangeInFlight(const ExchangeInFlight&) = delete;
  ExchangeInFlight& operator=(const ExchangeInFlight&) = delete;
};

bool isRedirect(int status) {
  return status == 301 || status == 302 || status == 303 || status == 307 || status == 308;
}

// Where an outside server's redirect may lead: an https address without user
// info; nothing else.
std::optional<QUrl> redirectTarget(const WebReply& reply) {
  const QByteArray location = reply.header("Location");
  if (location.isEmpty()) return std::nullopt;
  const QUrl target = reply.url.resolved(QUrl::fromEncoded(location, QUrl::StrictMode));
  if (!target.isValid() || target.scheme().toLower() != QLatin1String("https") || target.host().isEmpty() ||
      !target.userInfo().isEmpty())
    return std::nullopt;
  return target;
}

}  // namespace

qint64 maxReplyBodyBytes() { return positiveSetting("maxReplyBodyBytes", kDefaultMaxReplyBodyBytes); }

qint64 requestTimeoutMs() { return positiveSetting("requestTimeoutMs", kDefaultRequestTimeoutMs); }

QList<QSslCertificate> namedRootCertificates() {
  return QSslConfiguration::defaultConfiguration().caCertificates() + trustedRoots().extra;
}

ServiceAddressCheck setServiceAddressCheck(ServiceAddressCheck check) {
  return std::exchange(serviceAddressCheck(), std::move(check));
}

RedirectRule redirectRuleFor(const QUrl& url) {
  const auto& check = serviceAddressCheck();
  return check && !check(url) ? RedirectRule::Outside : RedirectRule::None;
}

QByteArray WebReply::header(const QByteArray& name) const {
  for (const auto& [key, value] : headers)
    if (key.compare(name, Qt::CaseInsensitive) == 0) return value;
  return {};
}

WebExchange::~WebExchange() { close(); }

void WebExchange::close() {
  closed_ = true;
  if (inFlight_) inFlight_->abort();
}

int WebExchange::inFlight() { return exchangeCount; }

void WebExchange::shutDownThreadNetwork() { ThreadNetwork::current().shutDown(); }

QCoro::Task<WebReply> WebExchange::send(std::shared_ptr<WebExchange> exchange, WebRequest request,
                                        WebProgress onProgress) {
  const ExchangeInFlight counted;
  for (int redirects = 0;; ++redirects) {
    WebReply reply = co_await sendTrusted(exchange, request, onProgress);
    if (request.redirects != RedirectRule::Outside || request.post || reply.failure != WebFailure::None ||
        !isRedirect(reply.status) || redirects >= kMaxOutsideRedirects)
      co_return reply;
    const std::optional<QUrl> target = redirectTarget(reply);
    if (!target) co_return reply;
    request.url = *target;
  }
}

QCoro::Task<WebReply> WebExchange::sendTrusted(std::shared_ptr<WebExchange> exchange, WebRequest request,
                                               WebProgress onProgress) {
  const ExchangeTrust trust = exchangeTrust();
  WebReply reply = co_await sendOnce(exchange, request, trust.configuration, onProgress);
  if (reply.failure != WebFailure::Tls || !trust.narrowed || exchange->closed_) co_return reply;
  // Nothing was sent: the handshake comes first. The request goes again
  // trusting the system's roots too; those settings take another manager.
  trustedRoots().systemNeeded = true;
  co_return co_await sendOnce(exchange, std::move(request), exchangeTrust().configuration, onProgress);
}

QCoro::Task<WebReply> WebExchange::sendOnce(std::shared_ptr<WebExchange> exchange, WebRequest request,
                                            QSslConfiguration tls, WebProgress onProgress) {
  WebReply outcome;
  outcome.url = request.url;
  if (exchange->closed_) {
    outcome.failure = WebFailure::Closed;
    outcome.errorText = QStringLiteral("Connection closed before the request was sent");
    co_return outcome;
  }
  QNetworkRequest networkRequest(request.url);
  networkRequest.setSslConfiguration(tls);
  // The server closes the connection after this reply, and so does Qt: no
  // later request can be sent on it. HTTP/2 has no such request; it would
  // carry every request to a host on one connection.
  networkRequest.setRawHeader("Connection", "close");
  networkRequest.setAttribute(QNetworkRequest::Http2AllowedAttribute, false);
  networkRequest.setAttribute(QNetworkRequest::ConnectionCacheExpiryTimeoutSecondsAttribute, 0);
  // Redirects are followed here, by the request's rule, or not at all.
  networkRequest.setAttribute(QNetworkRequest::RedirectPolicyAttribute,
                              QNetworkRequest::ManualRedirectPolicy);
  if (!request.contentType.isEmpty()) networkRequest.setRawHeader("Content-Type", request.contentType);

  const std::shared_ptr<QNetworkAccessManager> manager = ThreadNetwork::current().managerFor(tls);
  QNetworkReply* reply =
      request.post ? manager->post(networkRequest, request.body) : manager->get(networkRequest);
  const ReplyInUse inUse(reply);
  reply->setReadBufferSize(kReplyReadBufferBytes);
  exchange->inFlight_ = reply;
  // The body is taken as it arrives, so that a reply past the cap is dropped
  // at once instead of being buffered whole first.
  auto body = std::make_shared<CappedBody>(
      request.maxBodyBytes > 0 ? request.maxBodyBytes : maxReplyBodyBytes(), std::move(onProgress));
  Completer<> finished;
  QObject::connect(reply, &QNetworkReply::metaDataChanged, reply, [reply, body] {
    const QVariant length = reply->header(QNetworkRequest::ContentLengthHeader);
    if (length.isValid()) body->announce(length.toLongLong(), reply);
  });
  QObject::connect(reply, &QNetworkReply::readyRead, reply, [reply, body] { body->take(reply); });
  QObject::connect(reply, &QNetworkReply::finished, reply, [finished]() mutable { finished.complete(); });
  if (!reply->isFinished()) {
    const ThreadNetwork::Waiting waiting(reply, finished);
    co_await finished.future();
  }
  if (!body->tooLarge) body->take(reply);
  if (body->tooLarge) {
    outcome.failure = WebFailure::TooLarge;
    outcome.errorText = QStringLiteral("the reply body is larger than %1 bytes").arg(body->limit);
    co_return outcome;
  }

  const QVariant status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute);
  if (status.isValid() && status.toInt() > 0) {
    outcome.status = status.toInt();
    outcome.reasonPhrase = reply->attribute(QNetworkRequest::HttpReasonPhraseAttribute).toByteArray();
    outcome.contentType = reply->rawHeader("Content-Type");
    outcome.headers = reply->rawHeaderPairs();
    body->finish();
    outcome.body = std::move(body->bytes);
    outcome.url = reply->url();
    co_return outcome;
  }
  outcome.errorText = withoutUrl(reply->errorString(), request.url);
  switch (reply->error()) {
    case QNetworkReply::SslHandshakeFailedError:
      outcome.failure = WebFailure::Tls;
      break;
    case QNetworkReply::OperationCanceledError:
      outcome.failure = WebFailure::Closed;
      outcome.errorText = QStringLiteral("Connection closed before the reply arrived");
      break;
    default:
      outcome.failure = WebFailure::Connection;
      break;
  }
  co_return outcome;
}

}  // namespace morvaleq
