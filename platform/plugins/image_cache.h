// Pictures from the web, kept in a disk cache between runs. A picture is
// fetched as every request of the app is (web_exchange.h): on a connection of
// its own, trusting what requests trust, following redirects only away from
// the service's own hosts, within a byte limit, so that a huge or endless
// reply cannot fill memory, and within the request deadline.
#pragma once

#include <QByteArray>
#include <QCoro/QCoroTask>
#include <QString>
#include <QUrl>
#include <functional>
#include <memory>
#include <stdexcept>

#include "platform/engine/plugin_registry.h"

class QNetworkDiskCache;

namespace morvaleq::plugins {

class ImageFetchError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// The bytes received so far and the total, -1 while the total is not known.
using ImageFetchProgress = std::function<void(qint64 received, qint64 total)>;

class ImageCachePlugin : public engine::Plugin {
 public:
  static constexpr const char* kName = "image_cache";
  // The bytes at an http or https address, from the cache while it holds them.
  // Raises ImageFetchError for another scheme, a failed request, a reply
  // other than success, a body of more than `maxBytes`, or a picture that did
  // not arrive by the request deadline. `onProgress` hears of the bytes as
  // they arrive, only until the fetch ends.
  virtual QCoro::Task<QByteArray> fetch(QUrl url, qint64 maxBytes, ImageFetchProgress onProgress = {}) = 0;
  // Whether the picture at the address is downloaded already.
  virtual bool isCached(const QUrl& url) const = 0;
};

class DiskImageCache : public ImageCachePlugin {
 public:
  // `directory` empty: the images folder of the user's cache location.
  explicit DiskImageCache(QString directory = {}, qint64 maxCacheBytes = 64LL * 1024 * 1024);
  ~DiskImageCache() override;

  QCoro::Task<QByteArray> fetch(QUrl url, qint64 maxBytes, ImageFetchProgress onProgress = {}) override;
  bool isCached(const QUrl& url) const override;

  QString directory() const { return directory_; }

 private:
  QString directory_;
  std::unique_ptr<QNetworkDiskCache> cache_;
};

}  // namespace morvaleq::plugins
