// The tray plug-in as the desktop sees it: the plug-in runs in a program of
// its own on a display and a session bus of the test's own, where a watcher
// of the suite stands in for the desktop's tray. The test reads the item and
// its menu from the bus and clicks them there, as a tray host would.
#include <unistd.h>

#include <gtest/gtest.h>

#include <QDBusArgument>
#include <QDBusMessage>
#include <QDBusObjectPath>
#include <QDBusReply>
#include <QDBusVariant>
#include <QDeadlineTimer>
#include <QProcess>
#include <QStandardPaths>
#include <csignal>

#include "tests/support/private_session_bus.h"
#include "tests/support/wait.h"

using namespace morvaleq::testing;

namespace {

constexpr int kDeadlineMs = 10000;
const QString kItemInterface = QStringLiteral("org.kde.StatusNotifierItem");
const QString kMenuInterface = QStringLiteral("com.canonical.dbusmenu");

// The tray program under a display server of its own (xvfb-run), on `bus`.
class TrayApp {
 public:
  // Closing the program's input asks it to end by itself. If it is still there after the deadline,
  // the whole process group is killed and the process waited for again, so that no display server
  // or tray program outlives the test.
  ~TrayApp() {
    if (process_.state() == QProcess::NotRunning) return;
    process_.closeWriteChannel();  // the program ends with its input
    if (!process_.waitForFinished(realTimeMs(kDeadlineMs))) {
      // A negative pid addresses a process group. The setsid() in start() made the runner the
      // leader of its own group, so this signal reaches the children in that group too and not the
      // test itself.
      if (process_.processId() > 0) ::kill(pid_t(-process_.processId()), SIGKILL);
      process_.waitForFinished(realTimeMs(kDeadlineMs));
    }
  }

  // Returns an empty string on success and otherwise the reason. Success means that the runner was
  // started, not that the display or the tray program is up; a test learns that from saw().
  QString start(const PrivateSessionBus& bus) {
    const QString runner = QStandardPaths::findExecutable(QStringLiteral("xvfb-run"));
    if (runner.isEmpty()) return QStringLiteral("xvfb-run is not installed (Debian package xvfb)");
    QProcessEnvironment environment = bus.environment();
    environment.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("xcb"));
    // xvfb-run sets DISPLAY for its command. With both variables gone, the program cannot end up
    // on the desktop of whoever runs the tests.
    environment.remove(QStringLiteral("DISPLAY"));
    environment.remove(QStringLiteral("WAYLAND_DISPLAY"));
    process_.setProcessEnvironment(environment);
    // Runs in the child between fork and exec, where little more than plain system calls is
    // allowed.
    process_.setChildProcessModifier([] { ::setsid(); });
    // Tests run side by side: each looks for a free display from a number of its own.
    const QString firstDisplay = QString::number(300 + ::getpid() % 500);
    // With -a the runner looks for a free number from the one after -n upwards. Process 1234
    // starts at 300 + 234 = 534, and the start lies between 300 and 799.
    process_.start(runner, {QStringLiteral("-a"), QStringLiteral("-n"), firstDisplay, QStringLiteral("-s"),
                            QStringLiteral("-nolisten tcp -screen 0 640x480x24"),
                            QStringLiteral(MORVALEQ_TEST_TRAY_APP)});
    if (!process_.waitForStarted(realTimeMs(kDeadlineMs))) return QStringLiteral("xvfb-run did not start");
    return QString();
  }

  // Whether the program has printed `line` `times` times, within the deadline.
  bool saw(const QString& line, int times = 1, int deadlineMs = kDeadlineMs) {
    // Lines read by earlier calls stay in lines_ and count here too. A test that waits for a
    // second equal line must therefore ask for `times` = 2, or the first one satisfies it at once.
    const QDeadlineTimer deadline(realTimeMs(deadlineMs));
    while (true) {
      while (process_.canReadLine()) lines_ << QString::fromUtf8(process_.readLine()).trimmed();
      if (lines_.count(line) >= times) return true;
      // Checked after the buffered lines were taken, so the last words of a program that has
      // already ended are still found.
      if (deadline.hasExpired() || process_.state() == QProcess::NotRunning) return false;
      // The wait is never below 1 ms, because the deadline may run out between the check above and
      // this call, and a negative wait would have no end.
      process_.waitForReadyRead(int(std::max<qint64>(deadline.remainingTime(), 1)));
    }
  }
  void send(const QByteArray& line) { process_.write(line + '\n'); }
  // Reading the error output also empties it, so a second call gives the lines again but not the
  // same errors.
  QString output() { return lines_.join(QStringLiteral(" | ")) + QString::fromUtf8(process_.readAllStandardError()); }

 private:
  QProcess process_;
  QStringList lines_;
};

struct MenuEntry {
  int id = 0;
  QString label;
  bool separator = false;
  bool enabled = true;
};

// Walks one node of the layout, which is an id, a property map and an array of child nodes, and
// adds the visible ones parent first. The root at depth 0 is the menu itself and is not listed. A
// hidden node is left out, but its children are still visited.
void readLayout(const QDBusArgument& argument, QList<MenuEntry>& entries, int depth) {
  MenuEntry entry;
  QVariantMap properties;
  argument.beginStructure();
  argument >> entry.id >> properties;
  entry.label = properties.value(QStringLiteral("label")).toString();
  entry.separator = properties.value(QStringLiteral("type")).toString() == QStringLiteral("separator");
  // A menu may leave out properties that have their default value, so a missing "enabled" or
  // "visible" counts as true.
  entry.enabled = properties.value(QStringLiteral("enabled"), true).toBool();
  const bool visible = properties.value(QStringLiteral("visible"), true).toBool();
  if (depth > 0 && visible) entries << entry;
  argument.beginArray();
  while (!argument.atEnd()) {
    // Each child comes wrapped in a variant whose structure is still undecoded, hence the cast
    // back to a QDBusArgument for the next level.
    QDBusVariant child;
    argument >> child;
    readLayout(qvariant_cast<QDBusArgument>(child.variant()), entries, depth + 1);
  }
  argument.endArray();
  argument.endStructure();
}

class SystemTrayTest : public ::testing::Test {
 protected:
  void start(bool watcher) {
    PrivateSessionBus::Options options;
    options.notifications = false;
    options.trayWatcher = watcher;
    bus = std::make_unique<PrivateSessionBus>(options);
    ASSERT_TRUE(bus->start()) << bus->error().toStdString();
    const QString failure = app.start(*bus);
    ASSERT_TRUE(failure.isEmpty()) << failure.toStdString();
  }

  // The one item registered with the watcher, as its bus name and object path.
  bool findItem() {
    QStringList items;
    // The condition stores what it reads, so `items` holds the last list seen when the wait ends.
    // More than one item counts as a failure as well.
    const bool found = pumpUntil([&] { return !(items = bus->trayItems()).isEmpty(); }, kDeadlineMs);
    if (!found || items.size() != 1) return false;
    // A bus name has no slash, so the first one begins the path: ":1.5/Item" gives ":1.5" and
    // "/Item".
    const qsizetype slash = items[0].indexOf(QLatin1Char('/'));
    itemService = items[0].left(slash);
    itemPath = items[0].mid(slash);
    return true;
  }
  QVariant itemProperty(const QString& name) {
    QDBusMessage call = QDBusMessage::createMethodCall(itemService, itemPath,
                                                       QStringLiteral("org.freedesktop.DBus.Properties"),
                                                       QStringLiteral("Get"));
    call << kItemInterface << name;
    const QDBusReply<QDBusVariant> reply =
        bus->connection().call(call, QDBus::Block, realTimeMs(kDeadlineMs));
    // An error reply becomes an invalid QVariant, which callers see as an empty string or path.
    return reply.isValid() ? reply.value().variant() : QVariant();
  }
  QString menuPath() { return qvariant_cast<QDBusObjectPath>(itemProperty(QStringLiteral("Menu"))).path(); }
  QList<MenuEntry> menu() {
    QDBusMessage call = QDBusMessage::createMethodCall(itemService, menuPath(), kMenuInterface,
                                                       QStringLiteral("GetLayout"));
    // Parent 0 is the root, depth -1 asks for all levels, and an empty list of names asks for all
    // properties.
    call << 0 << -1 << QStringList();
    const QDBusMessage reply = bus->connection().call(call, QDBus::Block, realTimeMs(kDeadlineMs));
    QList<MenuEntry> entries;
    // The reply carries a revision and then the layout. Anything else yields an empty list, which
    // lets a polling caller simply try again.
    if (reply.type() != QDBusMessage::ReplyMessage || reply.arguments().size() < 2) return entries;
    readLayout(qvariant_cast<QDBusArgument>(reply.arguments().at(1)), entries, 0);
    return entries;
  }
  // The items as labels, "-" for a separator and " (off)" for a disabled item.
  QStringList labels(const QList<MenuEntry>& entries) {
    QStringList found;
    for (const MenuEntry& entry : entries)
      found << (entry.separator ? QStringLiteral("-") : entry.label + (entry.enabled ? "" : " (off)"));
    return found;
  }
  void click(const MenuEntry& entry) {
    QDBusMessage call = QDBusMessage::createMethodCall(itemService, menuPath(), kMenuInterface,
                                                       QStringLiteral("Event"));
    // The event data must travel as a D-Bus variant, hence the QDBusVariant inside the QVariant,
    // and the timestamp as an unsigned number, hence 0u.
    call << entry.id << QStringLiteral("clicked") << QVariant::fromValue(QDBusVariant(QString())) << 0u;
    bus->connection().call(call, QDBus::Block, realTimeMs(kDeadlineMs));
  }
  void callItem(const QString& method) {
    QDBusMessage call = QDBusMessage::createMethodCall(itemService, itemPath, kItemInterface, method);
    // Both methods called this way take a screen position, x and y.
    call << 10 << 10;
    bus->connection().call(call, QDBus::Block, realTimeMs(kDeadlineMs));
  }

  std::unique_ptr<PrivateSessionBus> bus;
  // Declared after `bus` and so destroyed before it: the program ends while its bus is still
  // there.
  TrayApp app;
  QString itemService;
  QString itemPath;
};

TEST_F(SystemTrayTest, TheItemAppearsOnTheBusWithItsMenuAndTheDesktopsClicksReachTheListener) {
  start(true);
  ASSERT_TRUE(app.saw(QStringLiteral("tray available"))) << app.output().toStdString();
  ASSERT_TRUE(findItem()) << "no single item registered with the watcher: " << bus->trayItems().join(' ').toStdString();
  EXPECT_EQ(itemProperty(QStringLiteral("Status")).toString(), "Active");
  EXPECT_FALSE(menuPath().isEmpty());

  QList<MenuEntry> entries;
  // The menu may reach the bus later than the item, so its layout is fetched again until all six
  // entries are there.
  ASSERT_TRUE(pumpUntil([&] { return (entries = menu()).size() == 6; }, kDeadlineMs)) << labels(entries).join(',').toStdString();
  EXPECT_EQ(labels(entries), QStringList({"Not connected (off)", "-", "Show", "Hide", "-", "Quit"}));

  // The program only prints this click and goes on running, which is why "Quit" can come before
  // the others.
  click(entries[5]);
  EXPECT_TRUE(app.saw(QStringLiteral("click quit"))) << app.output().toStdString();
  click(entries[2]);
  EXPECT_TRUE(app.saw(QStringLiteral("click show"))) << app.output().toStdString();
  callItem(QStringLiteral("Activate"));
  EXPECT_TRUE(app.saw(QStringLiteral("mouse-down"))) << app.output().toStdString();
  callItem(QStringLiteral("ContextMenu"));
  EXPECT_TRUE(app.saw(QStringLiteral("right-down"))) << app.output().toStdString();

  // A rebuilt menu replaces the items on the bus; a click names the new item.
  app.send("second-menu");
  ASSERT_TRUE(app.saw(QStringLiteral("menu set")));
  // The entries are fetched anew because their ids belong to the layout they were read from.
  ASSERT_TRUE(pumpUntil([&] { return labels(entries = menu()) == QStringList({"Show", "Quit"}); }, kDeadlineMs))
      << labels(entries).join(',').toStdString();
  click(entries[0]);
  // The line from the first menu is still counted, so the new click shows as the second.
  EXPECT_TRUE(app.saw(QStringLiteral("click show"), 2)) << app.output().toStdString();
}

TEST_F(SystemTrayTest, WithoutATrayOnTheDesktopThePlugInGoesOnWithoutOne) {
  start(false);
  EXPECT_TRUE(app.saw(QStringLiteral("tray unavailable"))) << app.output().toStdString();
  // Still running: a menu set on no tray is no failure.
  app.send("second-menu");
  EXPECT_TRUE(app.saw(QStringLiteral("menu set"))) << app.output().toStdString();
}

}  // namespace
