// Starts Morvaleq against the service's stand-in on loopback and times, from
// the process start, its first frame and the drawn home page (the init stages
// done, consent already given). Every run starts with fresh preferences and
// secure values, so each one goes through host discovery and the requests.
// A first start also has no helper installed and no compiled QML in its
// cache; a returning start keeps both from the run before.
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

#include "stand-ins/service/service_stand_in.h"

namespace {

using morvaleq::standin::ordered_json;

constexpr int kRunLimitMs = 20000;

struct Launch {
  double firstFrameMs = -1;
  double homeRouteMs = -1;
};

bool writeFile(const QString& path, const QByteArray& bytes) {
  QDir().mkpath(QFileInfo(path).absolutePath());
  QSaveFile file(path);
  return file.open(QIODevice::WriteOnly) && file.write(bytes) == bytes.size() && file.commit();
}

class Run {
 public:
  // `machine`: the folder of the helper's system root and of the caches; this run's own when empty.
  Run(const ordered_json& serviceSettings, const QString& machine) : machine_(machine.isEmpty() ? dir_.path() : machine) {
    ordered_json settings = serviceSettings;
    // The helper, installed on demand, goes under the system root, granted without asking.
    settings["systemRoot"] = (machine_ + "/system-root").toStdString();
    settings["authorizer"] = "grant";
    QDir().mkpath(machine_ + "/system-root");
    QDir().mkpath(dir_.path() + "/runtime");
    QFile::setPermissions(dir_.path() + "/runtime", QFileDevice::ReadOwner | QFileDevice::WriteOwner |
                                                        QFileDevice::ExeOwner);
    ok_ = writeFile(dir_.path() + "/deployment.json", QByteArray::fromStdString(settings.dump())) &&
          writeFile(dir_.path() + "/config/Morvaleq/preferences.json", R"({"privacyPolicyAgreed": true})");
  }

  std::optional<Launch> launch() {
    if (!ok_) return std::nullopt;
    QProcess process;
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert("MORVALEQ_DEPLOYMENT", dir_.path() + "/deployment.json");
    environment.insert("MORVALEQ_EXIT_AFTER_HOME_ROUTE", "1");
    environment.insert("MORVALEQ_HELPER_IDLE_EXIT_MS", "2000");
    environment.insert("XDG_CONFIG_HOME", dir_.path() + "/config");
    environment.insert("XDG_DATA_HOME", dir_.path() + "/data");
    environment.insert("XDG_CACHE_HOME", machine_ + "/cache");
    environment.insert("XDG_RUNTIME_DIR", dir_.path() + "/runtime");
    if (!environment.contains("DISPLAY") && !environment.contains("QT_QPA_PLATFORM"))
      environment.insert("QT_QPA_PLATFORM", "offscreen");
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
    clock.start();
    process.start(QStringLiteral(MORVALEQ_EXECUTABLE), QStringList());
    loop.exec();
    if (process.state() != QProcess::NotRunning && !process.waitForFinished(5000)) process.kill();
    process.waitForFinished(2000);
    if (result.firstFrameMs < 0 || result.homeRouteMs < 0) return std::nullopt;
    return result;
  }

 private:
  QTemporaryDir dir_;
  QString machine_;
  bool ok_ = false;
};

morvaleq::standin::ServiceStandIn& standIn() {
  static std::unique_ptr<morvaleq::standin::ServiceStandIn> running = [] {
    auto service = std::make_unique<morvaleq::standin::ServiceStandIn>();
    static QTemporaryDir caDir;
    if (!service->start({0, 0, 0}, caDir.path() + "/stand-in-ca.pem")) {
      std::fprintf(stderr, "the service stand-in did not start: %s\n", qPrintable(service->errorString()));
      std::exit(1);
    }
    return service;
  }();
  return *running;
}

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
