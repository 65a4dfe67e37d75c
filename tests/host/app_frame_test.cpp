// The application frame: the application outlives its windows, and a second
// launch of Morvaleq reopens the running one or hands it a link.
#include <gtest/gtest.h>

#include <QGuiApplication>
#include <QLocalSocket>
#include <QProcess>
#include <QQuickWindow>

#include "host/app_delegate.h"
#include "host/instance_channel.h"
#include "platform/plugins/app_links.h"
#include "tests/support/wait.h"

using namespace morvaleq;
using namespace morvaleq::host;
using morvaleq::testing::pumpUntil;

namespace {

// Runs the bundle's Morvaleq with `arguments` while this test's event loop
// serves as the running instance; gives its exit code.
int secondLaunch(const QStringList& arguments) {
  QProcess second;
  second.setProcessChannelMode(QProcess::ForwardedChannels);
  second.start(QStringLiteral(MORVALEQ_BUNDLE_DIR "/Contents/MacOS/Morvaleq"), arguments);
  if (!second.waitForStarted(5000)) return -1;
  const bool ended = pumpUntil([&] { return second.state() == QProcess::NotRunning; }, 15000);
  if (!ended) {
    second.kill();
    second.waitForFinished(2000);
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
  ASSERT_TRUE(channel.listen());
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

TEST(AppFrame, TheInstanceChannelRefusesALineThatIsNoRequest) {
  InstanceChannel channel;
  ASSERT_TRUE(channel.listen());
  QStringList links;
  int reopens = 0;
  QObject::connect(&channel, &InstanceChannel::linkReceived, [&links](const QString& link) { links << link; });
  QObject::connect(&channel, &InstanceChannel::reopenRequested, [&reopens] { ++reopens; });

  // Deep enough to overflow a recursive reader, still inside the line cap.
  const QByteArray deep = "{\"link\":" + QByteArray(30'000, '[') + QByteArray(30'000, ']') + "}";
  struct Case {
    const char* name;
    QByteArray line;
    QByteArray answer;
    QStringList links;
    int reopens = 0;
  };
  const std::vector<Case> cases{
      {"a link", R"({"link":"morvaleq://open/nodes"})", "ok", {"morvaleq://open/nodes"}},
      {"a reopen", R"({"reopen":true})", "ok", {}, 1},
      {"malformed", R"({"link":)", "error", {}},
      {"not an object", R"(["morvaleq://open/nodes"])", "error", {}},
      {"a link that is no text", R"({"link":7})", "error", {}},
      {"an empty link", R"({"link":""})", "error", {}},
      {"neither", R"({"reopen":false})", "error", {}},
      {"nested far too deep", deep, "error", {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    links.clear();
    reopens = 0;
    QLocalSocket socket;
    socket.connectToServer(InstanceChannel::socketPath());
    ASSERT_TRUE(pumpUntil([&] { return socket.state() == QLocalSocket::ConnectedState; }, 5000));
    socket.write(c.line + '\n');
    ASSERT_TRUE(pumpUntil([&] { return socket.canReadLine(); }, 5000));
    // The channel answers, then announces, in one go.
    EXPECT_EQ(socket.readLine().trimmed(), c.answer);
    EXPECT_EQ(links, c.links);
    EXPECT_EQ(reopens, c.reopens);
  }
}
