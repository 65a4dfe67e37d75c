#include "platform/plugins/image_cache.h"

#include <QNetworkDiskCache>
#include <QNetworkRequest>
#include <QStandardPaths>

#include "platform/core/async.h"
#include "platform/core/web_exchange.h"

namespace morvaleq::plugins {

namespace {

// Keeps a reply whose headers allow it; a picture is taken from the cache
// while it is there, however old (the overlay shows only what is cached).
void store(QNetworkDiskCache& cache, const QUrl& url, const WebReply& reply) {
  if (reply.status != 200 || reply.header("Cache-Control").toLower().contains("no-store")) return;
  QNetworkCacheMetaData meta;
  meta.setUrl(url);
  meta.setSaveToDisk(true);
  meta.setRawHeaders(reply.headers);
  meta.setAttributes({{QNetworkRequest::HttpStatusCodeAttribute, reply.status},
                      {QNetworkRequest::HttpReasonPhraseAttribute, reply.reasonPhrase}});
  QIODevice* device = cache.prepare(meta);
  if (!device) return;
  if (device->write(reply.body) == reply.body.size())
    cache.insert(device);
  else
    cache.remove(url);
}

}  // namespace

DiskImageCache::DiskImageCache(QString directory, qint64 maxCacheBytes)
    : directory_(directory.isEmpty() ? QStandardPaths::writableLocation(QStandardPaths::CacheLocation) +
                                           QStringLiteral("/images")
                                     : std::move(directory)),
      cache_(std::make_unique<QNetworkDiskCache>()) {
  cache_->setCacheDirectory(directory_);
  cache_->setMaximumCacheSize(maxCacheBytes);
}

DiskImageCache::~DiskImageCache() = default;

QCoro::Task<QByteArray> DiskImageCache::fetch(QUrl url, qint64 maxBytes, ImageFetchProgress onProgress) {
  const QString scheme = url.scheme().toLower();
  if (!url.isValid() || (scheme != QLatin1String("http") && scheme != QLatin1String("https")))
    throw ImageFetchError("not a web address");
  if (const std::unique_ptr<QIODevice> stored{cache_->data(url)}) {
    if (stored->size() > maxBytes) throw ImageFetchError("the picture is larger than allowed");
    co_return stored->readAll();
  }

  // The caller hears of the bytes only while it waits: an exchange given up
  // at the deadline may still read a little before it has ended.
  auto listening = std::make_shared<bool>(true);
  WebProgress progress;
  if (onProgress)
    progress = [listening, onProgress](qint64 received, qint64 total) {
      if (*listening) onProgress(received, total);
    };
  const struct Unlisten {
    std::shared_ptr<bool> listening;
    ~Unlisten() { *listening = false; }
  } unlisten{listening};

  WebRequest request;
  request.url = url;
  request.redirects = redirectRuleFor(url);
  request.maxBodyBytes = maxBytes;
  const auto exchange = std::make_shared<WebExchange>();
  std::optional<WebReply> reply = co_await withTimeout(
      WebExchange::send(exchange, std::move(request), std::move(progress)), requestTimeoutMs());
  if (!reply) {
    exchange->close();
    throw ImageFetchError("the picture did not arrive in time");
  }
  switch (reply->failure) {
    case WebFailure::None:
      break;
    case WebFailure::TooLarge:
      throw ImageFetchError("the picture is larger than allowed");
    default:
      // The text never names the address, whose query may carry account values.
      throw ImageFetchError("the request failed: " + reply->errorText.toStdString());
  }
  if (reply->status < 200 || reply->status > 299)
    throw ImageFetchError("the server answered with status " + std::to_string(reply->status));
  store(*cache_, url, *reply);
  co_return std::move(reply->body);
}

bool DiskImageCache::isCached(const QUrl& url) const {
  return url.isValid() && cache_->metaData(url).isValid();
}

}  // namespace morvaleq::plugins
