// The node service over replies of 1,000, 5,000 and 20,000 nodes: a whole refreshNodeList
// against the stand-in, which runs on a thread of its own so that the CPU
// column is the app's event loop alone (request, reply handling, rebuild of
// the lists, reconcile of a selection; the stored copy is written as text on
// a worker and encrypted after), and the parse and reconcile alone on the
// reply's bytes.
#include <benchmark/benchmark.h>

#include <QCoreApplication>
#include <QEventLoop>
#include <QThread>
#include <QThreadPool>
#include <functional>

#include "lib/app/hook_installation.h"
#include "lib/core/app_values.h"
#include "lib/core/encrypted_storage.h"
#include "lib/core/localizer.h"
#include "lib/core/service_locator.h"
#include "lib/server/api_client.h"
#include "platform/core/bounded_json.h"
#include "lib/server/host_discovery.h"
#include "lib/tunnel/node_service.h"
#include "lib/tunnel/tunnel_controller.h"
#include "platform/core/deployment_settings.h"
#include "platform/plugins/package_info.h"
#include "bench/app_services.h"
#include "bench/stand_in_thread.h"
#include "stand-ins/service/service_stand_in.h"

using namespace morvaleq;

namespace {

constexpr int kRegions = 60;
const char* const kTypes[] = {"free", "regular", "vip", "svip"};


// Runs the event loop until the task ends.
template <typename T>
void finish(QCoro::Task<T> task) {
  bool done = false;
  QEventLoop loop;
  [](QCoro::Task<T> running, bool& finished, QEventLoop& events) -> QCoro::Task<void> {
    co_await running;
    finished = true;
    events.quit();
  }(std::move(task), done, loop);
  if (!done) loop.exec();
}

// Lets the stored copy that a refresh started be written (text on the worker, then the rest).
void settleStoring() {
  QThreadPool::globalInstance()->waitForDone();
  QCoreApplication::processEvents();
  QCoreApplication::processEvents();
}

// Node type -> list of `count` node maps, as the server writes them; every 50th node disabled.
ordered_json nodeLists(int count) {
  ordered_json lists = ordered_json::object();
  for (int i = 0; i < count; ++i) {
    const std::string number = std::to_string(i);
    const std::string region = "r" + std::to_string(i % kRegions) + "_city";
    lists[kTypes[i % 4]].push_back({{"id", "n-" + number},
                                    {"name", "Node " + number},
                                    {"host", "n" + number + ".nodes.morvaleq.example"},
                                    {"ip", "198.51.100." + std::to_string(i % 250)},
                                    {"status_ip", "10.8." + std::to_string(i % 250) + ".1"},
                                    {"port", "443"},
                                    {"region", region},
                                    {"provider", "aurora"},
                                    {"max_online", "300"},
                                    {"ipv6_enable", i % 3 == 0 ? "true" : "false"},
                                    {"disable", i % 50 == 49},
                                    {"ms", 20 + i % 100}});
  }
  return lists;
}

// The selection sits on a node late in its type's list.
void selectLateNode(NodeService& service, const ordered_json& lists) {
  const ordered_json& node = lists["vip"][lists["vip"].size() - 3];
  service.setSelection(NodeSelection{QStringLiteral("vip"), fromStd(node["region"].get<std::string>()),
                                     nodeFromJson(node, QStringLiteral("vip"))});
}

// The kept selection is tested again after each refresh; the benchmark's
// nodes have no address, so that test fails between iterations and clears
// it. Selected again, each iteration measures the same path: the node kept.
void keepLateNodeSelected(NodeService& service) {
  QCoreApplication::processEvents();
  if (!service.hasSelection()) selectLateNode(service, service.rawNodeLists());
}

using bench::StandInThread;

void refreshNodeList(benchmark::State& state) {
  StandInThread server([](standin::ServiceStandIn& standIn) { return standIn.start({0}); });
  if (!server.started()) {
    state.SkipWithError("the stand-in did not start");
    return;
  }
  const ordered_json lists = nodeLists(int(state.range(0)));
  QStringList hosts;
  server.run([&] {
    server.standIn().data().demo.nodes = lists;
    server.standIn().overrideDeploymentSettings();
    hosts = server.standIn().hostUrls();
  });
  HostDiscovery& discovery = HostDiscovery::instance();
  discovery.reset();
  discovery.setCurrentHostList(hosts);
  discovery.setCurrentHost(hosts.value(0));
  discovery.setHostsReady(true);
  setCountryCode(QStringLiteral("US"));

  NodeService service;
  RefreshNodeListOptions forced;
  forced.force = true;
  // The first exchange also loads the system's root store once.
  finish(service.refreshNodeList(forced));
  selectLateNode(service, service.rawNodeLists());
  for (auto _ : state) {
    finish(service.refreshNodeList(forced));
    // The refresh waits on the loop after its reconcile, where the failed
    // test of the kept node can already have cleared it.
    state.PauseTiming();
    keepLateNodeSelected(service);
    state.ResumeTiming();
  }
  qsizetype nodes = 0;
  for (qsizetype i = 0; i < service.enabledNodes().size(); ++i)
    for (qsizetype j = 0; j < service.enabledNodes().valueAt(i).size(); ++j)
      nodes += service.enabledNodes().valueAt(i).valueAt(j).size();
  state.counters["enabled_nodes"] = double(nodes);
  discovery.reset();
  DeploymentSettings::instance().clearOverrides();
}
BENCHMARK(refreshNodeList)->Arg(1000)->Arg(5000)->Arg(20000)->Unit(benchmark::kMillisecond);

// What the app does with the reply's bytes: parse them as the reply handling
// does, take the lists (rebuild, reconcile, start storing).
void parseAndReconcileNodes(benchmark::State& state) {
  const QByteArray body = QByteArray::fromStdString(
      ordered_json{{"status", "ok"}, {"node", nodeLists(int(state.range(0)))}}.dump());
  const auto parse = [&body] { return parseBoundedJson(std::string_view(body.constData(), body.size())); };
  HostDiscovery::instance().setHostsReady(true);
  NodeService service;
  ordered_json first = parse();
  finish(service.takeNodeLists(std::move(first["node"])));
  selectLateNode(service, service.rawNodeLists());
  for (auto _ : state) {
    ordered_json reply = parse();
    finish(service.takeNodeLists(std::move(reply["node"])));
    if (!service.hasSelection()) {
      state.SkipWithError("the selection was lost");
      break;
    }
    state.PauseTiming();
    settleStoring();
    keepLateNodeSelected(service);
    state.ResumeTiming();
  }
  state.SetBytesProcessed(state.iterations() * body.size());
  HostDiscovery::instance().reset();
}
BENCHMARK(parseAndReconcileNodes)->Arg(1000)->Arg(5000)->Arg(20000)->Unit(benchmark::kMillisecond);

// The stored copy of the same lists: its text, written on a worker, and its
// encryption, which writeSecure does on the event loop.
void storedCopyAsText(benchmark::State& state) {
  const ordered_json lists = nodeLists(int(state.range(0)));
  for (auto _ : state) benchmark::DoNotOptimize(dumpJson(lists));
}
BENCHMARK(storedCopyAsText)->Arg(1000)->Arg(5000)->Arg(20000)->Unit(benchmark::kMillisecond);

void storedCopyEncryption(benchmark::State& state) {
  const QString text = dumpJson(nodeLists(int(state.range(0))));
  for (auto _ : state) benchmark::DoNotOptimize(encryptText(text));
}
BENCHMARK(storedCopyEncryption)->Arg(1000)->Arg(5000)->Arg(20000)->Unit(benchmark::kMillisecond);
}  // namespace

int main(int argc, char** argv) {
  QCoreApplication application(argc, argv);
  bench::registerAppServices();
  return bench::runBenchmarks(argc, argv);
}
