// The client of the cloud analytics service, and the cloud service's core and
// push messaging, of which the app uses only the analytics side.
#pragma once

#include <QCoro/QCoroTask>
#include <QMap>
#include <QString>
#include <QVariantMap>
#include <optional>

#include "platform/engine/plugin_registry.h"

namespace morvaleq::plugins {

class CloudCorePlugin : public engine::Plugin {
 public:
  static constexpr const char* kName = "cloud_core";
  // Initialises the cloud project with its options; raises when they are unusable.
  virtual QCoro::Task<void> initializeApp(QVariantMap options) = 0;
};

class AnalyticsClientPlugin : public engine::Plugin {
 public:
  static constexpr const char* kName = "analytics";
  virtual QCoro::Task<void> logEvent(QString name, QVariantMap parameters) = 0;
  virtual QCoro::Task<void> setDefaultEventParameters(QVariantMap parameters) = 0;
  virtual QCoro::Task<void> setUserProperty(QString name, std::optional<QString> value) = 0;
  virtual QCoro::Task<void> setUserId(std::optional<QString> id) = 0;
  virtual QCoro::Task<void> setSessionTimeoutDuration(qint64 milliseconds) = 0;
  virtual QCoro::Task<void> logScreenView(QString screenName, QString screenClass) = 0;
};

class PushMessagingPlugin : public engine::Plugin {
 public:
  static constexpr const char* kName = "push_messaging";
};

// Nothing leaves this machine: the cloud project is accepted as configured.
class LocalCloudCore : public CloudCorePlugin {
 public:
  QCoro::Task<void> initializeApp(QVariantMap options) override;
};

// The analytics client of this platform. It sends nothing over the network:
// each event (screen views included) becomes one line on standard output and,
// when the deployment setting "analyticsLogFile" names a file, one JSON line
// appended to it with the default parameters, the user id and the user
// properties in force. Values that could carry a secret are masked in both:
// parameters named like a token, password, secret or key, and the query and
// user information of addresses.
class RecordingAnalyticsClient : public AnalyticsClientPlugin {
 public:
  static constexpr const char* kLogFileSetting = "analyticsLogFile";

  QCoro::Task<void> logEvent(QString name, QVariantMap parameters) override;
  QCoro::Task<void> setDefaultEventParameters(QVariantMap parameters) override;
  QCoro::Task<void> setUserProperty(QString name, std::optional<QString> value) override;
  QCoro::Task<void> setUserId(std::optional<QString> id) override;
  QCoro::Task<void> setSessionTimeoutDuration(qint64 milliseconds) override;
  QCoro::Task<void> logScreenView(QString screenName, QString screenClass) override;

  qint64 sessionTimeoutMs() const { return sessionTimeoutMs_; }

  // The value as it may be recorded.
  static QVariant redacted(const QString& name, const QVariant& value);

 private:
  void record(const QString& name, const QVariantMap& parameters);

  QVariantMap defaults_;
  QMap<QString, std::optional<QString>> userProperties_;
  std::optional<QString> userId_;
  qint64 sessionTimeoutMs_ = 30 * 60 * 1000;
};

class LocalPushMessaging : public PushMessagingPlugin {};

}  // namespace morvaleq::plugins
