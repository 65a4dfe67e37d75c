// The app's one door to the analytics service: events, default event
// parameters, user properties, the user id and screen views. Every call is
// asynchronous, callers do not wait for it, and no failure ever reaches them.
#pragma once

#include <QCoro/QCoroTask>
#include <QList>
#include <QMap>
#include <QString>
#include <QVariantMap>
#include <functional>
#include <memory>
#include <optional>

#include "platform/plugins/analytics_client.h"

namespace morvaleq {

// One line of a checkout; absent entries are left out of the event.
struct CheckoutItem {
  std::optional<QString> itemCategory;
  std::optional<QString> itemCategory2;
  std::optional<QString> itemId;
  std::optional<QString> itemName;
  std::optional<QString> itemVariant;
  double price = 0;
};

class AnalyticsService {
 public:
  explicit AnalyticsService(std::shared_ptr<plugins::AnalyticsClientPlugin> client);

  QCoro::Task<void> logEvent(QString name, QVariantMap parameters = {});
  // An absent value clears that parameter on the client and stays recorded here.
  QCoro::Task<void> setDefaultParameters(QVariantMap parameters);
  QCoro::Task<void> setUserProperty(QString name, std::optional<QString> value);
  QCoro::Task<void> setUserId(std::optional<QString> id);
  QCoro::Task<void> logBeginCheckout(QList<CheckoutItem> items, double value);
  QCoro::Task<void> setSessionTimeout(qint64 minutes);

  // Every default parameter sent so far; callers test it for "already sent".
  const QVariantMap& defaultParameters() const { return defaultParameters_; }
  // Every user property sent so far, and "uid" with the user id.
  const QMap<QString, std::optional<QString>>& userProperties() const { return userProperties_; }

  // A screen view named after the route shown; none for an unnamed route. Never fails.
  void logScreenView(const QString& routeName);

 private:
  std::shared_ptr<plugins::AnalyticsClientPlugin> client_;
  QVariantMap defaultParameters_;
  QMap<QString, std::optional<QString>> userProperties_;
};

// The options of the cloud analytics project, from the deployment settings.
QVariantMap cloudServiceOptions();
// Initialises the cloud service on the first call; later calls do nothing.
QCoro::Task<void> initCloudServicesOnce();

// Waits for the cloud service's one initialisation, then makes the service.
QCoro::Task<std::shared_ptr<AnalyticsService>> createAnalyticsService();

// Runs `send` on the service once it is ready, when it is registered; never
// fails and is not awaited.
void sendIfRegistered(std::function<QCoro::Task<void>(AnalyticsService&)> send);

// Sends an analytics event when the service is registered; never awaited, never failing.
void logEventIfRegistered(const QString& name, const QVariantMap& parameters);

// Makes the parameters fit for the client, in place: true and false become 1
// and 0, values that are neither text nor number become their text, and texts
// are cut to 100 characters. Absent values stay absent; a null map is left alone.
void sanitiseParameters(QVariantMap* parameters);

// Around a change of the language or the app alias; nothing to do on this platform.
void beginGlobalsUpdate();
void endGlobalsUpdate();

}  // namespace morvaleq
