#include "lib/server/http_client.h"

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
#include <cmath>
#include <optional>
#include <utility>

#include "lib/server/api_errors.h"
#include "platform/core/async.h"
#include "platform/core/clock.h"
#include "platform/core/deployment_settings.h"

namespace morvaleq {

namespace {

constexpr qint64 kFirstRetryDelayMs = 500;
constexpr double kRetryDelayFactor = 1.5;

// The deployment's extra roots, and the system's roots beside them, per
// deployment generation. The extra roots are named for the deployment's own
// hosts, so a request trusts them alone until some host's chain fails under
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

// The TLS settings of one attempt at a request; `narrowed` when they leave
// out the system's roots that the deployment's settings trust.
struct RequestTrust {
  QSslConfiguration configuration;
  bool narrowed = false;
};

RequestTrust requestTrust() {
  RequestTrust trust{QSslConfiguration::defaultConfiguration()};
  trust.configuration.setPeerVerifyMode(QSslSocket::VerifyPeer);
  TrustedRoots& roots = trustedRoots();
  if (roots.extra.isEmpty()) return trust;
  trust.narrowed = !roots.systemNeeded;
  trust.configuration.setCaCertificates(trust.configuration.caCertificates() +
                                        (trust.narrowed ? roots.extra : systemAndExtraRoots(roots)));
  return trust;
}

// Qt's error texts may name the request's URL; reply maps, logs and
// analytics never carry it.
QString withoutUrl(QString text, const QUrl& url) {
  for (const QString& form : {url.toString(QUrl::FullyEncoded), url.toString(), url.toDisplayString()})
    if (!form.isEmpty()) text.replace(form, QStringLiteral("[URL]"));
  return text;
}

// A reply's body read up to the cap; past it the reply is aborted and nothing more is kept.
struct CappedBody {
  explicit CappedBody(qint64 limit) : limit(limit) {}

  void announce(qint64 length, QNetworkReply* reply) {
    if (length > limit) drop(reply);
  }
  // Reads what has arrived, never past one byte over the cap: a read asked
  // for more than that allocates all it was asked for first.
  void take(QNetworkReply* reply) {
    if (tooLarge) return;
    const qint64 wanted = std::min(reply->bytesAvailable(), limit + 1 - bytes.size());
    if (wanted > 0) bytes += reply->read(wanted);
    if (bytes.size() > limit) drop(reply);
  }
  void drop(QNetworkReply* reply) {
    if (tooLarge) return;
    tooLarge = true;
    bytes.clear();
    reply->abort();
  }

  const qint64 limit;
  QByteArray bytes;
  bool tooLarge = false;
};

// Requests carry no cookies: one a reply sets is not sent with a later request.
class NoCookies : public QNetworkCookieJar {
 public:
  using QNetworkCookieJar::QNetworkCookieJar;
  QList<QNetworkCookie> cookiesForUrl(const QUrl&) const override { return {}; }
  bool setCookiesFromUrl(const QList<QNetworkCookie>&, const QUrl&) override { return false; }
};

// The requests of a thread share one manager, so that its HTTP thread is not
// started and torn down for each of them. Qt keys a host's connection by
// scheme, host, port and proxy, and the connection keeps the TLS settings it
// was opened with for every request it serves while open: a manager therefore
// serves one set of TLS settings, and requests with other settings move the
// thread to a new manager. The old one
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

}  // namespace

qint64 maxReplyBodyBytes() { return positiveSetting("maxReplyBodyBytes", kDefaultMaxReplyBodyBytes); }

qint64 requestTimeoutMs() { return positiveSetting("requestTimeoutMs", kDefaultRequestTimeoutMs); }

QList<QSslCertificate> namedRootCertificates() {
  return QSslConfiguration::defaultConfiguration().caCertificates() + trustedRoots().extra;
}

HttpClient::HttpClient() = default;

HttpClient::~HttpClient() { close(); }

void HttpClient::close() {
  closed_ = true;
  if (inFlight_) inFlight_->abort();
}

namespace {

int exchangeCount = 0;

// Counts an exchange while its frame lives, however it ends.
struct ExchangeInFlight {
  ExchangeInFlight() { ++exchangeCount; }
  ~ExchangeInFlight() { --exchangeCount; }
  ExchangeInFlight(const ExchangeInFlight&) = delete;
  ExchangeInFlight& operator=(const ExchangeInFlight&) = delete;
};

}  // namespace

int HttpClient::exchangesInFlight() { return exchangeCount; }

void HttpClient::shutDownThreadNetwork() { ThreadNetwork::current().shutDown(); }

QCoro::Task<HttpResponse> HttpClient::send(std::shared_ptr<HttpClient> client, HttpRequest request) {
  const ExchangeInFlight counted;
  const RequestTrust trust = requestTrust();
  try {
    co_return co_await sendOnce(client, request, trust.configuration);
  } catch (const TlsError&) {
    if (!trust.narrowed || client->closed_) throw;
  }
  // Nothing was sent: the handshake comes first. The request goes again
  // trusting the system's roots too; those settings take another manager, so
  // no connection opened under the narrower ones serves it.
  trustedRoots().systemNeeded = true;
  co_return co_await sendOnce(client, std::move(request), requestTrust().configuration);
}

QCoro::Task<HttpResponse> HttpClient::sendOnce(std::shared_ptr<HttpClient> client, HttpRequest request,
                                               QSslConfiguration tls) {
  if (client->closed_) throw ClientError(QStringLiteral("Connection closed before the request was sent"));
  QNetworkRequest networkRequest(request.url);
  networkRequest.setSslConfiguration(tls);
  // A host's connection closes once it serves no request, as when each
  // request had its own manager: a later request opens its own.
  networkRequest.setAttribute(QNetworkRequest::ConnectionCacheExpiryTimeoutSecondsAttribute, 0);
  if (!request.contentType.isEmpty()) networkRequest.setRawHeader("Content-Type", request.contentType);

  const std::shared_ptr<QNetworkAccessManager> manager = ThreadNetwork::current().managerFor(tls);
  QNetworkReply* reply =
      request.post ? manager->post(networkRequest, request.body) : manager->get(networkRequest);
  const ReplyInUse inUse(reply);
  client->inFlight_ = reply;
  // The body is taken as it arrives, so that a reply past the cap is dropped
  // at once instead of being buffered whole first.
  auto body = std::make_shared<CappedBody>(maxReplyBodyBytes());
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
  if (body->tooLarge)
    throw FormatError(QStringLiteral("the reply body is larger than %1 bytes").arg(body->limit));

  const QVariant status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute);
  if (status.isValid() && status.toInt() > 0) {
    HttpResponse response;
    response.status = status.toInt();
    response.reasonPhrase = reply->attribute(QNetworkRequest::HttpReasonPhraseAttribute).toByteArray();
    response.contentType = reply->rawHeader("Content-Type");
    response.body = std::move(body->bytes);
    co_return response;
  }
  const QString text = withoutUrl(reply->errorString(), request.url);
  switch (reply->error()) {
    case QNetworkReply::SslHandshakeFailedError:
      throw TlsError(text);
    case QNetworkReply::OperationCanceledError:
      throw ClientError(QStringLiteral("Connection closed before the reply arrived"));
    default:
      throw ClientError(text);
  }
}

QCoro::Task<HttpResponse> sendWithRetries(std::shared_ptr<HttpClient> client, HttpRequest request,
                                          int maxRetries) {
  for (int retry = 0;; ++retry) {
    HttpResponse response = co_await HttpClient::send(client, request);
    if (response.status != 503 || retry >= maxRetries) co_return response;
    co_await clockService().delay(
        qint64(std::llround(kFirstRetryDelayMs * std::pow(kRetryDelayFactor, retry))));
  }
}

QCoro::Task<HttpResponse> failAfter(QCoro::Task<HttpResponse> exchange, std::shared_ptr<HttpClient> client,
                                    qint64 timeoutMs) {
  std::optional<HttpResponse> response = co_await withTimeout(std::move(exchange), timeoutMs);
  if (!response) {
    client->close();
    throw RequestTimeoutError(timeoutMs);
  }
  co_return std::move(*response);
}

}  // namespace morvaleq
