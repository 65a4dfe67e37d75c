// Events, default parameters, user properties and the user id for the
// analytics service. No call ever fails its caller.
#pragma once

#include <QCoro/QCoroTask>
#include <QString>
#include <QVariantMap>

#include <memory>

#include "platform/plugins/analytics_client.h"

namespace morvaleq {

class AnalyticsService {
 public:
  explicit AnalyticsService(std::shared_ptr<plugins::AnalyticsClientPlugin> client);

  QCoro::Task<void> logEvent(QString name, QVariantMap parameters = {});
  QCoro::Task<void> setDefaultParameters(QVariantMap parameters);

 private:
  std::shared_ptr<plugins::AnalyticsClientPlugin> client_;
};

}  // namespace morvaleq
