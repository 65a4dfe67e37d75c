// Server access: building and signing one GET, the handling of a 1 MiB reply,
// and a host search and a host re-check over 20 hosts of the stand-in where
// only the last one answers, after 200 milliseconds.
#include <benchmark/benchmark.h>

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QEventLoop>

#include "bench/event_wait.h"
#include "lib/app/hook_installation.h"
#include "lib/core/app_values.h"
#include "lib/core/localizer.h"
#include "lib/core/service_locator.h"
#include "lib/home/host_recheck.h"
#include "lib/server/api_client.h"
#include "lib/server/host_discovery.h"
#include "lib/ui/root_navigator.h"
#include "platform/core/async.h"
#include "platform/core/deployment_settings.h"
#include "platform/core/json_variant.h"
#include "platform/plugins/package_info.h"
#include "stand-ins/service/service_stand_in.h"

using namespace morvaleq;

namespace {

// Has to run before the benchmarks, since they fetch the ApiClient from the locator. The locator
// keeps it alive until main resets it, so the references that the benchmarks take to it hold for
// their whole run.
void registerServices() {
  serviceLocator().setAllowReassignment(true);
  serviceLocator().registerSingleton(std::make_shared<plugins::PackageInfo>(
      plugins::PackageInfo{"Morvaleq", "com.morvaleq.mac", "1.6.0", "160"}));
  serviceLocator().registerSingleton(std::make_shared<ApiClient>());
  appValues().deviceId = QStringLiteral("0f3a5c0de1b2a3c4d5e6f708192a3b4c");
}

// Runs the event loop until the task ends.
template <typename T>
T finish(QCoro::Task<T> task) {
  // An optional, so that T needs no default constructor; it is filled before the loop is told to
  // quit.
  std::optional<T> value;
  bool done = false;
  QEventLoop loop;
  // The lambda captures nothing and takes its state as parameters, because the closure is a
  // temporary that is gone after this statement while the coroutine may still be suspended. The
  // references stay valid, as this function does not return before the coroutine has set its flag
  // and quit the loop.
  [](QCoro::Task<T> running, std::optional<T>& out, bool& finished, QEventLoop& events) -> QCoro::Task<void> {
    out.emplace(co_await running);
    finished = true;
    events.quit();
  }(std::move(task), value, done, loop);
  // A task that never had to wait has already called quit() by now, and a quit before exec() has
  // no effect: without this check the loop would then run for ever.
  if (!done) loop.exec();
  return std::move(*value);
}

// An overload of its own, as there is no std::optional<void> to hold a result; the wait works as
// in the template.
void finish(QCoro::Task<void> task) {
  bool done = false;
  QEventLoop loop;
  [](QCoro::Task<void> running, bool& finished, QEventLoop& events) -> QCoro::Task<void> {
    co_await running;
    finished = true;
    events.quit();
  }(std::move(task), done, loop);
  if (!done) loop.exec();
}

void buildAndSignOneGet(benchmark::State& state) {
  HostDiscovery::instance().reset();
  HostDiscovery::instance().setCurrentHost(QStringLiteral("https://api.morvaleq.example"));
  ApiClient& api = *serviceLocator().get<ApiClient>();
  const QString token = QStringLiteral("6f1c2e9a8b7d4c3e2f1a0b9c8d7e6f5a");
  for (auto _ : state) {
    // Built anew in each iteration because buildGet takes it by move, so the path and query set-up
    // are part of the measured time.
    RequestTarget target(QStringLiteral("/light/dispatch/v2"));
    target.addQuery(QStringLiteral("cmd"), QStringLiteral("status")).addQuery(QStringLiteral("token"), token);
    benchmark::DoNotOptimize(api.buildGet(std::move(target), {}));
  }
}
BENCHMARK(buildAndSignOneGet)->Unit(benchmark::kMicrosecond);

// A node list of about 1 MiB, as one line of JSON.
QByteArray mebibyteReply() {
  // Sets the reply's size: node 1234 takes 141 bytes of JSON and a comma, and 7,400 times 142 is
  // 1,050,800 bytes, against 1,048,576 in a MiB. Changing the fields below changes the size too.
  constexpr int kNodes = 7400;
  ordered_json nodes = ordered_json::array();
  for (int i = 0; i < kNodes; ++i) {
    const std::string number = std::to_string(i);
    nodes.push_back({{"id", i},
                     {"name", std::string("Node ").append(number).append(" \u6771\u4eac")},
                     {"host", std::string("n").append(number).append(".nodes.example")},
                     {"ip", std::string("203.0.113.").append(std::to_string(i % 250))},
                     {"port", 443},
                     {"region", "jp"},
                     {"ipv6_enable", i % 2 == 0},
                     {"ms", nullptr}});
  }
  return QByteArray::fromStdString(ordered_json{{"status", "ok"}, {"data", {{"nodes", nodes}}}}.dump());
}

// Wraps a ready reply as the task that handleResponse awaits, so that no network time enters the
// figure. It takes its own copy, which leaves the caller's reply intact for the next iteration.
QCoro::Task<HttpResponse> arrived(HttpResponse response) { co_return response; }

void handleResponseOfOneMebibyte(benchmark::State& state) {
  const QString host = QStringLiteral("https://api.morvaleq.example");
  HostDiscovery::instance().reset();
  HostDiscovery::instance().setCurrentHostList({host});
  HostDiscovery::instance().setCurrentHost(host);
  ApiClient& api = *serviceLocator().get<ApiClient>();
  HttpResponse response{200, "OK", "application/json; charset=utf-8", mebibyteReply()};
  const auto client = std::make_shared<HttpClient>();
  const QUrl uri(host + QStringLiteral("/light/dispatch/v2?cmd=nodes"));
  for (auto _ : state) {
    // The request itself is never sent; only the handling of the reply is timed, from the finished
    // task to the parsed JSON.
    const ordered_json reply = finish(api.handleResponse(arrived(response), client, host, false, uri));
    if (!reply.contains("data")) state.SkipWithError("the reply was not handled");
  }
  state.SetBytesProcessed(state.iterations() * response.body.size());
}
BENCHMARK(handleResponseOfOneMebibyte)->Unit(benchmark::kMillisecond);

// The JSON parser alone on the same reply: the floor under the reply handling.
void parseOneMebibyteAlone(benchmark::State& state) {
  const QByteArray body = mebibyteReply();
  for (auto _ : state) {
    // The null argument means no parser callback, and false turns exceptions off: malformed text
    // would give a discarded value instead of a throw.
    ordered_json parsed =
        ordered_json::parse(body.constData(), body.constData() + body.size(), nullptr, false);
    benchmark::DoNotOptimize(parsed);
  }
}
BENCHMARK(parseOneMebibyteAlone)->Unit(benchmark::kMillisecond);

// 19 hosts refuse the connection; the last one answers after 200 ms.
bool startTwentyHosts(standin::ServiceStandIn& standIn, benchmark::State& state) {
  // The parentheses matter: they make a list of twenty zeros, one for each host, where braces
  // would make a list of the two numbers 20 and 0.
  if (!standIn.start(QList<quint16>(20, 0))) {
    state.SkipWithError(standIn.errorString().toStdString().c_str());
    return false;
  }
  // Settings are overridden only once the start has succeeded, so a caller that gets false can
  // return without clearing them. After true, the caller has to call clearOverrides() itself.
  standIn.overrideDeploymentSettings();
  DeploymentSettings::instance().override("builtInMirrorPages", ordered_json::array());
  // Closes hosts 0 to 18 and leaves 19, the one that both benchmarks expect to answer.
  for (int i = 0; i < 19; ++i) standIn.host(i).closePort();
  standIn.host(19).script("/light/link", standin::replyDelay(200));
  return true;
}

void discoverHostsOverTwentyHosts(benchmark::State& state) {
  standin::ServiceStandIn standIn;
  if (!startTwentyHosts(standIn, state)) return;
  // The first search, which every start pays, is the first iteration, and
  // reported on its own too.
  double foundMs = 0;
  bool first = true;
  for (auto _ : state) {
    // Drops the host found by the previous iteration before the clock starts, so that each
    // iteration makes a whole search.
    HostDiscovery::instance().reset();
    QElapsedTimer elapsed;
    elapsed.start();
    double thisFoundMs = 0;
    // The callback notes when a host was found, while finish() returns only when the whole search
    // has ended. The iteration time is therefore the longer of the two, and the callback's
    // references to locals stay valid throughout.
    finish(HostDiscovery::instance().discoverHosts([&] { thisFoundMs = double(elapsed.nsecsElapsed()) / 1e6; }));
    foundMs += thisFoundMs;
    state.SetIterationTime(double(elapsed.nsecsElapsed()) / 1e9);
    if (first) {
      state.counters["first_search_ms"] = double(elapsed.nsecsElapsed()) / 1e6;
      state.counters["first_found_ms"] = thisFoundMs;
    }
    first = false;
    if (HostDiscovery::instance().currentHost() != standIn.host(19).baseUrl())
      state.SkipWithError("the answering host was not chosen");
  }
  // When the answering host became current; the rest of the run is the failure report.
  state.counters["found_ms"] = foundMs / double(state.iterations());
  HostDiscovery::instance().reset();
  DeploymentSettings::instance().clearOverrides();
}
BENCHMARK(discoverHostsOverTwentyHosts)->UseManualTime()->Iterations(10)->Unit(benchmark::kMillisecond);

// A quiet re-check over the same hosts, from the call to the reload's first
// request (the configuration) at the answering host.
void recheckOverTwentyHostsToTheReload(benchmark::State& state) {
  standin::ServiceStandIn standIn;
  if (!startTwentyHosts(standIn, state)) return;
  auto context = std::make_shared<ScreenContext>();
  context->localizer = std::make_shared<Localizer>(QStringLiteral("en_US"));
  rootNavigatorKey().setCurrentContext(context);
  QElapsedTimer elapsed;
  std::optional<qint64> reloadNs;
  QObject::connect(&standIn.host(19), &standin::StandInHost::requestReceived,
                   [&](const standin::RecordedRequest& request) {
                     // Only the first such request of an iteration counts; the check on reloadNs
                     // keeps a later one from moving the time.
                     if (!reloadNs && request.queryValue("cmd") == QLatin1String("const"))
                       reloadNs = elapsed.nsecsElapsed();
                   });
  bool first = true;
  for (auto _ : state) {
    HostDiscovery::instance().reset();
    // Must be emptied before the re-check: a time left from the previous iteration would end the
    // wait below at once and be reported again.
    reloadNs.reset();
    RecheckOptions options;
    options.quiet = true;
    elapsed.start();
    finish(recheckHosts(options));
    // The re-check's task may end before the reload has sent its request, so the loop runs on for
    // up to five seconds until the request is seen.
    bench::runUntil([&] { return reloadNs.has_value(); }, 5000);
    // The reload runs on; it ends before the next run.
    bench::runUntil([] { return !HostDiscovery::instance().recheckRunning(); }, 10000);
    // Leaving the loop here also keeps the empty optional from being read below.
    if (!reloadNs) {
      state.SkipWithError("the reload did not start");
      break;
    }
    // Manual time is given in seconds: a reload after 250,000,000 ns is set as 0.25, and the
    // counter below shows it as 250 ms. The wait for the reload's end is not in it.
    state.SetIterationTime(double(*reloadNs) / 1e9);
    if (first) state.counters["first_recheck_ms"] = double(*reloadNs) / 1e6;
    first = false;
  }
  rootNavigatorKey().setCurrentContext(nullptr);
  HostDiscovery::instance().reset();
  DeploymentSettings::instance().clearOverrides();
}
BENCHMARK(recheckOverTwentyHostsToTheReload)->UseManualTime()->Iterations(10)->Unit(benchmark::kMillisecond);

}  // namespace

// The application object comes first, as the event loops in finish() need it. Initialize takes the
// library's own flags out of argv, so whatever is left counts as unrecognized and ends the program
// with 1.
int main(int argc, char** argv) {
  QCoreApplication application(argc, argv);
  installAppHooks();
  registerServices();
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  // Done while the application object still exists, so that services held only by the locator are
  // not destroyed after it.
  serviceLocator().reset();
  return 0;
}
