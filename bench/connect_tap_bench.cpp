// The app's own window in this process, as the host starts it (the app code
// that this program links, the platform plug-ins, the VPN channel's host end over XPC
// to the stand-in helper under a system root of this run), against the
// service's stand-in on loopback. After the init stages it signs the demo
// account in on the sign-in page and picks the first node, then times a tap on the connect button to
// the "connected" status line. Each tap is split into the time during which
// some call of the VPN channel was waiting for its answer (the helper's
// replies, relayed by the host end) and the rest (the app's own work).
// Between taps the tunnel is switched off again, untimed. Then it connects
// and disconnects that many more times and reports the process's memory
// before and after them (the stand-in's record of requests is dropped as it
// goes, so that what grows is the app's).
//   connect_tap_bench --benchmark_repetitions=N [--cycles=N, default 1000]
#include <benchmark/benchmark.h>

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QGuiApplication>
#include <QQmlContext>
#include <QQuickItem>
#include <QQuickWindow>
#include <QSaveFile>
#include <QTemporaryDir>
#include <QTest>
#include <algorithm>
#include <cstdio>
#include <functional>
#include <memory>
#include <vector>

#include "bench/stand_in_thread.h"
#include "host/main_window.h"
#include "host/vpn_plugin.h"
#include "lib/tunnel/node_service.h"
#include "platform/bundle/bundle.h"
#include "platform/core/async.h"
#include "platform/core/deployment_settings.h"
#include "platform/engine/engine.h"
#include "platform/engine/method_channel.h"
#include "stand-ins/service/service_stand_in.h"

using namespace morvaleq;

namespace {

constexpr const char* kDemoName = "demo@morvaleq.example";
constexpr const char* kDemoPassword = "demo1234";
// The status texts of the English translation.
constexpr const char* kConnectedText = "Connected";
constexpr const char* kDisconnectedText = "Not connected";

QElapsedTimer& monotonic() {
  static QElapsedTimer timer = [] {
    QElapsedTimer started;
    started.start();
    return started;
  }();
  return timer;
}
double nowMs() { return double(monotonic().nsecsElapsed()) / 1e6; }

// When each call of the VPN channel was made and answered.
struct ChannelWaits {
  std::vector<std::pair<double, double>> spans;
  int outstanding = 0;
  double openedAt = 0;

  void begin() {
    if (outstanding++ == 0) openedAt = nowMs();
  }
  void end() {
    if (--outstanding == 0) spans.emplace_back(openedAt, nowMs());
  }
  // The time in [from, to] during which at least one call was waiting.
  double waitingWithin(double from, double to) const {
    double total = 0;
    for (const auto& [start, stop] : spans)
      total += std::max(0.0, std::min(stop, to) - std::max(start, from));
    if (outstanding > 0) total += std::max(0.0, to - std::max(openedAt, from));
    return total;
  }
};

ChannelWaits& waits() {
  static ChannelWaits instance;
  return instance;
}

// Puts a timing relay in front of the VPN plug-in's channel handler.
void timeVpnChannel(engine::Engine& engine) {
  auto plugin = engine.plugins().tryGet<host::VPNPlugin>();
  if (!plugin) {
    std::fprintf(stderr, "the VPN plug-in is not registered\n");
    std::exit(1);
  }
  engine.messenger().setMethodCallHandler(
      QString::fromLatin1(host::VPNPlugin::kChannelName),
      [plugin](const engine::MethodCall& call, engine::MethodResultPtr result) {
        waits().begin();
        auto relay = std::make_shared<engine::MethodResult>([result](engine::MethodResult::Outcome outcome) {
          // Answers may come from the helper client's thread; the count is kept on the main thread.
          QMetaObject::invokeMethod(
              qApp, [] { waits().end(); }, Qt::QueuedConnection);
          switch (outcome.kind) {
            case engine::MethodResult::Kind::Success:
              result->success(outcome.value);
              break;
            case engine::MethodResult::Kind::Error:
              result->error(outcome.code, outcome.message, outcome.details);
              break;
            case engine::MethodResult::Kind::NotImplemented:
              result->notImplemented();
              break;
          }
        });
        plugin->handleChannelCall(call, std::move(relay));
      });
}

// A first start has no stored choice and no nodes page yet: the first node of the lists.
QCoro::Task<void> selectFirstNode(std::shared_ptr<NodeService> nodes, std::shared_ptr<bool> done) {
  const QString type = nodes->enabledNodes().keys().first();
  const RegionNodes regions = *nodes->enabledNodes().find(type);
  const QString region = regions.keys().first();
  co_await nodes->selectNode(type, region, regions.find(region)->first());
  *done = true;
}

bool pumpUntil(const std::function<bool()>& done, int timeoutMs) {
  QElapsedTimer timer;
  timer.start();
  while (!done()) {
    if (timer.elapsed() > timeoutMs) return false;
    QCoreApplication::processEvents(QEventLoop::AllEvents | QEventLoop::WaitForMoreEvents, 1);
  }
  return true;
}

QQuickItem* findItem(QQuickItem* root, const QString& name) {
  if (!root || !root->isVisible()) return nullptr;
  if (root->objectName() == name) return root;
  for (QQuickItem* child : root->childItems())
    if (QQuickItem* found = findItem(child, name)) return found;
  return nullptr;
}

class App {
 public:
  bool start() {
    // The app code that this program links, not a second copy from the bundle.
    window_.setAppLibraryPath(QStringLiteral(MORVALEQ_APP_CODE_LIBRARY));
    window_.awakeFromNib();  // loads the app code, which starts on the next turn of the event loop
    const QString caPath = dir_.filePath("stand-in-ca.pem");
    standIn_ = std::make_unique<bench::StandInThread>([&caPath](standin::ServiceStandIn& standIn) {
      if (!standIn.start({0, 0, 0}, caPath)) {
        std::fprintf(stderr, "the service stand-in did not start: %s\n", qPrintable(standIn.errorString()));
        return false;
      }
      standIn.overrideDeploymentSettings();
      return true;
    });
    if (!standIn_->started()) return false;
    QDir().mkpath(dir_.filePath("system-root"));
    DeploymentSettings::instance().override("systemRoot", dir_.filePath("system-root").toStdString());
    DeploymentSettings::instance().override("authorizer", "grant");
    timeVpnChannel(window_.engine());
    window_.show();
    return true;
  }

  QQuickItem* find(const char* name) { return findItem(window_.contentItem(), QString::fromLatin1(name)); }
  bool waitForItem(const char* name, int timeoutMs = 15000) {
    return pumpUntil([&] { return find(name) != nullptr; }, timeoutMs);
  }
  QString statusText() {
    QQuickItem* status = find("homeStatusText");
    return status ? status->property("text").toString() : QString();
  }
  // Clicks the item once it has come to rest: a dialog grows into place as it opens.
  bool click(const char* name) {
    QRectF last;
    int steady = 0;
    QElapsedTimer sampled;
    sampled.start();
    pumpUntil(
        [&] {
          if (sampled.elapsed() < 10) return false;
          sampled.restart();
          QQuickItem* item = find(name);
          const QRectF now = item ? item->mapRectToScene(item->boundingRect()) : QRectF();
          steady = now == last && !now.isEmpty() ? steady + 1 : 0;
          last = now;
          return steady >= 3;
        },
        2000);
    QQuickItem* item = find(name);
    if (!item) return false;
    QTest::mouseClick(&window_, Qt::LeftButton, {},
                      item->mapToScene(QPointF(item->width() / 2, item->height() / 2)).toPoint());
    return true;
  }
  void type(const char* text) {
    for (const char* c = text; *c; ++c) QTest::keyClick(&window_, *c);
  }
  void forgetRequests() {
    standIn_->run([this] { standIn_->standIn().clearRequests(); });
  }

  QObject* provided(const char* name) {
    return window_.engine()
        .qmlEngine()
        .rootContext()
        ->contextProperty(QString::fromLatin1(name))
        .value<QObject*>();
  }

  // The init stages, then the demo account typed into the sign-in page, then a selected node.
  bool signIn() {
    if (!waitForItem("homeLoginButton")) return fail("the home page with its sign-in button did not come");
    // Without an account the button offers the guest trial, whose sheet leads to the sign-in page.
    click("homeLoginButton");
    if (!waitForItem("guestSheetLogin")) return fail("the guest trial sheet did not open");
    click("guestSheetLogin");
    if (!waitForItem("accountField")) return fail("the sign-in page did not open");
    click("accountField");
    type(kDemoName);
    click("passwordField");
    type(kDemoPassword);
    click("loginButton");
    QObject* users = provided("userService");
    QObject* nodes = provided("nodeService");
    if (!users || !nodes) return fail("the root view provides no account or node service");
    if (!pumpUntil(
            [&] {
              return users->property("signedIn").toBool() && find("homeScreen") && !find("loginScreen");
            },
            10000))
      return fail("the sign-in did not lead back home");
    const std::shared_ptr<NodeService> service = providedNodeService();
    if (!service || !pumpUntil([&] { return !service->enabledNodes().isEmpty(); }, 10000))
      return fail("no node list came");
    if (!service->hasSelection()) {
      auto done = std::make_shared<bool>(false);
      spawn(selectFirstNode(service, done));
      if (!pumpUntil([&] { return *done && nodes->property("hasSelection").toBool(); }, 10000))
        return fail("no node was selected");
    }
    return pumpUntil([&] { return statusText() == kDisconnectedText; }, 5000) || fail("not disconnected");
  }

  // One tap from disconnected: total and waiting, in ms.
  std::optional<std::pair<double, double>> tapToConnected() {
    QQuickItem* button = find("connectButton");
    if (!button) return std::nullopt;
    const QPoint at = button->mapToScene(QPointF(button->width() / 2, button->height() / 2)).toPoint();
    const double tappedAt = nowMs();
    QTest::mouseClick(&window_, Qt::LeftButton, {}, at);
    if (!pumpUntil([&] { return statusText() == kConnectedText; }, 15000)) return std::nullopt;
    const double connectedAt = nowMs();
    const double waiting = waits().waitingWithin(tappedAt, connectedAt);
    // The side menu lists the top sites, so a connect opens their page: back home, untimed.
    if (waitForItem("topSitesBody", 2000)) {
      click("pageBackButton");
      // Until the page has slid out: over the button, it would take the next tap.
      if (!pumpUntil([&] { return !find("topSitesBody"); }, 5000) || !waitForItem("connectButton"))
        return std::nullopt;
    }
    // Off again, and settled, before the next tap.
    click("connectButton");
    if (!pumpUntil([&] { return statusText() == kDisconnectedText; }, 15000)) return std::nullopt;
    pumpUntil([] { return waits().outstanding == 0; }, 5000);
    return std::make_pair(connectedAt - tappedAt, waiting);
  }

 private:
  static bool fail(const char* what) {
    std::fprintf(stderr, "%s\n", what);
    return false;
  }

  QTemporaryDir dir_;
  host::MainWindow window_;
  // Its own thread, so that its work is not counted as the app's.
  std::unique_ptr<bench::StandInThread> standIn_;
};

App* running = nullptr;

void BM_ConnectTapToConnected(benchmark::State& state) {
  for (auto _ : state) {
    const auto tap = running->tapToConnected();
    if (!tap) {
      state.SkipWithError("the tap did not reach \"connected\" and back");
      return;
    }
    state.SetIterationTime(tap->first / 1000);
    state.counters["total_ms"] = tap->first;
    state.counters["helper_wait_ms"] = tap->second;
    state.counters["beyond_helper_ms"] = tap->first - tap->second;
  }
}
BENCHMARK(BM_ConnectTapToConnected)->UseManualTime()->Iterations(1)->Unit(benchmark::kMillisecond);

// A "Name: value kB" line of a /proc file of this process, in MiB.
double ownMiB(const char* file, const QByteArray& name) {
  QFile status(QStringLiteral("/proc/self/") + QLatin1String(file));
  if (!status.open(QIODevice::ReadOnly)) return 0;
  for (const QByteArray& line : status.readAll().split('\n'))
    if (line.startsWith(name)) return line.mid(name.size()).trimmed().split(' ').first().toDouble() / 1024;
  return 0;
}

void printMemory(const char* when, int cycles) {
  std::printf("%-6s %5d cycles: resident %6.1f MiB, private dirty %6.1f MiB\n", when, cycles,
              ownMiB("status", "VmRSS:"), ownMiB("smaps_rollup", "Private_Dirty:"));
  std::fflush(stdout);
}

// Connects and disconnects `cycles` times; false when one did not get there and back.
bool connectCycles(App& app, int cycles) {
  printMemory("before", 0);
  for (int i = 1; i <= cycles; ++i) {
    if (!app.tapToConnected()) {
      std::fprintf(stderr, "cycle %d did not reach \"connected\" and back\n", i);
      return false;
    }
    app.forgetRequests();
    if (i % 100 == 0 && i < cycles) printMemory("after", i);
  }
  printMemory("after", cycles);
  return true;
}

bool writeFile(const QString& path, const QByteArray& bytes) {
  QDir().mkpath(QFileInfo(path).absolutePath());
  QSaveFile file(path);
  return file.open(QIODevice::WriteOnly) && file.write(bytes) == bytes.size() && file.commit();
}

}  // namespace

int main(int argc, char** argv) {
  // Preferences, secure values and caches of this run only, with consent already given.
  QTemporaryDir home;
  for (const char* name : {"XDG_CONFIG_HOME", "XDG_DATA_HOME", "XDG_CACHE_HOME"})
    qputenv(name, (home.path() + "/" + name).toLocal8Bit());
  writeFile(home.path() + "/XDG_CONFIG_HOME/Morvaleq/preferences.json", R"({"privacyPolicyAgreed": true})");
  qputenv("MORVALEQ_HELPER_IDLE_EXIT_MS", "3000");
  if (qEnvironmentVariableIsEmpty("DISPLAY") && qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
    qputenv("QT_QPA_PLATFORM", "offscreen");
  int cycles = 1000;
  for (int i = 1; i < argc; ++i)
    if (QByteArray(argv[i]).startsWith("--cycles=")) cycles = std::max(0, QByteArray(argv[i]).mid(9).toInt());
  QGuiApplication application(argc, argv);
  QGuiApplication::setApplicationName(QStringLiteral("Morvaleq"));
  QGuiApplication::setOrganizationName(QStringLiteral("Morvaleq"));
  bundle::Bundle::setMainBundlePath(QStringLiteral(MORVALEQ_BUNDLE_DIR));
  benchmark::Initialize(&argc, argv);

  App app;
  running = &app;
  if (!app.start() || !app.signIn()) return 1;
  // A first tap warms the helper's connection and the connected page; it is not counted.
  if (!app.tapToConnected()) return 1;
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return connectCycles(app, cycles) ? 0 : 1;
}
