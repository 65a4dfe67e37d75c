// Starts Morvaleq against the service's stand-in on loopback and times, from
// the process start, its first frame and the drawn home page (the init stages
// done, consent already given). Every run starts with fresh preferences and
// secure values, so each one goes through host discovery and the requests.
// The app's own CPU time is reported beside the wall time. A first start also
// has no helper installed and no compiled QML in its cache; a returning start
// keeps both from the run before.
//   launch_to_home_bench --benchmark_repetitions=N
#include <benchmark/benchmark.h>

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QProcess>
#include <QSaveFile>
#include <QTemporaryDir>
#include <QTimer>
#include <memory>

#include <sys/resource.h>

#include "bench/app_run.h"

namespace {

using bench::ordered_json;

constexpr int kRunLimitMs = 20000;

struct Launch {
  double firstFrameMs = -1;
  double homeRouteMs = -1;
  double appCpuMs = -1;  // the app's user and system time, not this program's
};

double childrenCpuMs() {
  struct rusage usage {};
  getrusage(RUSAGE_CHILDREN, &usage);
  return (usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) * 1e3 +
         (usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e3;
}

class Run {
 public:
  Run(const ordered_json& serviceSettings, const QString& machine) : folders_(serviceSettings, machine) {}

  std::optional<Launch> launch() {
    if (!folders_.ok()) return std::nullopt;
    QProcess process;
    QProcessEnvironment environment = folders_.environment();
    environment.insert("MORVALEQ_EXIT_AFTER_HOME_ROUTE", "1");
    process.setProcessEnvironment(environment);
    process.setStandardErrorFile(QProcess::nullDevice());

    Launch result;
    QByteArray seen;
    QEventLoop loop;
    QElapsedTimer clock;
    QObject::connect(&process, &QProcess::readyReadStandardOutput, &loop, [&] {
      seen += process.readAllStandardOutput();
      const double now = double(clock.nsecsElapsed()) / 1e6;
      if (result.firstFrameMs < 0 && seen.contains("first frame")) result.firstFrameMs = now;
      if (result.homeRouteMs < 0 && seen.contains("home route")) {
        result.homeRouteMs = now;
        loop.quit();
      }
    });
    QObject::connect(&process, &QProcess::finished, &loop, &QEventLoop::quit);
    QTimer::singleShot(kRunLimitMs, &loop, &QEventLoop::quit);
    const double cpuBefore = childrenCpuMs();
    clock.start();
    process.start(QStringLiteral(MORVALEQ_EXECUTABLE), QStringList());
    loop.exec();
    if (process.state() != QProcess::NotRunning && !process.waitForFinished(5000)) process.kill();
    process.waitForFinished(2000);
    // Counted once the app is reaped; the helper it starts is not its child.
    result.appCpuMs = childrenCpuMs() - cpuBefore;
    if (result.firstFrameMs < 0 || result.homeRouteMs < 0) return std::nullopt;
    return result;
  }

 private:
  bench::AppFolders folders_;
};

using bench::standIn;

// The machine of the returning starts.
QString returningMachine() {
  static QTemporaryDir machine;
  return machine.path();
}

void launchToHomeRoute(benchmark::State& state, bool returning) {
  const ordered_json settings = standIn().deploymentSettings();
  for (auto _ : state) {
    Run run(settings, returning ? returningMachine() : QString());
    const std::optional<Launch> launch = run.launch();
    if (!launch) {
      state.SkipWithError("Morvaleq did not report its first frame and the home route");
      return;
    }
    state.SetIterationTime(launch->homeRouteMs / 1000);
    state.counters["first_frame_ms"] = launch->firstFrameMs;
    state.counters["home_route_ms"] = launch->homeRouteMs;
    state.counters["app_cpu_ms"] = launch->appCpuMs;
  }
}
void BM_FirstStartToHomeRoute(benchmark::State& state) { launchToHomeRoute(state, false); }
void BM_ReturningStartToHomeRoute(benchmark::State& state) { launchToHomeRoute(state, true); }
BENCHMARK(BM_FirstStartToHomeRoute)->UseManualTime()->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ReturningStartToHomeRoute)->UseManualTime()->Iterations(1)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
  QCoreApplication app(argc, argv);
  benchmark::Initialize(&argc, argv);
  // A first launch warms the file cache and installs the returning machine's helper; it is not counted.
  Run(standIn().deploymentSettings(), returningMachine()).launch();
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
