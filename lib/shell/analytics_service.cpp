/*
 * Forwards analytics calls to the platform client, turning its standard exceptions into log lines.
 */
#include "lib/shell/analytics_service.h"

#include "lib/shell/log.h"

namespace morvaleq {

AnalyticsService::AnalyticsService(std::shared_ptr<plugins::AnalyticsClientPlugin> client)
    : client_(std::move(client)) {}

// Name and parameters are taken by value so the coroutine owns them while suspended. Without a
// client it finishes without sending or logging anything.
QCoro::Task<void> AnalyticsService::logEvent(QString name, QVariantMap parameters) {
  try {
    if (client_) co_await client_->logEvent(name, parameters);
  } catch (const std::exception& e) {
    writeLog(QStringLiteral("Analytics event %1 not sent: %2").arg(name, QString::fromUtf8(e.what())));
  }
}

QCoro::Task<void> AnalyticsService::setDefaultParameters(QVariantMap parameters) {
  try {
    if (client_) co_await client_->setDefaultEventParameters(parameters);
  } catch (const std::exception& e) {
    writeLog(QStringLiteral("Analytics parameters not set: %1").arg(QString::fromUtf8(e.what())));
  }
}

}  // namespace morvaleq
