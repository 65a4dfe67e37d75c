// Server access against the service's stand-in: an app with its services on
// virtual time, three stand-in hosts named in the deployment settings, the
// host state and the configuration of a fresh process.
#pragma once

#include <gtest/gtest.h>

#include <QPointer>
#include <QThreadPool>
#include <memory>

#include "lib/core/app_config.h"
#include "lib/core/app_values.h"
#include "lib/core/encrypted_storage.h"
#include "lib/core/service_locator.h"
#include "lib/server/api_client.h"
#include "lib/server/host_discovery.h"
#include "lib/server/http_client.h"
#include "lib/ui/root_navigator.h"
#include "platform/core/clock.h"
#include "platform/core/deployment_settings.h"
#include "stand-ins/service/service_stand_in.h"
#include "tests/support/app_environment.h"
#include "tests/support/wait.h"

namespace morvaleq::testing {

class ServerTest : public ::testing::Test {
 protected:
  // A request of the app is on its way to or from the stand-in, and not one
  // that the stand-in holds back by script.
  bool awaitingStandIn() {
    int parked = 0;
    for (int i = 0; i < standIn.hostCount(); ++i) parked += standIn.host(i).parkedRequests();
    return HttpClient::exchangesInFlight() > parked;
  }

  // 2023-11-14 22:13:20.123 UTC, the time of the signatures computed outside.
  static constexpr qint64 kFixedMicros = 1'700'000'000'123'000;

  explicit ServerTest(QList<quint16> ports = {0, 0, 0}) : ports_(std::move(ports)) {}

  void SetUp() override {
    ASSERT_TRUE(standIn.start(ports_)) << standIn.errorString().toStdString();
    standIn.overrideDeploymentSettings();
    app.setUpServices();
    appValues().deviceId = QStringLiteral("0f3a");
    discovery().reset();
  }

  void TearDown() override {
    // Work started without waiting settles before the state goes: the pool's
    // jobs first, whose answers come back as queued calls.
    EXPECT_TRUE(QThreadPool::globalInstance()->waitForDone(realTimeMs(5000)));
    VirtualClock::drainEvents();
    discovery().reset();
    resetAppConfig();
    rootNavigatorKey().setCurrentContext(nullptr);
    DeploymentSettings::instance().clearOverrides();
  }

  static HostDiscovery& discovery() { return HostDiscovery::instance(); }
  static ApiClient& api() { return *serviceLocator().get<ApiClient>(); }
  QString hostUrl(int index) { return standIn.host(index).baseUrl(); }

  // The host becomes current and known, as after a search.
  void useHost(int index, bool ready = true) {
    discovery().setCurrentHostList(standIn.hostUrls());
    discovery().setCurrentHost(hostUrl(index));
    discovery().setHostsReady(ready);
  }

  void setRemote(const QString& key, const QString& value) { appConfig().remoteConfig.insert(key, value); }

  std::optional<ordered_json> stored(const QString& key) { return waitTask(readSecureJson(key)); }

  QStringList eventNames() {
    VirtualClock::drainEvents();
    return app.analytics->eventNames();
  }
  QVariantMap lastEvent(const QString& name) {
    VirtualClock::drainEvents();
    for (auto it = app.analytics->events.rbegin(); it != app.analytics->events.rend(); ++it)
      if (it->first == name) return it->second;
    return {};
  }

  template <typename T>
  T run(QCoro::Task<T> task) {
    return Running<T>(std::move(task)).get();
  }

  ScopedVirtualClock clock{kFixedMicros};
  AppEnvironment app;
  standin::ServiceStandIn standIn;

 private:
  QList<quint16> ports_;
};

}  // namespace morvaleq::testing
