#include "platform/plugins/analytics_client.h"

#include <stdexcept>

namespace morvaleq::plugins {

QCoro::Task<void> LocalCloudCore::initializeApp(QVariantMap options) {
  for (const char* key : {"apiKey", "appId", "projectId"}) {
    if (options.value(QLatin1String(key)).toString().isEmpty())
      throw std::runtime_error(std::string("cloud option ") + key + " is missing");
  }
  co_return;
}

}  // namespace morvaleq::plugins
