/*
 * Runs dbus-run-session as a child with a shell script as its program, and takes one line of the
 * child's output as the sign that everything is up. start() writes the bus configuration into a
 * temporary folder, hands the options over as environment variables and service arguments, and
 * keeps the bus address from that line. The calls to the recorder and the tray watcher then go
 * over one named connection that is opened on first use, so they need a start() that returned
 * true. stop() closes the child's input, and kills its process group if that does not end it.
 */
#include "tests/support/private_session_bus.h"

#include <unistd.h>

#include <QDBusMessage>
#include <QDBusReply>
#include <QDBusVariant>
#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QJsonDocument>
#include <QStandardPaths>
#include <atomic>
#include <csignal>

#include "tests/support/real_time.h"

namespace morvaleq::testing {

namespace {

// No service directories: nothing starts on demand, so a test sees only the
// daemons it started, never the desktop's own keyring or notifier.
constexpr char kBusConfig[] =
    R"(<!DOCTYPE busconfig PUBLIC "-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN"
 "http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd">
<busconfig>
  <type>session</type>
  <listen>unix:dir=%1</listen>
  <auth>EXTERNAL</auth>
  <policy context="default">
    <allow send_destination="*" eavesdrop="true"/>
    <allow eavesdrop="true"/>
    <allow own="*"/>
  </policy>
</busconfig>
)";

// Run by dbus-run-session on the new bus: the keyring when asked for, then
// the notification service, which prints "ready <address>" once all is up.
constexpr char kSessionScript[] = R"(
if [ -n "$MORVALEQ_TEST_KEYRING" ]; then
  printf '%s' "$MORVALEQ_TEST_KEYRING" |
    gnome-keyring-daemon --foreground --unlock --components=secrets >"$MORVALEQ_TEST_DIR/keyring.log" 2>&1 &
  keyring=$!
  "$MORVALEQ_TEST_SERVICE" "$@" --wait-for org.freedesktop.secrets
  status=$?
  kill "$keyring" 2>/dev/null
  wait "$keyring" 2>/dev/null
  exit "$status"
fi
exec "$MORVALEQ_TEST_SERVICE" "$@"
)";

// Must equal the "D-Bus Interface" class info of Recorder in notification_service.cpp, or the
// calls addressed with it find no method.
const QString kRecorderInterface = QStringLiteral("com.morvaleq.test.NotificationRecorder");

// QtDBus keeps connections by name for the whole process, and connecting under a name in use
// returns the old connection. The counter gives each bus its own: morvaleq-test-bus-0, then
// morvaleq-test-bus-1.
QString newConnectionName() {
  static std::atomic<int> next{0};
  return QStringLiteral("morvaleq-test-bus-%1").arg(next++);
}

}  // namespace

PrivateSessionBus::PrivateSessionBus() : PrivateSessionBus(Options()) {}

// The folder is made here, but a failure shows only when start() asks isValid(). The bus puts its
// socket in it, and a Unix socket path holds only about 100 characters, so the prefix has to stay
// short.
PrivateSessionBus::PrivateSessionBus(Options options)
    : options_(options),
      dir_(QDir::tempPath() + QStringLiteral("/mvq-bus-XXXXXX")),
      connectionName_(newConnectionName()) {}

PrivateSessionBus::~PrivateSessionBus() { stop(); }

bool PrivateSessionBus::start() {
  const QString runSession = QStandardPaths::findExecutable(QStringLiteral("dbus-run-session"));
  if (runSession.isEmpty()) {
    error_ =
        QStringLiteral("dbus-run-session is not installed (Debian package dbus); no private session bus");
    return false;
  }
  // Without this check a missing keyring would show only after the service had waited out its time
  // for org.freedesktop.secrets.
  if (options_.keyring && QStandardPaths::findExecutable(QStringLiteral("gnome-keyring-daemon")).isEmpty()) {
    error_ = QStringLiteral("gnome-keyring-daemon is not installed (Debian package gnome-keyring)");
    return false;
  }
  if (!dir_.isValid()) {
    error_ = QStringLiteral("no temporary folder for the bus: ") + dir_.errorString();
    return false;
  }
  QFile config(dir_.filePath(QStringLiteral("bus.conf")));
  if (!config.open(QIODevice::WriteOnly) ||
      config.write(QString::fromLatin1(kBusConfig).arg(dir_.path()).toUtf8()) < 0) {
    error_ = QStringLiteral("cannot write the bus configuration: ") + config.errorString();
    return false;
  }
  // Flushes the text to disk before the bus daemon reads it.
  config.close();
  for (const char* sub : {"data", "runtime"}) QDir(dir_.path()).mkpath(QLatin1String(sub));
  // The XDG rules want the runtime folder open to its owner alone.
  QFile::setPermissions(dir_.filePath(QStringLiteral("runtime")),
                        QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);

  QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
  environment.insert(QStringLiteral("MORVALEQ_TEST_SERVICE"),
                     QStringLiteral(MORVALEQ_TEST_NOTIFICATION_SERVICE));
  environment.insert(QStringLiteral("MORVALEQ_TEST_DIR"), dir_.path());
  environment.insert(QStringLiteral("XDG_DATA_HOME"), dir_.filePath(QStringLiteral("data")));
  environment.insert(QStringLiteral("XDG_RUNTIME_DIR"), dir_.filePath(QStringLiteral("runtime")));
  // The script starts a keyring whenever this variable is not empty, so a value inherited from the
  // caller must not get through.
  environment.remove(QStringLiteral("MORVALEQ_TEST_KEYRING"));
  // Serves as both switch and password: the script pipes it to the keyring daemon to unlock it, so
  // it must not be empty.
  if (options_.keyring) environment.insert(QStringLiteral("MORVALEQ_TEST_KEYRING"), QStringLiteral("test"));

  // With --hold the service exports no recorder either, so notificationCalls() then returns an
  // empty list.
  QStringList serviceArguments;
  if (!options_.notifications) serviceArguments << QStringLiteral("--hold");
  if (options_.markup) serviceArguments << QStringLiteral("--markup");
  if (options_.trayWatcher) serviceArguments << QStringLiteral("--tray-watcher");

  process_ = std::make_unique<QProcess>();
  process_->setProcessEnvironment(environment);
  // A group of its own, so that a stuck session can be ended whole.
  process_->setChildProcessModifier([] { ::setsid(); });
  // With sh -c the word after the script becomes $0, here "session". The service arguments
  // therefore begin at $1 and reach the service whole through "$@"; without that word the first
  // option would be lost.
  process_->start(runSession,
                  QStringList{QStringLiteral("--config-file=") + config.fileName(), QStringLiteral("--"),
                              QStringLiteral("/bin/sh"), QStringLiteral("-c"),
                              QString::fromLatin1(kSessionScript), QStringLiteral("session")} +
                      serviceArguments);
  // One deadline covers both the launch and the wait for the ready line.
  const QDeadlineTimer deadline(realTimeMs(kStartDeadlineMs));
  if (!process_->waitForStarted(int(deadline.remainingTime()))) {
    error_ = QStringLiteral("dbus-run-session did not start: ") + process_->errorString();
    return false;
  }
  // Output may arrive in pieces, so a successful read does not yet mean a whole line.
  while (!process_->canReadLine()) {
    // A negative time would make waitForReadyRead wait without end; the lower bound of 1 ms keeps
    // it finite.
    if (process_->state() != QProcess::Running || deadline.hasExpired() ||
        !process_->waitForReadyRead(int(std::max<qint64>(deadline.remainingTime(), 1)))) {
      // The line may have come just as the child ended or the time ran out, and it still counts.
      if (process_->canReadLine()) break;
      // The script sends the keyring's output to this file, not to the child's stderr. Without a
      // keyring it does not exist and adds nothing to the message.
      QFile keyringLog(dir_.filePath(QStringLiteral("keyring.log")));
      keyringLog.open(QIODevice::ReadOnly);
      error_ = QStringLiteral("the private session bus did not come up within %1 ms: %2 %3")
                   .arg(realTimeMs(kStartDeadlineMs))
                   .arg(QString::fromLocal8Bit(process_->readAllStandardError()).trimmed(),
                        QString::fromLocal8Bit(keyringLog.readAll()).trimmed());
      // Comes after the message is built, because stop() destroys the process whose stderr is
      // quoted.
      stop();
      return false;
    }
  }
  const QString line = QString::fromUtf8(process_->readLine()).trimmed();
  if (!line.startsWith(QStringLiteral("ready "))) {
    error_ = QStringLiteral("the private session bus said: ") + line;
    stop();
    return false;
  }
  // Drops the six characters of "ready ", so "ready unix:path=/tmp/x" leaves "unix:path=/tmp/x".
  // connection() below needs the address set.
  address_ = line.mid(6);
  if (!connection().isConnected()) {
    error_ =
        QStringLiteral("cannot connect to the private session bus: ") + connection().lastError().message();
    stop();
    return false;
  }
  return true;
}

// Constructing by name only looks a connection up; if none is open under it, connectToBus dials
// address_.
QDBusConnection PrivateSessionBus::connection() const {
  QDBusConnection existing(connectionName_);
  if (existing.isConnected()) return existing;
  return QDBusConnection::connectToBus(address_, connectionName_);
}

// Only the bus address is replaced; the XDG folders made in start() are for the session's own
// processes.
QProcessEnvironment PrivateSessionBus::environment() const {
  QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
  environment.insert(QStringLiteral("DBUS_SESSION_BUS_ADDRESS"), address_);
  return environment;
}

// An empty list means either no calls or a failed request. GetCapabilities and
// GetServerInformation are recorded too, not only Notify.
QJsonArray PrivateSessionBus::notificationCalls() {
  QDBusMessage call = QDBusMessage::createMethodCall(QStringLiteral("org.freedesktop.Notifications"),
                                                     QStringLiteral("/recorder"), kRecorderInterface,
                                                     QStringLiteral("Calls"));
  const QDBusReply<QString> reply = connection().call(call, QDBus::Block, realTimeMs(kCallDeadlineMs));
  if (!reply.isValid()) return {};
  return QJsonDocument::fromJson(reply.value().toUtf8()).array();
}

// The recorder sends ActionInvoked before it answers, so the signal is already on its way when
// this returns. A failed call goes unreported.
void PrivateSessionBus::invokeAction(uint serverId, const QString& key) {
  QDBusMessage call = QDBusMessage::createMethodCall(QStringLiteral("org.freedesktop.Notifications"),
                                                     QStringLiteral("/recorder"), kRecorderInterface,
                                                     QStringLiteral("InvokeAction"));
  call << serverId << key;
  connection().call(call, QDBus::Block, realTimeMs(kCallDeadlineMs));
}

// Properties.Get wraps its result in a variant, hence the unwrapping before the list is read.
// Without a tray watcher the call fails and the list is empty.
QStringList PrivateSessionBus::trayItems() {
  QDBusMessage call = QDBusMessage::createMethodCall(
      QStringLiteral("org.kde.StatusNotifierWatcher"), QStringLiteral("/StatusNotifierWatcher"),
      QStringLiteral("org.freedesktop.DBus.Properties"), QStringLiteral("Get"));
  call << QStringLiteral("org.kde.StatusNotifierWatcher") << QStringLiteral("RegisteredStatusNotifierItems");
  const QDBusReply<QDBusVariant> reply = connection().call(call, QDBus::Block, realTimeMs(kCallDeadlineMs));
  if (!reply.isValid()) return {};
  return reply.value().variant().toStringList();
}

// Called by failed starts and again by the destructor; the second call finds no process and
// returns.
void PrivateSessionBus::stop() {
  QDBusConnection::disconnectFromBus(connectionName_);
  if (!process_) return;
  if (process_->state() != QProcess::NotRunning) {
    // The service ends when its input closes, and the bus with it.
    process_->closeWriteChannel();
    // Gives the script time to end the keyring and collect it before force is used.
    if (!process_->waitForFinished(realTimeMs(kStartDeadlineMs))) {
      const qint64 group = process_->processId();
      // setsid() made the child leader of a group numbered like its pid, so the negative number
      // reaches the whole group. processId() is 0 once the child has ended, and kill(0) would
      // strike the test's own group.
      if (group > 0) ::kill(pid_t(-group), SIGKILL);
      process_->waitForFinished(realTimeMs(kStartDeadlineMs));
    }
  }
  process_.reset();
}

}  // namespace morvaleq::testing
