// The application frame: the application outlives its windows, and a second
// launch of Morvaleq reopens the running one or hands it a link.
#include <gtest/gtest.h>
#include <unistd.h>

#include <QFileInfo>
#include <QGuiApplication>
#include <QKeyEvent>
#include <QLocalServer>
#include <QLocalSocket>
#include <QProcess>
#include <QQuickWindow>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTimer>
#include <algorithm>
#include <memory>
#include <vector>

#include "host/app_delegate.h"
#include "host/instance_channel.h"
#include "host/main_window.h"
#include "platform/core/bounded_json.h"
#include "platform/core/clock.h"
#include "platform/plugins/app_links.h"
#include "platform/xpc/unix_socket.h"
#include "tests/support/wait.h"

using namespace morvaleq;
using namespace morvaleq::host;
using morvaleq::testing::pumpUntil;
using morvaleq::testing::realTimeMs;

namespace {

// Runs the bundle's Morvaleq with `arguments` while this test's event loop
// serves as the running instance; gives its exit code.
int secondLaunch(const QStringList& arguments) {
  QProcess second;
  second.setProcessChannelMode(QProcess::ForwardedChannels);
  second.start(QStringLiteral(MORVALEQ_BUNDLE_DIR "/Contents/MacOS/Morvaleq"), arguments);
  if (!second.waitForStarted(realTimeMs(5000))) return -1;
  const bool ended = pumpUntil([&] { return second.state() == QProcess::NotRunning; }, 15000);
  if (!ended) {
    second.kill();
    second.waitForFinished(realTimeMs(2000));
    return -2;
  }
  return second.exitStatus() == QProcess::NormalExit ? second.exitCode() : -3;
}

}  // namespace

TEST(AppFrame, TheApplicationOutlivesItsLastWindow) {
  AppDelegate delegate;
  EXPECT_FALSE(delegate.applicationShouldTerminateAfterLastWindowClosed());
  EXPECT_FALSE(QGuiApplication::quitOnLastWindowClosed());
}

TEST(AppFrame, ASecondLaunchReopensTheWindowsOrHandsOverItsLink) {
  AppDelegate delegate;
  InstanceChannel channel;
  ASSERT_EQ(channel.listen(), InstanceChannel::ListenOutcome::Listening);
  delegate.attach(channel);
  QQuickWindow window;
  ASSERT_FALSE(window.isVisible());
  ASSERT_FALSE(applicationHasVisibleWindows());

  QStringList links;
  auto appLinks = plugins::AppLinksPlugin::shared();
  QObject::connect(appLinks.get(), &plugins::AppLinksPlugin::linkReceived, &window,
                   [&links](const QString& link) { links << link; });

  EXPECT_EQ(secondLaunch({}), 0);
  EXPECT_TRUE(window.isVisible());
  EXPECT_TRUE(links.isEmpty());

  const QString link = QStringLiteral("https://www.morvaleq.example/open?route=store&plan=12");
  EXPECT_EQ(secondLaunch({link}), 0);
  EXPECT_EQ(links, QStringList{link});
  EXPECT_EQ(appLinks->initialLink(), link);

  // While a window is visible a reopen changes nothing, and still answers yes.
  EXPECT_TRUE(delegate.applicationShouldHandleReopen(true));
  EXPECT_TRUE(window.isVisible());
}

TEST(AppFrame, AnActivityWithoutALinkIsIgnored) {
  AppDelegate delegate;
  QStringList links;
  QObject::connect(plugins::AppLinksPlugin::shared().get(), &plugins::AppLinksPlugin::linkReceived, &delegate,
                   [&links](const QString& link) { links << link; });
  EXPECT_FALSE(delegate.continueUserActivity(
      {QString::fromLatin1(plugins::kUserActivityTypeBrowsingWeb), std::nullopt}));
  EXPECT_FALSE(
      delegate.continueUserActivity({QStringLiteral("com.example.handoff"), QUrl("https://a.example/open")}));
  EXPECT_TRUE(links.isEmpty());
  EXPECT_FALSE(delegate.continueUserActivity(
      {QString::fromLatin1(plugins::kUserActivityTypeBrowsingWeb), QUrl("https://a.example/open?x=1")}));
  EXPECT_EQ(links, QStringList{"https://a.example/open?x=1"});
}

TEST(AppFrame, TheLinkOfALaunchIsTheFirstArgumentWithAScheme) {
  EXPECT_FALSE(launchRequestFromArguments({"Morvaleq"}).link);
  EXPECT_FALSE(launchRequestFromArguments({"Morvaleq", "-platform", "offscreen"}).link);
  EXPECT_EQ(launchRequestFromArguments({"Morvaleq", "--x", "morvaleq://open?a=b", "https://b.example"}).link,
            "morvaleq://open?a=b");
}

namespace {

// Starts a hand-over to `path` on virtual time and gives its outcome once
// `advanceMs` has passed (or earlier, when it ends earlier).
std::optional<ForwardOutcome> forwardOnVirtualTime(VirtualClock& clock, const QString& path, qint64 advanceMs,
                                                   const LaunchRequest& request = {}) {
  LaunchForwarder forwarder;
  std::optional<ForwardOutcome> outcome;
  QObject::connect(&forwarder, &LaunchForwarder::finished, [&](ForwardOutcome value) { outcome = value; });
  forwarder.start(request, kSecondLaunchDeadlineMs, path);
  pumpUntil([&] { return outcome.has_value(); }, 200);
  if (!outcome && advanceMs > 0) {
    clock.advance(advanceMs);
    VirtualClock::drainEvents();
  }
  return outcome;
}

}  // namespace

// A running instance that is slow keeps its socket: the second launch waits
// its deadline and then ends; it never takes the socket over.
TEST(AppFrame, ABusyInstanceKeepsItsSocketAndTheSecondLaunchGivesUpAtItsDeadline) {
  ScopedVirtualClock clock;
  QTemporaryDir dir;
  const QString path = dir.filePath("instance");
  QLocalServer busy;  // accepts, never answers
  ASSERT_TRUE(busy.listen(path));

  EXPECT_EQ(forwardOnVirtualTime(*clock, path, kSecondLaunchDeadlineMs - 1000), std::nullopt);
  EXPECT_EQ(forwardOnVirtualTime(*clock, path, kSecondLaunchDeadlineMs + 1000), ForwardOutcome::NotAnswering);

  InstanceChannel second(path);
  EXPECT_EQ(second.listen(), InstanceChannel::ListenOutcome::HeldByRunningInstance);
  EXPECT_TRUE(QFileInfo(path).exists());
  QLocalSocket still;
  still.connectToServer(path);
  EXPECT_TRUE(still.waitForConnected(realTimeMs(1000)));
}

// Only a socket file that refuses connections (its instance is gone) is replaced.
TEST(AppFrame, TheSocketOfAnInstanceThatEndedIsReplaced) {
  ScopedVirtualClock clock;
  QTemporaryDir dir;
  const QString path = dir.filePath("instance");
  std::string error;
  const int stale = xpc::listenUnixSocket(QFile::encodeName(path).toStdString(), &error);
  ASSERT_GE(stale, 0) << error;
  ::close(stale);  // the file stays, nobody listens
  ASSERT_TRUE(QFileInfo(path).exists());

  EXPECT_EQ(forwardOnVirtualTime(*clock, path, 0), ForwardOutcome::NoInstance);
  EXPECT_EQ(forwardOnVirtualTime(*clock, dir.filePath("absent"), 0), ForwardOutcome::NoInstance);
  InstanceChannel channel(path);
  ASSERT_EQ(channel.listen(), InstanceChannel::ListenOutcome::Listening);
  int reopened = 0;
  QObject::connect(&channel, &InstanceChannel::reopenRequested, [&] { ++reopened; });
  EXPECT_EQ(forwardOnVirtualTime(*clock, path, 1000), ForwardOutcome::Delivered);
  EXPECT_EQ(reopened, 1);
}

// The channel says "ok" only to a request it understood.
TEST(AppFrame, TheChannelAnswersAnErrorToAMessageItCannotRead) {
  QTemporaryDir dir;
  const QString path = dir.filePath("instance");
  InstanceChannel channel(path);
  ASSERT_EQ(channel.listen(), InstanceChannel::ListenOutcome::Listening);
  QStringList links;
  int reopened = 0;
  QObject::connect(&channel, &InstanceChannel::linkReceived, [&](const QString& link) { links << link; });
  QObject::connect(&channel, &InstanceChannel::reopenRequested, [&] { ++reopened; });

  struct Case {
    QByteArray line;
    QByteArray answer;
  };
  // Deep enough to overflow a recursive reader, still inside the line cap.
  const QByteArray deep = "{\"link\":" + QByteArray(30'000, '[') + QByteArray(30'000, ']') + "}\n";
  // A request for `link` with a field beside it that makes the line nest `depth` levels.
  const auto nesting = [](const char* link, int depth) {
    return "{\"link\":\"" + QByteArray(link) + "\",\"x\":" + QByteArray(depth - 1, '[') +
           QByteArray(depth - 1, ']') + "}\n";
  };
  for (const Case& c :
       {Case{"not json\n", "error"}, Case{"[1,2]\n", "error"}, Case{"{\"x\":1}\n", "error"},
        Case{"{\"link\":\"\"}\n", "error"}, Case{"{\"link\":7}\n", "error"},
        Case{"{\"reopen\":\"yes\"}\n", "error"}, Case{"{\"reopen\":false}\n", "error"}, Case{deep, "error"},
        Case{nesting("morvaleq://open/faq", kMaxJsonNesting + 1), "error"},
        Case{nesting("morvaleq://open/store", kMaxJsonNesting), "ok"},
        Case{"{\"link\":\"morvaleq://open/nodes\"}\n", "ok"}, Case{"{\"reopen\":true}\n", "ok"}}) {
    SCOPED_TRACE(c.line.left(40).toStdString());
    QLocalSocket client;
    client.connectToServer(path);
    ASSERT_TRUE(pumpUntil([&] { return client.state() == QLocalSocket::ConnectedState; }));
    client.write(c.line);
    ASSERT_TRUE(pumpUntil([&] { return client.canReadLine(); }));
    EXPECT_EQ(client.readLine().trimmed(), c.answer);
  }
  EXPECT_EQ(links, (QStringList{"morvaleq://open/store", "morvaleq://open/nodes"}));
  EXPECT_EQ(reopened, 1);
}

// A connection that does not send its message in time is closed, and no more
// than a few are held at once: idle connections never pile up, and once they
// are gone a later launch is served again.
TEST(AppFrame, IdleConnectionsAreClosedAtTheirDeadlineAndCappedMeanwhile) {
  ScopedVirtualClock clock;
  QTemporaryDir dir;
  const QString path = dir.filePath("instance");
  InstanceChannel channel(path);
  ASSERT_EQ(channel.listen(), InstanceChannel::ListenOutcome::Listening);
  int reopened = 0;
  QObject::connect(&channel, &InstanceChannel::reopenRequested, [&] { ++reopened; });

  std::vector<std::unique_ptr<QLocalSocket>> idle;
  const auto closed = [&idle] {
    return std::count_if(idle.begin(), idle.end(), [](const auto& socket) {
      return socket->state() == QLocalSocket::UnconnectedState;
    });
  };
  for (int i = 0; i < kMaxLaunchConnections + 3; ++i) {
    idle.push_back(std::make_unique<QLocalSocket>());
    idle.back()->connectToServer(path);
    ASSERT_TRUE(pumpUntil([&] { return idle.back()->state() != QLocalSocket::ConnectingState; }));
    if (i == 0) idle.back()->write("{\"reopen\":");  // half a message
  }
  // Those past the cap are closed at once, the others wait for their deadline.
  ASSERT_TRUE(pumpUntil([&] { return closed() == 3; }));
  clock->advance(kLaunchMessageDeadlineMs - 1);
  VirtualClock::drainEvents();
  EXPECT_FALSE(pumpUntil([&] { return closed() > 3; }, 100));
  clock->advance(1);
  VirtualClock::drainEvents();
  EXPECT_TRUE(pumpUntil([&] { return closed() == qsizetype(idle.size()); }));

  EXPECT_EQ(forwardOnVirtualTime(*clock, path, 1000), ForwardOutcome::Delivered);
  EXPECT_EQ(reopened, 1);
}

// Quit from the window ends the application, on whatever page it is.
TEST(AppFrame, CtrlQInTheWindowQuitsTheApplication) {
  MainWindow window;
  QSignalSpy asked(&window, &MainWindow::quitRequested);
  QKeyEvent other(QEvent::KeyPress, Qt::Key_W, Qt::ControlModifier);
  QCoreApplication::sendEvent(&window, &other);
  EXPECT_EQ(asked.count(), 0);

  QTimer::singleShot(0, &window, [&window] {
    QKeyEvent quit(QEvent::KeyPress, Qt::Key_Q, Qt::ControlModifier);
    QCoreApplication::sendEvent(&window, &quit);
  });
  QTimer guard;  // ends the loop only if the key did nothing; gone with the test
  guard.setSingleShot(true);
  QObject::connect(&guard, &QTimer::timeout, [] { QCoreApplication::exit(2); });
  guard.start(realTimeMs(5000));
  EXPECT_EQ(QCoreApplication::exec(), 0);
  EXPECT_EQ(asked.count(), 1);
}
