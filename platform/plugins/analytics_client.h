// The client of the cloud analytics service, and the cloud service's core and
// push messaging, of which the app uses only the analytics side.
#pragma once

#include <QCoro/QCoroTask>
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

// Stand-in until the analytics recorder lands: accepts every call.
class SilentAnalyticsClient : public AnalyticsClientPlugin {
 public:
  QCoro::Task<void> logEvent(QString, QVariantMap) override { co_return; }
  QCoro::Task<void> setDefaultEventParameters(QVariantMap) override { co_return; }
  QCoro::Task<void> setUserProperty(QString, std::optional<QString>) override { co_return; }
  QCoro::Task<void> setUserId(std::optional<QString>) override { co_return; }
  QCoro::Task<void> setSessionTimeoutDuration(qint64) override { co_return; }
  QCoro::Task<void> logScreenView(QString, QString) override { co_return; }
};

class LocalPushMessaging : public PushMessagingPlugin {};

}  // namespace morvaleq::plugins
