// What the in-process benchmarks of the app's services share: the services
// registered as the app's start-up registers them, and the run itself.
#pragma once

#include <benchmark/benchmark.h>

#include <memory>

#include "lib/app/hook_installation.h"
#include "lib/core/app_values.h"
#include "lib/core/service_locator.h"
#include "lib/server/api_client.h"
#include "lib/tunnel/tunnel_controller.h"
#include "platform/plugins/package_info.h"

namespace bench {

inline void registerAppServices() {
  using namespace morvaleq;
  installAppHooks();
  serviceLocator().setAllowReassignment(true);
  serviceLocator().registerSingleton(std::make_shared<plugins::PackageInfo>(
      plugins::PackageInfo{"Morvaleq", "com.morvaleq.mac", "1.6.0", "160"}));
  serviceLocator().registerSingleton(std::make_shared<ApiClient>());
  serviceLocator().registerSingleton(std::make_shared<TunnelController>());
  appValues().deviceId = QStringLiteral("0f3a5c0de1b2a3c4d5e6f708192a3b4c");
}

// The benchmarks named on the command line, then the services let go.
inline int runBenchmarks(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  morvaleq::serviceLocator().reset();
  return 0;
}

}  // namespace bench
