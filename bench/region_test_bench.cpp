// Region tests against real probes over loopback TLS. The nodes' status port
// is the service stand-in's probe server in a process of its own (this
// program started again with --probe-server), so that neither its work nor
// its memory is counted as the app's.
//
// regionTest/50: a region of 50 nodes that all answer with delay 0, from the
// tap (testRegion) to the selection. The pick waits for the 3-second tick;
// the time reported is the app's own work over the whole span, the CPU time
// of this process (every thread; the probes' TLS included), "thread_cpu_ms"
// that of the event loop's thread alone, "idle_cpu_ms" what the loop costs
// over the same span with nothing to do (the wait for the tick is in the
// figure only as that), and "past_tick_ms" the wall time from the tick to
// the selection.
//
// concurrentProbes/1000: 1,000 probes open at once against nodes that accept
// and never answer; "peak_rss_mib" is the app's peak resident memory while
// all of them wait, over "base_rss_mib" before they started. The probe
// server's TLS set-up for a thousand connections takes it far longer than
// the app's (its "server_cpu_s" against the app's CPU time), so the probes'
// deadline is raised here for all of them to be waiting at once, and the
// server is stopped once they are, which ends them.
//   region_test_bench [--benchmark_filter=...]
#include <benchmark/benchmark.h>
#include <sys/resource.h>
#include <unistd.h>

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFile>
#include <QProcess>
#include <QSocketNotifier>
#include <QTemporaryDir>
#include <QTimer>
#include <algorithm>
#include <cstdio>
#include <ctime>

#include "bench/app_services.h"
#include "bench/event_wait.h"
#include "lib/server/host_discovery.h"
#include "lib/tunnel/node_service.h"
#include "lib/tunnel/region_tests.h"
#include "platform/core/async.h"
#include "platform/core/deployment_settings.h"
#include "stand-ins/service/node_probe_server.h"
#include "stand-ins/service/test_certificates.h"

using namespace morvaleq;

namespace {

constexpr int kWaitMs = 30000;
constexpr int kConcurrentWaitMs = 170000;

double cpuMs(clockid_t clock) {
  timespec now{};
  clock_gettime(clock, &now);
  return double(now.tv_sec) * 1e3 + double(now.tv_nsec) / 1e6;
}
double threadCpuMs() { return cpuMs(CLOCK_THREAD_CPUTIME_ID); }
double processCpuMs() { return cpuMs(CLOCK_PROCESS_CPUTIME_ID); }

// "VmRSS" or "VmHWM" of this process, in KiB.
double statusKib(const char* field) {
  QFile status(QStringLiteral("/proc/self/status"));
  if (!status.open(QIODevice::ReadOnly)) return 0;
  for (const QByteArray& line : status.readAll().split('\n'))
    if (line.startsWith(field)) return line.mid(qstrlen(field) + 1).trimmed().split(' ').value(0).toDouble();
  return 0;
}

// The probe server in its own process: "port <n>" once it listens,
// "hanging <n>" whenever the count of probes left waiting changes.
int serveProbes(const QString& caPath, bool hang) {
  standin::NodeProbeServer server;
  if (hang) {
    server.setDefaultBehaviour(standin::ProbeBehaviour::of(standin::ProbeBehaviour::Kind::Hang));
    server.script(QStringLiteral("warm.") + QLatin1String(standin::kDemoNodeDomain),
                  standin::ProbeBehaviour::answer());
  }
  if (!server.start()) return 1;
  QFile ca(caPath);
  if (!ca.open(QIODevice::WriteOnly) || ca.write(standin::testCertificates().authorityPem) < 0) return 1;
  ca.close();
  std::printf("port %d\n", int(server.port()));
  std::fflush(stdout);
  QSocketNotifier input(STDIN_FILENO, QSocketNotifier::Read);
  QObject::connect(&input, &QSocketNotifier::activated, [] {
    char buffer[64];
    if (::read(STDIN_FILENO, buffer, sizeof buffer) <= 0) QCoreApplication::quit();
  });
  int told = -1;
  QTimer count;
  QObject::connect(&count, &QTimer::timeout, [&] {
    const int hanging = server.hangingProbes();
    if (hanging == told) return;
    told = hanging;
    std::printf("hanging %d\n", hanging);
    std::fflush(stdout);
  });
  count.start(20);
  return QCoreApplication::exec();
}

class ProbeServerProcess {
 public:
  explicit ProbeServerProcess(bool hang) {
    process_.start(QCoreApplication::applicationFilePath(),
                   {QStringLiteral("--probe-server"), dir_.filePath(QStringLiteral("ca.pem")),
                    hang ? QStringLiteral("--hang") : QString()});
    const QString line = waitForLine(QStringLiteral("port "));
    port_ = quint16(line.mid(5).toUInt());
    if (port_ == 0) return;
    DeploymentSettings::instance().override(
        "extraTrustedRootCertificates",
        ordered_json::array({dir_.filePath(QStringLiteral("ca.pem")).toStdString()}));
  }
  ~ProbeServerProcess() {
    process_.closeWriteChannel();
    if (!process_.waitForFinished(5000)) process_.kill();
    process_.waitForFinished(5000);
    DeploymentSettings::instance().clearOverrides();
  }
  quint16 port() const { return port_; }
  // Ends the server and with it every connection it holds.
  void stop() {
    cpuSeconds_ = cpuSeconds();
    process_.closeWriteChannel();
    process_.waitForFinished(5000);
  }
  // The server's CPU time so far (user and system), in seconds.
  double cpuSeconds() const {
    if (process_.state() == QProcess::NotRunning) return cpuSeconds_;
    QFile stat(QStringLiteral("/proc/%1/stat").arg(process_.processId()));
    if (!stat.open(QIODevice::ReadOnly)) return 0;
    const QByteArray text = stat.readAll();
    // The fields after the command's name, which ends with the last ')'.
    const QList<QByteArray> fields = text.mid(text.lastIndexOf(')') + 2).split(' ');
    return (fields.value(11).toDouble() + fields.value(12).toDouble()) / double(sysconf(_SC_CLK_TCK));
  }
  // The next line that starts with `prefix`, or an empty text when none comes in time.
  QString waitForLine(const QString& prefix) {
    QElapsedTimer waited;
    waited.start();
    while (waited.elapsed() < kWaitMs) {
      while (process_.canReadLine()) {
        const QString line = QString::fromUtf8(process_.readLine()).trimmed();
        if (line.startsWith(prefix)) return line;
      }
      if (process_.state() == QProcess::NotRunning) return QString();
      process_.waitForReadyRead(100);
    }
    return QString();
  }

  // The last line so far that starts with `prefix`, without waiting.
  QString lastLine(const QString& prefix) {
    process_.waitForReadyRead(0);
    while (process_.canReadLine()) {
      const QString line = QString::fromUtf8(process_.readLine()).trimmed();
      if (line.startsWith(prefix)) last_ = line;
    }
    return last_;
  }

 private:
  QString last_;
  double cpuSeconds_ = 0;
  QTemporaryDir dir_;
  QProcess process_;
  quint16 port_ = 0;
};

Node probedNode(int index, quint16 port) {
  Node node;
  node.type = QStringLiteral("free");
  node.id = QStringLiteral("n%1").arg(index);
  node.name = *node.id;
  node.host = *node.id + QStringLiteral(".") + QLatin1String(standin::kDemoNodeDomain);
  node.ip = QStringLiteral("127.0.0.1");
  node.status_ip = node.ip;
  node.port = QString::number(port);
  node.region = QStringLiteral("jp_tyo");
  return node;
}

bool runUntil(const std::function<bool()>& done, int ms = kWaitMs) { return bench::runUntil(done, ms); }

void regionTest(benchmark::State& state) {
  ProbeServerProcess server(false);
  if (server.port() == 0) return state.SkipWithError("the probe server did not start");
  QList<Node> nodes;
  for (int i = 0; i < state.range(0); ++i) nodes << probedNode(i, server.port());
  NodeService service;
  // The first exchange also loads the system's root store once.
  bool warmed = false;
  spawn([](NodeService& probing, Node node, bool& done) -> QCoro::Task<void> {
    co_await probing.testNode(node, {});
    done = true;
  }(service, nodes.first(), warmed));
  runUntil([&] { return warmed; });
  const double idleAtStart = processCpuMs();
  runUntil([&] { return false; }, int(kPickPeriodMs));
  const double idleCpu = processCpuMs() - idleAtStart;

  double pastTick = 0;
  double threadCpu = 0;
  for (auto _ : state) {
    service.setSelection(std::nullopt);
    bool ended = false;
    QElapsedTimer wall;
    const double threadAtTap = threadCpuMs();
    const double cpuAtTap = processCpuMs();
    wall.start();
    spawn([](NodeService& tested, QList<Node> region, bool& done) -> QCoro::Task<void> {
      co_await tested.testRegion(QStringLiteral("free"), QStringLiteral("jp_tyo"), region, nullptr, false);
      done = true;
    }(service, nodes, ended));
    if (!runUntil([&] { return service.hasSelection(); })) return state.SkipWithError("no node was selected");
    const double cpu = processCpuMs() - cpuAtTap;
    threadCpu += threadCpuMs() - threadAtTap;
    pastTick += double(wall.nsecsElapsed()) / 1e6 - double(kPickPeriodMs);
    state.SetIterationTime(cpu / 1e3);
    runUntil([&] { return ended; });
  }
  state.counters["past_tick_ms"] = benchmark::Counter(pastTick, benchmark::Counter::kAvgIterations);
  state.counters["thread_cpu_ms"] = benchmark::Counter(threadCpu, benchmark::Counter::kAvgIterations);
  state.counters["idle_cpu_ms"] = idleCpu;
}
BENCHMARK(regionTest)->Arg(50)->Iterations(5)->UseManualTime()->Unit(benchmark::kMillisecond);

void concurrentProbes(benchmark::State& state) {
  ProbeServerProcess server(true);
  if (server.port() == 0) return state.SkipWithError("the probe server did not start");
  const int count = int(state.range(0));
  DeploymentSettings::instance().override("nodeProbeTimeoutMs", kConcurrentWaitMs + 10000);
  NodeService service;
  for (auto _ : state) {
    // One probe first: the root store and the TLS library are loaded before the base is read.
    int ended = 0;
    const auto probe = [](NodeService& probing, Node node, int& done) -> QCoro::Task<void> {
      co_await probing.testNode(node, {}, false);
      ++done;
    };
    Node warm = probedNode(0, server.port());
    warm.host = QStringLiteral("warm.") + QLatin1String(standin::kDemoNodeDomain);
    spawn(probe(service, warm, ended));
    runUntil([&] { return ended == 1; });
    const double base = statusKib("VmRSS:");
    const double appCpuAtStart = threadCpuMs();
    const double serverCpuAtStart = server.cpuSeconds();
    QElapsedTimer wall;
    wall.start();
    for (int i = 0; i < count; ++i) spawn(probe(service, probedNode(i, server.port()), ended));
    // The server says how many wait; the app's loop runs meanwhile.
    int mostWaiting = 0;
    QTimer check;
    check.start(20);
    while (mostWaiting < count && wall.elapsed() < kConcurrentWaitMs) {
      QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
      mostWaiting = std::max(mostWaiting, server.lastLine(QStringLiteral("hanging ")).mid(8).toInt());
    }
    const double atAll = statusKib("VmRSS:");
    state.SetIterationTime(double(wall.nsecsElapsed()) / 1e9);
    state.counters["app_cpu_s"] = (threadCpuMs() - appCpuAtStart) / 1e3;
    state.counters["server_cpu_s"] = server.cpuSeconds() - serverCpuAtStart;
    server.stop();
    state.counters["ended_after_server_stop"] = runUntil([&] { return ended == count + 1; }, 20000) ? 1 : 0;
    state.counters["base_rss_mib"] = base / 1024;
    state.counters["rss_all_waiting_mib"] = atAll / 1024;
    state.counters["peak_rss_mib"] = statusKib("VmHWM:") / 1024;
    state.counters["kib_per_probe"] = (atAll - base) / count;
    state.counters["most_waiting"] = mostWaiting;
  }
}
BENCHMARK(concurrentProbes)->Arg(1000)->Iterations(1)->UseManualTime()->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
  QCoreApplication application(argc, argv);
  rlimit files{};
  if (getrlimit(RLIMIT_NOFILE, &files) == 0) {
    files.rlim_cur = files.rlim_max;
    setrlimit(RLIMIT_NOFILE, &files);
  }
  const QStringList arguments = application.arguments();
  if (arguments.value(1) == QStringLiteral("--probe-server"))
    return serveProbes(arguments.value(2), arguments.contains(QStringLiteral("--hang")));
  bench::registerAppServices();
  HostDiscovery::instance().setHostsReady(true);
  return bench::runBenchmarks(argc, argv);
}
