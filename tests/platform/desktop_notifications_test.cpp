// Desktop notifications against a notification service of the suite's own on
// a private session bus: what reaches it and when, the tap that comes back,
// the schedule file across restarts, and a desktop without the service.
#include "platform/plugins/desktop_notifications.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonObject>
#include <QTemporaryDir>

#include "platform/core/clock.h"
#include "tests/support/file_bytes.h"
#include "tests/support/platform_log_capture.h"
#include "tests/support/private_session_bus.h"
#include "tests/support/wait.h"

using namespace morvaleq;
using namespace morvaleq::plugins;
using namespace morvaleq::testing;

namespace {

constexpr qint64 kSecondMs = 1000;

// Joins a virtual clock, a schedule file in a temporary folder and a private bus that records the
// calls made to it. The clock is declared first and therefore goes last, after the bus and the
// folder. Clients are locals of the tests and end before the fixture, which their tap callback
// refers to.
class DesktopNotificationsTest : public ::testing::Test {
 protected:
  void SetUp() override { startBus(); }

  // A test may call this again for a bus with other options; the new one then replaces the one
  // from SetUp. The assertion leaves only this function, not the calling test.
  void startBus(PrivateSessionBus::Options options = {}) {
    bus = std::make_unique<PrivateSessionBus>(options);
    ASSERT_TRUE(bus->start()) << bus->error().toStdString();
  }
  QString scheduleFile() const { return folder.filePath("notifications.json"); }
  // A fresh start of the app: a new client over the same schedule file.
  std::shared_ptr<DesktopNotifications> start() {
    auto client = std::make_shared<DesktopNotifications>(scheduleFile(), bus->connection());
    const std::optional<bool> ready =
        waitTask(client->initialize(NotificationSettings(), [this](const auto& tap) { taps << tap; }));
    EXPECT_EQ(ready, true);
    return client;
  }
  // Counts from the virtual clock, so a due time is met by advancing the clock by the same amount.
  QDateTime in(qint64 ms) { return QDateTime::fromMSecsSinceEpoch(clock->nowMs() + ms); }
  void schedule(DesktopNotifications& client, qint64 id, qint64 inMs, QString title = "Title") {
    waitTask(client.zonedSchedule(id, title, QStringLiteral("Body"), in(inMs), QStringLiteral("#faq")));
  }
  QList<QJsonObject> notifyCalls() {
    QList<QJsonObject> found;
    // The recorder also holds other calls, such as CloseNotification, so Notify is picked out.
    for (const QJsonValue& call : bus->notificationCalls())
      if (call["method"] == "Notify") found << call.toObject();
    return found;
  }
  // Virtual time moves and the bus answers in real time. What the client
  // sent on its connection is recorded before the recorder's answer.
  QList<QJsonObject> advanceAndCollect(qint64 ms, int expected) {
    clock->advance(ms);
    VirtualClock::drainEvents();
    QList<QJsonObject> calls;
    // `expected` counts the Notify calls since the bus started, not the new ones. With 0 the
    // condition holds at once and what has arrived so far is returned. If the wait runs out, the
    // shorter list is returned and the caller's check on its size fails.
    pumpUntil([&] { return (calls = notifyCalls()).size() >= expected; }, 3000);
    return calls;
  }

  ScopedVirtualClock clock;
  QTemporaryDir folder;
  std::unique_ptr<PrivateSessionBus> bus;
  QList<NotificationResponse> taps;
};

}  // namespace

TEST_F(DesktopNotificationsTest, ADueNotificationReachesTheServiceAndItsTapComesBack) {
  auto client = start();
  schedule(*client, 7, 35 * kSecondMs, "Weekend offer");
  // 34 of the 35 seconds pass here, and the last one in the next step, which pins the time to the
  // second.
  EXPECT_TRUE(advanceAndCollect(34 * kSecondMs, 0).isEmpty()) << "not before its time";

  const QList<QJsonObject> calls = advanceAndCollect(kSecondMs, 1);
  ASSERT_EQ(calls.size(), 1);
  const QJsonObject& notify = calls[0];
  EXPECT_EQ(notify["app_name"], "Morvaleq");
  EXPECT_EQ(notify["summary"], "Weekend offer");
  EXPECT_EQ(notify["body"], "Body");
  // Actions come in pairs of key and label; the key "default" is what a tap sends back.
  EXPECT_EQ(notify["actions"].toArray(), (QJsonArray{"default", "Weekend offer"}));
  EXPECT_EQ(notify["hints"].toObject()["desktop-entry"], "morvaleq");
  EXPECT_TRUE(client->pending().isEmpty());

  // A signal from anyone but the service counts for nothing.
  QDBusConnection forger = QDBusConnection::connectToBus(bus->address(), "forger");
  // Path, interface, signal name and id are those of a real tap, so only the sender can give it
  // away.
  QDBusMessage forged = QDBusMessage::createSignal(kNotificationPath, kNotificationService, "ActionInvoked");
  forged << uint(notify["id"].toInteger()) << QStringLiteral("default");
  forger.send(forged);
  // Waits for an answer on the same connection. The bus takes messages in order, so the forged
  // signal has been passed on by the time this returns.
  forger.call(QDBusMessage::createMethodCall("org.freedesktop.DBus", "/org/freedesktop/DBus",
                                             "org.freedesktop.DBus", "GetId"));
  QDBusConnection::disconnectFromBus("forger");
  // Sent ahead of the real tap: if it counted, it would be in the list first and the size below
  // would be 2.
  bus->invokeAction(uint(notify["id"].toInteger()), "other-action");
  bus->invokeAction(uint(notify["id"].toInteger()), "default");
  ASSERT_TRUE(pumpUntil([&] { return !taps.isEmpty(); }, 3000));
  // Gives a tap too many the chance to arrive before the count is checked.
  VirtualClock::drainEvents();
  ASSERT_EQ(taps.size(), 1);
  EXPECT_EQ(taps[0].id, 7);
  EXPECT_EQ(taps[0].payload, "#faq");
  EXPECT_EQ(taps[0].actionId, "default");
}

TEST_F(DesktopNotificationsTest, ABodyIsShownAsWrittenWhereTheServiceReadsMarkup) {
  // Replaces the plain bus from SetUp before a client exists, so the client finds only the service
  // that reads markup.
  startBus({.markup = true});
  auto client = start();
  waitTask(client->zonedSchedule(1, std::nullopt, QStringLiteral("<b>50%</b> & more"), in(kSecondMs), ""));
  const QList<QJsonObject> calls = advanceAndCollect(kSecondMs, 1);
  ASSERT_EQ(calls.size(), 1);
  EXPECT_EQ(calls[0]["body"], "&lt;b&gt;50%&lt;/b&gt; &amp; more");
  // The notification was scheduled without a title, which goes out as an empty summary.
  EXPECT_EQ(calls[0]["summary"], "");
}

TEST_F(DesktopNotificationsTest, TheScheduleOutlivesTheAppAndWhatFellDueMeanwhileShowsOnce) {
  {
    auto first = start();
    // Due at 60 s, 3600 s and 90 s once id 3 has replaced its first entry, with id 4 cancelled.
    // After the 120 s below, two are overdue and one is still ahead.
    schedule(*first, 1, 60 * kSecondMs, "Overdue");
    schedule(*first, 2, 3600 * kSecondMs, "Later");
    schedule(*first, 3, 30 * kSecondMs, "Replaced");
    schedule(*first, 3, 90 * kSecondMs, "Replacing");
    schedule(*first, 4, 45 * kSecondMs, "Cancelled");
    waitTask(first->cancel(4));
  }
  // No client is alive at this point, so nothing may reach the service until the next start.
  clock->advance(120 * kSecondMs);  // the app is closed meanwhile
  EXPECT_TRUE(notifyCalls().isEmpty());

  auto second = start();
  QList<QJsonObject> calls;
  ASSERT_TRUE(pumpUntil([&] { return (calls = notifyCalls()).size() >= 2; }, 3000));
  ASSERT_EQ(calls.size(), 2);
  // What was missed is shown in the order in which it fell due, 60 s before 90 s.
  EXPECT_EQ(calls[0]["summary"], "Overdue");
  EXPECT_EQ(calls[1]["summary"], "Replacing");
  ASSERT_EQ(second->pending().size(), 1);
  EXPECT_EQ(second->pending()[0].title, "Later");

  // Shown once: the next start finds only what is still ahead.
  second.reset();
  auto third = start();
  VirtualClock::drainEvents();
  EXPECT_EQ(notifyCalls().size(), 2);
  // The clock goes from 120 s to 3720 s, past the 3600 s of the last entry; the 3 includes the two
  // shown before.
  EXPECT_EQ(advanceAndCollect(3600 * kSecondMs, 3).size(), 3);
}

TEST_F(DesktopNotificationsTest, ATimeFarAheadIsMetAndCancellingTakesAShownOneOff) {
  auto client = start();
  // 40 days are 3,456,000,000 ms, more than a signed 32-bit count of milliseconds can hold, which
  // ends at 2,147,483,647 or about 24.8 days. A timer limited to that range could not cover the
  // wait in one go.
  schedule(*client, 5, 40LL * 24 * 3600 * kSecondMs, "In forty days");
  EXPECT_TRUE(advanceAndCollect(40LL * 24 * 3600 * kSecondMs - kSecondMs, 0).isEmpty());
  const QList<QJsonObject> calls = advanceAndCollect(kSecondMs, 1);
  ASSERT_EQ(calls.size(), 1);

  // The notification is no longer pending, so cancelling has to ask the service to take it off the
  // screen.
  waitTask(client->cancel(5));
  QJsonArray all;
  ASSERT_TRUE(pumpUntil(
      [&] {
        all = bus->notificationCalls();
        return !all.isEmpty() && all.last()["method"] == "CloseNotification";
      },
      3000));
  // The service knows the notification by the id it gave out itself, not by the client's 5.
  EXPECT_EQ(all.last()["id"], calls[0]["id"]);
}

TEST_F(DesktopNotificationsTest, WhatTheClientCannotTakeIsRefused) {
  auto client = start();
  // 2147483648 is one past the largest signed 32-bit number, and the id in the next check is one
  // below the smallest.
  EXPECT_THROW(waitTask(client->zonedSchedule(qint64(1) << 31, "t", "b", in(kSecondMs), "")),
               NotificationRefused);
  EXPECT_THROW(waitTask(client->zonedSchedule(-(qint64(1) << 31) - 1, "t", "b", in(kSecondMs), "")),
               NotificationRefused);
  // A due time equal to now is refused too; it has to lie ahead.
  EXPECT_THROW(waitTask(client->zonedSchedule(1, "t", "b", in(0), "")), NotificationRefused);
  EXPECT_THROW(waitTask(client->zonedSchedule(1, "t", "b", QDateTime(), "")), NotificationRefused);
  EXPECT_TRUE(client->pending().isEmpty());
  // Neither starting nor a refused call may leave a schedule file behind.
  EXPECT_FALSE(QFile::exists(scheduleFile()));
}

TEST_F(DesktopNotificationsTest, AnUnreadableScheduleIsSetAsideAndANewOneStarts) {
  // The first text breaks off in the middle; the second has its brackets balanced but nests
  // 100,000 deep.
  const QByteArray texts[] = {
      "{\"pending\": [{\"id\": 1, \"due\": ",
      "{\"pending\": [{\"id\": 1, \"due\": 5, \"x\": " + QByteArray(100'000, '[') + QByteArray(100'000, ']') +
          "}]}",
  };
  // Both rounds use one bus, whose record keeps growing, so the second round expects two calls in
  // all.
  int shown = 0;
  for (const QByteArray& text : texts) {
    SCOPED_TRACE(text.left(40).toStdString());
    QFile broken(scheduleFile());
    // Truncate replaces the schedule that the client of the round before left under this name.
    ASSERT_TRUE(broken.open(QIODevice::WriteOnly | QIODevice::Truncate));
    broken.write(text);
    broken.close();
    PlatformLogCapture log;
    auto client = start();
    EXPECT_TRUE(client->pending().isEmpty());
    const QStringList setAside = QDir(folder.path()).entryList({"notifications.json.unreadable-*"});
    ASSERT_EQ(setAside.size(), 1);
    // The old bytes must survive unchanged under the new name.
    EXPECT_EQ(fileBytes(folder.filePath(setAside.front())), text);
    // Removed so that the next round again finds exactly one file set aside.
    QFile::remove(folder.filePath(setAside.front()));
    schedule(*client, 1, kSecondMs);
    EXPECT_EQ(advanceAndCollect(kSecondMs, ++shown).size(), shown);
  }
}

TEST(DesktopNotificationsWithoutService, SaysSoOnceAndTheAppGoesOn) {
  ScopedVirtualClock clock;
  QTemporaryDir folder;
  for (const bool daemon : {true, false}) {
    PlatformLogCapture log;
    // A bus without the service, and no bus at all.
    PrivateSessionBus bus({.notifications = false});
    if (daemon) {
      ASSERT_TRUE(bus.start()) << bus.error().toStdString();
    }
    // The second round never starts the bus and connects to a socket path in the empty folder,
    // which gives a connection that is not open.
    const QDBusConnection connection =
        daemon ? bus.connection()
               : QDBusConnection::connectToBus(QStringLiteral("unix:path=") + folder.filePath("no-bus"),
                                               "no-bus");
    DesktopNotifications client(folder.filePath("notifications.json"), connection);
    // Starting succeeds and permission is reported as given in both rounds, so callers need no
    // special case for a desktop without the service.
    EXPECT_EQ(waitTask(client.initialize(NotificationSettings(), {})), true);
    EXPECT_EQ(waitTask(client.permissionsEnabled()), true);
    waitTask(client.zonedSchedule(1, "t", "b", QDateTime::fromMSecsSinceEpoch(clock->nowMs() + 1000), ""));
    clock->advance(1000);
    // A due notification leaves the schedule even though nobody could show it; otherwise it would
    // stay pending for good.
    ASSERT_TRUE(pumpUntil([&] { return client.pending().isEmpty(); }, 3000));
    // Lets late work finish, so that a second log line would be there to be counted.
    VirtualClock::drainEvents();
    EXPECT_EQ(log.linesWith({"No desktop notification service"}).size(), 1) << "daemon: " << daemon;
  }
  // Qt keeps a named connection until it is dropped by name, even when it never opened.
  QDBusConnection::disconnectFromBus("no-bus");
}
