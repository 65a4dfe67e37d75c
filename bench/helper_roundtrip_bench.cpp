// Channel calls relayed through VPNPlugin to the stand-in helper over XPC:
// the round trip of one call, and a thousand calls in flight at once.
#include <benchmark/benchmark.h>
#include <signal.h>

#include <QCoreApplication>
#include <QEventLoop>
#include <QTemporaryDir>
#include <QTimer>
#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <memory>
#include <vector>

#include "host/helper_installation.h"
#include "host/vpn_plugin.h"
#include "platform/bundle/bundle.h"
#include "platform/core/deployment_settings.h"
#include "platform/security/authorization.h"
#include "platform/servicemanagement/service_management.h"

using namespace morvaleq;
using namespace morvaleq::host;

namespace {

// A system root of its own with the bundle's helper blessed into it.
struct Sandbox {
  QTemporaryDir root;
  std::shared_ptr<VPNPlugin> plugin;
  engine::BinaryMessenger messenger;
  engine::PluginRegistry registry;

  Sandbox() {
    bundle::Bundle::setMainBundlePath(QStringLiteral(MORVALEQ_BUNDLE_DIR));
    DeploymentSettings::instance().override("systemRoot", root.path().toStdString());
    qputenv("MORVALEQ_HELPER_IDLE_EXIT_MS", "5000");
    security::AuthorizationRef authorization = nullptr;
    const security::AuthorizationRights rights{{{servicemanagement::kSMRightBlessPrivilegedHelper, 0}}};
    security::AuthorizationCreate(&rights, nullptr, security::kAuthorizationFlagExtendRights, &authorization);
    std::optional<servicemanagement::ServiceManagementError> error;
    if (!servicemanagement::SMJobBless(QLatin1String(servicemanagement::kSMDomainSystemLaunchd),
                                       QStringLiteral("com.morvaleq.mac.helper"), authorization, &error))
      std::fprintf(stderr, "blessing failed: %s\n", qPrintable(error ? error->description : QString()));
    security::AuthorizationFree(authorization, 0);
    plugin =
        VPNPlugin::registerPlugin(engine::PluginRegistrar("com.morvaleq.app/vpn", &messenger, &registry));
  }
};

Sandbox& sandbox() {
  static Sandbox instance;
  return instance;
}

// Runs the event loop until `done` holds.
template <typename Predicate>
void pump(Predicate done) {
  while (!done()) QCoreApplication::processEvents(QEventLoop::AllEvents | QEventLoop::WaitForMoreEvents, 5);
}

struct Answers {
  std::vector<std::atomic<int>> counts;
  std::vector<QString> values;
  std::atomic<int> total{0};
  explicit Answers(std::size_t n) : counts(n), values(n) {}
};

// One call on the channel as the app makes it: through the messenger, answered on the event loop.
QCoro::Task<void> invokeOnce(engine::BinaryMessenger* messenger, std::shared_ptr<Answers> answers,
                             std::size_t index) {
  // Locals, not temporaries of the co_await expression (GCC 12 may destroy those twice).
  QString channel = QStringLiteral("com.morvaleq.app/vpn");
  engine::MethodCall call{QStringLiteral("get_tunnel_version"), QVariant()};
  QCoro::Task<QVariant> answer = messenger->invoke(channel, call);
  const QVariant value = co_await answer;
  answers->values[index] = value.toString();
  ++answers->counts[index];
  ++answers->total;
}

void BM_ChannelCallRoundTrip(benchmark::State& state) {
  auto& box = sandbox();
  auto warm = std::make_shared<Answers>(1);
  invokeOnce(&box.messenger, warm, 0);  // starts the helper
  pump([&] { return warm->total == 1; });

  std::vector<double> micros;
  for (auto _ : state) {
    auto answers = std::make_shared<Answers>(1);
    const auto start = std::chrono::steady_clock::now();
    invokeOnce(&box.messenger, answers, 0);
    pump([&] { return answers->total == 1; });
    micros.push_back(
        std::chrono::duration<double, std::micro>(std::chrono::steady_clock::now() - start).count());
    if (answers->values[0] != QStringLiteral("1.0.0"))
      state.SkipWithError("answered without the helper's reply");
  }
  std::sort(micros.begin(), micros.end());
  state.counters["median_us"] = micros[micros.size() / 2];
  state.counters["p99_us"] = micros[std::min(micros.size() - 1, micros.size() * 99 / 100)];
}
BENCHMARK(BM_ChannelCallRoundTrip)->Unit(benchmark::kMicrosecond)->Iterations(5000);

// The clock's timers alive now; each one is a QTimer under the application.
int liveTimers() { return int(QCoreApplication::instance()->findChildren<QTimer*>().size()); }

// Lets what earlier calls left behind run out, so that each repetition starts clean.
void settle() {
  for (int round = 0; round < 10; ++round) QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
  QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
}

void BM_ThousandCallsInFlight(benchmark::State& state) {
  auto& box = sandbox();
  constexpr std::size_t kCalls = 1000;
  settle();
  const int timersBefore = liveTimers();
  for (auto _ : state) {
    state.PauseTiming();
    settle();
    state.ResumeTiming();
    auto answers = std::make_shared<Answers>(kCalls);
    for (std::size_t i = 0; i < kCalls; ++i) invokeOnce(&box.messenger, answers, i);
    pump([&] { return answers->total == int(kCalls); });
    // A little longer, so that a second answer to any call would show.
    QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
    for (std::size_t i = 0; i < kCalls; ++i)
      if (answers->counts[i] != 1 || answers->values[i] != QStringLiteral("1.0.0")) {
        state.SkipWithError("a call was not answered exactly once by the helper");
        break;
      }
  }
  settle();
  // Answered calls leave no time-out behind.
  state.counters["timers_left"] = double(liveTimers() - timersBefore);
  state.counters["calls_per_s"] =
      benchmark::Counter(double(kCalls) * double(state.iterations()), benchmark::Counter::kIsRate);
}
BENCHMARK(BM_ThousandCallsInFlight)->Unit(benchmark::kMillisecond)->Iterations(50);

}  // namespace

int main(int argc, char** argv) {
  QCoreApplication application(argc, argv);
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  // The helper ends on its own once idle; the plug-in goes before the application.
  sandbox().plugin.reset();
  return 0;
}
