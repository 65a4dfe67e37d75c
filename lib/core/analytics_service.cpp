/*
 * Passes events, screen views, default parameters and user properties to the analytics client,
 * each in a coroutine that catches failures and writes them to the log. logEventIfRegistered() and
 * sendIfRegistered() spare callers the service itself: they find it in the locator, wait until it
 * is ready and drop the call when it is not registered. Making the service first initialises the
 * cloud plugin with options from the deployment settings. Default parameters and user properties
 * are also recorded here, even without a client.
 */
#include "lib/core/analytics_service.h"

#include <QMetaType>

#include "lib/core/json_values.h"
#include "lib/core/log.h"
#include "lib/core/service_locator.h"
#include "platform/core/async.h"
#include "platform/core/deployment_settings.h"
#include "platform/engine/engine.h"

namespace morvaleq {

namespace {

// The analytics service's limit for a parameter's text.
constexpr qsizetype kMaxParameterLength = 100;

// The default parameters that the constructor clears.
constexpr const char* kClearedDefaults[] = {"string",      "int",        "long",     "double",   "bool",
                                            "deviceModel", "langCode",   "nodeName", "nodeType", "osVersion",
                                            "testHost",    "url_source", "test_host"};

// A type not listed here, such as a date, is sent as text by sanitiseParameters().
bool isNumber(const QVariant& value) {
  switch (value.typeId()) {
    case QMetaType::Int:
    case QMetaType::UInt:
    case QMetaType::LongLong:
    case QMetaType::ULongLong:
    case QMetaType::Double:
    case QMetaType::Float:
    case QMetaType::Short:
    case QMetaType::UShort:
    case QMetaType::Long:
    case QMetaType::ULong:
      return true;
    default:
      return false;
  }
}

// Lists and maps become JSON text. A value that Qt cannot convert to text is represented by its
// type's name, so the parameter is still sent.
QString textOf(const QVariant& value) {
  switch (value.typeId()) {
    case QMetaType::QVariantList:
    case QMetaType::QVariantMap:
    case QMetaType::QVariantHash:
    case QMetaType::QStringList:
      return dumpJson(variantToJson(value));
    default:
      return value.canConvert<QString>() ? value.toString() : QString::fromLatin1(value.typeName());
  }
}

// Lengths count UTF-16 units. With a surrogate pair at indexes 99 and 100, a cut at 100 would
// split it, so 99 units are kept.
QString cutToLimit(QString text) {
  if (text.size() <= kMaxParameterLength) return text;
  qsizetype length = kMaxParameterLength;
  // Never leave half of a surrogate pair at the end.
  if (text.at(length - 1).isHighSurrogate()) --length;
  text.truncate(length);
  return text;
}

// The coroutine holds its own share of the client and its own copy of the name, so it can finish
// after the service is gone.
QCoro::Task<void> reportScreenView(std::shared_ptr<plugins::AnalyticsClientPlugin> client,
                                   QString routeName) {
  try {
    co_await client->logScreenView(routeName, QString());
  } catch (...) {
    writeLog(QStringLiteral("Screen view not sent: ") + describeException(std::current_exception()));
  }
}

}  // namespace

void sanitiseParameters(QVariantMap* parameters) {
  if (!parameters) return;
  for (auto it = parameters->begin(); it != parameters->end(); ++it) {
    QVariant& value = it.value();
    // Without this skip an absent value would be turned into text and could no longer clear a
    // parameter.
    if (!value.isValid() || value.isNull()) continue;
    if (value.typeId() == QMetaType::Bool) {
      value = value.toBool() ? 1 : 0;
    } else if (isNumber(value)) {
      continue;
    } else {
      value = cutToLimit(value.typeId() == QMetaType::QString ? value.toString() : textOf(value));
    }
  }
}

void AnalyticsService::logScreenView(const QString& routeName) {
  if (routeName.isEmpty() || !client_) return;
  spawn(reportScreenView(client_, routeName));
}

AnalyticsService::AnalyticsService(std::shared_ptr<plugins::AnalyticsClientPlugin> client)
    : client_(std::move(client)) {
  // Clears the "type" property and the listed parameters on the client. They are recorded as well,
  // so defaultParameters() holds these names without a value: a test for "already sent" must look
  // at the value, not just the key.
  spawn(setUserProperty(QStringLiteral("type"), std::nullopt));
  QVariantMap cleared;
  for (const char* name : kClearedDefaults) cleared.insert(QLatin1String(name), QVariant());
  spawn(setDefaultParameters(cleared));
}

// Each operation takes what it needs of the service before its first wait, so
// that a service dropped meanwhile is never touched again.

QCoro::Task<void> AnalyticsService::logEvent(QString name, QVariantMap parameters) {
  auto client = client_;
  try {
    // Sanitising stands inside the try as well, so that a failure there also ends in the log and
    // not with the caller.
    sanitiseParameters(&parameters);
    if (client) co_await client->logEvent(name, parameters);
  } catch (...) {
    writeLog(QStringLiteral("Analytics event %1 not sent: %2")
                 .arg(name, describeException(std::current_exception())));
  }
}

QCoro::Task<void> AnalyticsService::setDefaultParameters(QVariantMap parameters) {
  auto client = client_;
  try {
    sanitiseParameters(&parameters);
    // Recorded in sanitised form and before the client is asked: true is kept as 1, and an entry
    // stays even when the client then fails. Names not in this call keep their earlier values.
    for (auto it = parameters.cbegin(); it != parameters.cend(); ++it)
      defaultParameters_.insert(it.key(), it.value());
    if (client) co_await client->setDefaultEventParameters(parameters);
  } catch (...) {
    writeLog(QStringLiteral("Analytics parameters not set: ") + describeException(std::current_exception()));
  }
}

QCoro::Task<void> AnalyticsService::setUserProperty(QString name, std::optional<QString> value) {
  auto client = client_;
  try {
    // An absent value stays in the map as an entry, so a cleared property differs from one that
    // was never set.
    userProperties_.insert(name, value);
    if (client) co_await client->setUserProperty(name, value);
  } catch (...) {
    writeLog(QStringLiteral("Analytics user property %1 not set: %2")
                 .arg(name, describeException(std::current_exception())));
  }
}

QCoro::Task<void> AnalyticsService::setUserId(std::optional<QString> id) {
  auto client = client_;
  try {
    // The id shares the map of user properties under "uid", although the client receives it
    // through a call of its own.
    userProperties_.insert(QStringLiteral("uid"), id);
    if (client) co_await client->setUserId(id);
  } catch (...) {
    writeLog(QStringLiteral("Analytics user id not set: ") + describeException(std::current_exception()));
  }
}

QCoro::Task<void> AnalyticsService::logBeginCheckout(QList<CheckoutItem> items, double value) {
  auto client = client_;
  try {
    // One currency serves each line and the total. The total is the value given by the caller; it
    // is not added up from the items.
    static const QString currency = QStringLiteral("CNY");
    QVariantList lines;
    for (const CheckoutItem& item : items) {
      QVariantMap line;
      line.insert(QStringLiteral("currency"), currency);
      // An item with nothing but an id gives a line of currency, item_id, price and quantity 1.
      const auto put = [&line](const char* key, const std::optional<QString>& text) {
        if (text) line.insert(QLatin1String(key), *text);
      };
      put("item_category", item.itemCategory);
      put("item_category2", item.itemCategory2);
      put("item_id", item.itemId);
      put("item_name", item.itemName);
      put("item_variant", item.itemVariant);
      line.insert(QStringLiteral("price"), item.price);
      line.insert(QStringLiteral("quantity"), 1);
      lines << line;
    }
    // The items go to the client as a list: this event is not sanitised.
    const QVariantMap parameters{{QStringLiteral("value"), value},
                                 {QStringLiteral("currency"), currency},
                                 {QStringLiteral("items"), lines}};
    if (client) co_await client->logEvent(QStringLiteral("begin_checkout"), parameters);
  } catch (...) {
    writeLog(QStringLiteral("Analytics checkout not sent: ") + describeException(std::current_exception()));
  }
}

QCoro::Task<void> AnalyticsService::setSessionTimeout(qint64 minutes) {
  auto client = client_;
  try {
    // Minutes become milliseconds: 30 gives 1,800,000.
    if (client) co_await client->setSessionTimeoutDuration(minutes * 60 * 1000);
  } catch (...) {
    writeLog(QStringLiteral("Analytics session time-out not set: ") +
             describeException(std::current_exception()));
  }
}

QVariantMap cloudServiceOptions() {
  QVariantMap options;
  const ordered_json value = DeploymentSettings::instance().value("cloudServiceOptions");
  // Settings that are not an object give an empty map, and entries that are not text are left out
  // without a message.
  if (!value.is_object()) return options;
  for (auto it = value.begin(); it != value.end(); ++it)
    if (it.value().is_string())
      options.insert(QString::fromStdString(it.key()), QString::fromStdString(it.value().get<std::string>()));
  return options;
}

QCoro::Task<void> initCloudServicesOnce() {
  static bool initialised = false;
  if (initialised) co_return;
  auto* engine = engine::Engine::instance();
  if (!engine) throw std::runtime_error("the UI engine is not initialised");
  co_await engine->plugins().get<plugins::CloudCorePlugin>()->initializeApp(cloudServiceOptions());
  // Set only after the plugin has finished, so an initialisation that throws is tried again at the
  // next call.
  initialised = true;
}

QCoro::Task<std::shared_ptr<AnalyticsService>> createAnalyticsService() {
  co_await initCloudServicesOnce();
  // The engine is looked up again because it may have gone during the wait.
  auto* engine = engine::Engine::instance();
  if (!engine) throw std::runtime_error("the UI engine is not initialised");
  co_return std::make_shared<AnalyticsService>(engine->plugins().get<plugins::AnalyticsClientPlugin>());
}

namespace {
// The function is taken by value: the coroutine keeps it and its captures alive through both
// waits.
QCoro::Task<void> sendWhenReady(std::function<QCoro::Task<void>(AnalyticsService&)> send) {
  try {
    if (!serviceLocator().isRegistered<AnalyticsService>()) co_return;
    auto analytics = co_await serviceLocator().getAsync<AnalyticsService>();
    co_await send(*analytics);
  } catch (...) {
    // Without a working analytics service there is nobody to tell.
  }
}
}  // namespace

void sendIfRegistered(std::function<QCoro::Task<void>(AnalyticsService&)> send) {
  spawn(sendWhenReady(std::move(send)));
}

void beginGlobalsUpdate() {}
void endGlobalsUpdate() {}

// The name and parameters are copied into the function because it may run long after the caller's
// own have gone.
void logEventIfRegistered(const QString& name, const QVariantMap& parameters) {
  sendIfRegistered(
      [name, parameters](AnalyticsService& analytics) { return analytics.logEvent(name, parameters); });
}

}  // namespace morvaleq
