#include "platform/plugins/image_cache.h"

#include <QCoroNetworkReply>
#include <QNetworkAccessManager>
#include <QNetworkDiskCache>
#include <QNetworkReply>
#include <QPointer>
#include <QSslCertificate>
#include <QSslConfiguration>
#include <QStandardPaths>
#include <optional>

#include "platform/core/deployment_settings.h"

namespace morvaleq::plugins {

namespace {
// A picture that has not arrived in this time is given up.
constexpr int kTransferTimeoutMs = 30 * 1000;

// Pictures trust what the service's requests trust: the roots in force and
// those that the deployment setting "extraTrustedRootCertificates" names.
// Naming any root turns off the on-demand loading of the system's roots, so
// they are named beside the extra ones; both are read once per deployment.
QSslConfiguration pictureTrust() {
  struct Roots {
    quint64 generation = 0;
    std::optional<QList<QSslCertificate>> systemAndExtra;  // none: no extra roots
  };
  static Roots roots;
  const quint64 generation = DeploymentSettings::instance().generation();
  if (roots.generation != generation) {
    QList<QSslCertificate> extra;
    for (const QString& path : DeploymentSettings::instance().textList("extraTrustedRootCertificates"))
      extra += QSslCertificate::fromPath(path, QSsl::Pem);
    roots.generation = generation;
    roots.systemAndExtra.reset();
    if (!extra.isEmpty()) roots.systemAndExtra = QSslConfiguration::systemCaCertificates() + extra;
  }
  QSslConfiguration configuration = QSslConfiguration::defaultConfiguration();
  configuration.setPeerVerifyMode(QSslSocket::VerifyPeer);
  if (roots.systemAndExtra)
    configuration.setCaCertificates(configuration.caCertificates() + *roots.systemAndExtra);
  return configuration;
}
}  // namespace

DiskImageCache::DiskImageCache(QString directory, qint64 maxCacheBytes)
    : directory_(directory.isEmpty()
                     ? QStandardPaths::writableLocation(QStandardPaths::CacheLocation) + QStringLiteral("/images")
                     : std::move(directory)),
      manager_(std::make_unique<QNetworkAccessManager>()) {
  cache_ = new QNetworkDiskCache(manager_.get());
  cache_->setCacheDirectory(directory_);
  cache_->setMaximumCacheSize(maxCacheBytes);
  manager_->setCache(cache_);
}

DiskImageCache::~DiskImageCache() = default;

QCoro::Task<QByteArray> DiskImageCache::fetch(QUrl url, qint64 maxBytes, ImageFetchProgress onProgress) {
  const QString scheme = url.scheme().toLower();
  if (!url.isValid() || (scheme != QLatin1String("http") && scheme != QLatin1String("https")))
    throw ImageFetchError("not a web address");
  QNetworkRequest request(url);
  if (scheme == QLatin1String("https")) request.setSslConfiguration(pictureTrust());
  request.setAttribute(QNetworkRequest::CacheLoadControlAttribute, QNetworkRequest::PreferCache);
  request.setTransferTimeout(kTransferTimeoutMs);
  QPointer<QNetworkReply> reply = manager_->get(request);
  bool tooLarge = false;
  // The declared length and the running count are both checked, so that the
  // body is dropped as soon as it passes the limit.
  QObject::connect(reply, &QNetworkReply::metaDataChanged, reply, [reply, maxBytes, &tooLarge] {
    const QVariant length = reply->header(QNetworkRequest::ContentLengthHeader);
    if (length.isValid() && length.toLongLong() > maxBytes) {
      tooLarge = true;
      reply->abort();
    }
  });
  QObject::connect(reply, &QNetworkReply::downloadProgress, reply,
                   [reply, maxBytes, &tooLarge, &onProgress](qint64 received, qint64 total) {
                     if (received > maxBytes) {
                       tooLarge = true;
                       reply->abort();
                     } else if (onProgress && !tooLarge) {
                       onProgress(received, total);
                     }
                   });
  co_await qCoro(reply.data()).waitForFinished();
  if (!reply) throw ImageFetchError("the request was dropped");
  reply->disconnect();
  reply->deleteLater();
  if (tooLarge) throw ImageFetchError("the picture is larger than allowed");
  if (reply->error() != QNetworkReply::NoError) {
    // The error text names the address, whose query may carry account values.
    throw ImageFetchError("the request failed with code " + std::to_string(int(reply->error())));
  }
  QByteArray body = reply->readAll();
  if (body.size() > maxBytes) throw ImageFetchError("the picture is larger than allowed");
  co_return body;
}

bool DiskImageCache::isCached(const QUrl& url) const {
  return url.isValid() && cache_->metaData(url).isValid();
}

}  // namespace morvaleq::plugins
