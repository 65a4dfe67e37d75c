// What the tunnel controller's tests share: a host end of the VPN channel that
// records every call and answers as the test says, a bundle layout with or
// without a core, node and user hooks, and running a task on virtual time.
#pragma once

#include <gtest/gtest.h>

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QHash>
#include <QList>
#include <QStringList>
#include <QTemporaryDir>
#include <QThreadPool>
#include <functional>
#include <memory>
#include <optional>

#include "lib/app/startup.h"
#include "lib/core/app_config.h"
#include "lib/core/app_values.h"
#include "lib/core/service_locator.h"
#include "lib/tunnel/tunnel_controller.h"
#include "lib/ui/root_navigator.h"
#include "platform/core/clock.h"
#include "platform/engine/method_channel.h"
#include "tests/support/app_environment.h"
#include "tests/support/core_layout.h"
#include "tests/support/fake_hooks.h"
#include "tests/support/wait.h"

namespace morvaleq::testing {

struct ChannelCallRecord {
  QString method;
  QVariant arguments;  // invalid when the call carried none
  qint64 atMs = 0;     // clock service
};

// The host's end of "com.morvaleq.app/vpn" in a test. Every method answers
// with no value unless the test gives it another answer.
class FakeVpnHost {
 public:
  using Answer = std::function<void(const engine::MethodCall&, const engine::MethodResultPtr&)>;

  explicit FakeVpnHost(engine::BinaryMessenger& messenger) : messenger_(messenger) {
    messenger_.setMethodCallHandler(
        QString::fromLatin1(kVpnChannelName),
        [this](const engine::MethodCall& call, engine::MethodResultPtr result) {
          calls << ChannelCallRecord{call.method, call.arguments, clockService().nowMs()};
          const auto answer = answers.constFind(call.method);
          if (answer != answers.constEnd())
            (*answer)(call, result);
          else
            result->success();
        });
  }
  ~FakeVpnHost() { messenger_.setMethodCallHandler(QString::fromLatin1(kVpnChannelName), nullptr); }

  void answerValue(const QString& method, const QVariant& value) {
    answers[method] = [value](const engine::MethodCall&, const engine::MethodResultPtr& result) {
      result->success(value);
    };
  }
  void answerError(const QString& method, const QString& code, const QString& message) {
    answers[method] = [code, message](const engine::MethodCall&, const engine::MethodResultPtr& result) {
      result->error(code, message);
    };
  }
  void answerNotImplemented(const QString& method) {
    answers[method] = [](const engine::MethodCall&, const engine::MethodResultPtr& result) {
      result->notImplemented();
    };
  }
  // The host as it is built: neither method exists there.
  void likeTheRealHost() {
    answerNotImplemented(QStringLiteral("get_status"));
    answerNotImplemented(QStringLiteral("tunnel_property"));
  }
  // "get_status" gives these answers in turn, then the last one for good.
  void statusSequence(QList<bool> answersInTurn) {
    auto remaining = std::make_shared<QList<bool>>(std::move(answersInTurn));
    answers[QStringLiteral("get_status")] = [remaining](const engine::MethodCall&,
                                                        const engine::MethodResultPtr& result) {
      const bool up = remaining->size() > 1 ? remaining->takeFirst() : remaining->value(0);
      result->success(up);
    };
  }

  QStringList methods() const {
    QStringList names;
    for (const auto& call : calls) names << call.method;
    return names;
  }
  QList<ChannelCallRecord> callsOf(const QString& method) const {
    QList<ChannelCallRecord> found;
    for (const auto& call : calls)
      if (call.method == method) found << call;
    return found;
  }
  // The argument map of every call of `method`, as texts.
  QList<ChannelArguments> argumentsOf(const QString& method) const {
    QList<ChannelArguments> found;
    for (const auto& call : callsOf(method)) {
      ChannelArguments map;
      const QVariantMap variants = call.arguments.toMap();
      for (auto it = variants.begin(); it != variants.end(); ++it)
        map.insert(it.key(), it.value().toString());
      found << map;
    }
    return found;
  }
  void clear() { calls.clear(); }

  QList<ChannelCallRecord> calls;
  QHash<QString, Answer> answers;

 private:
  engine::BinaryMessenger& messenger_;
};

// Hooks through which the controller reads the selected node and the user.
class SelectionHooks : public FakeTunnelHooks {
 public:
  std::optional<Node> selected;
  std::optional<User> user;
  std::optional<Node> selectedNode(const ScreenContext&) override { return selected; }
  std::optional<User> currentUser(const ScreenContext&) override { return user; }
};

inline Node makeNode(const QString& ip, const QString& port, const QString& host, bool ipv6 = false) {
  Node node;
  node.ip = ip;
  node.port = port;
  node.host = host;
  node.ipv6_enable = ipv6;
  return node;
}

// Before virtual time moves: every queued answer lands, and real time (up to
// 3 s as this build grants them, a loaded machine) passes while work on the
// pool's threads (a name lookup) or, when `waitingOnNetwork` holds, an
// exchange is on its way; an answer that lands may start the next one.
inline void landWorkInFlight(const std::function<bool()>& done,
                             const std::function<bool()>& waitingOnNetwork = {}) {
  QThreadPool* pool = QThreadPool::globalInstance();
  QElapsedTimer elapsed;
  elapsed.start();
  while (!done()) {
    drainUntilIdle();
    const bool inFlight = pool->activeThreadCount() > 0 || (waitingOnNetwork && waitingOnNetwork());
    if (!inFlight || done() || elapsed.elapsed() > realTimeMs(3000)) return;
    QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
  }
}

// Runs `task` to its end: the event loop runs until the task is done or waits
// for the clock, then virtual time moves on to the next due timer. Time moves
// only once the work on the pool's threads (a name lookup) is back and every
// queued answer has landed, so that a timer that is always due (a periodic
// retry) cannot overtake the task's own calls.
inline void runOnVirtualTime(VirtualClock& clock, QCoro::Task<void> task, int maxAdvances = 200) {
  auto state = std::make_shared<detail::WaitState<void>>();
  detail::capture<void>(std::move(task), state);
  for (int step = 0; step < maxAdvances && !state->done; ++step) {
    pumpUntil([&] { return state->done || clock.pendingTimers() > 0; }, 3000);
    landWorkInFlight([&] { return state->done; });
    if (state->done) break;
    const auto due = clock.nextDueInMs();
    if (!due) break;
    clock.advance(std::max<qint64>(*due, 0));
  }
  if (!state->done) throw WaitTimeout();
  if (state->error) std::rethrow_exception(state->error);
}

// Real time for the sockets, virtual time for the waits, until `done` holds
// or nothing is due any more. Loopback answers get `realMs` of real time
// before the clock moves, so that a request's time-out does not beat its reply;
// while `waitingOnNetwork` holds, up to 3 seconds more (a loaded machine).
inline bool settleOnVirtualTime(VirtualClock& clock, const std::function<bool()>& done, int maxAdvances = 400,
                                int realMs = 100, const std::function<bool()>& waitingOnNetwork = {}) {
  for (int step = 0; step < maxAdvances; ++step) {
    pumpUntil(done, realMs);
    landWorkInFlight(done, waitingOnNetwork);
    if (done()) return true;
    const auto due = clock.nextDueInMs();
    if (!due) return done();
    clock.advance(std::max<qint64>(*due, 0));
  }
  return done();
}

// A started app whose VPN channel ends at a FakeVpnHost, on virtual time.
class TunnelTest : public ::testing::Test {
 public:
  explicit TunnelTest(CoreKind kind = CoreKind::Missing) : layout(kind) {
    resetAppConfig();
    setTunnelHooks(hooks);
  }
  ~TunnelTest() override {
    rootNavigatorKey().setCurrentContext(nullptr);
    setTunnelHooks(nullptr);
    resetAppConfig();
  }

  // Registers the services and fixes the device context, as start-up does.
  void startServices() {
    app.setUpServices();
    waitTask(buildAppContext());
  }
  void attachRootContext() { rootNavigatorKey().setCurrentContext(std::make_shared<ScreenContext>()); }

  TunnelController& tunnel() { return *serviceLocator().get<TunnelController>(); }
  void run(QCoro::Task<void> task) { runOnVirtualTime(*clock, std::move(task)); }

  ScopedVirtualClock clock;
  AppEnvironment app;
  CoreLayout layout;
  FakeVpnHost host{app.engine().messenger()};
  std::shared_ptr<SelectionHooks> hooks = std::make_shared<SelectionHooks>();
};

}  // namespace morvaleq::testing
