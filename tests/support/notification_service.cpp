// A desktop notification service for the tests: it takes the name
// org.freedesktop.Notifications on the session bus, answers every call of
// the freedesktop interface and records it, and lets the test tap a shown
// notification (its ActionInvoked signal) through an interface of its own.
// Asked to, it also stands in for the desktop's tray: a StatusNotifierWatcher
// that keeps the items registered with it and says a tray host is there.
//
// It prints "ready <bus address>" once it holds the name, and ends when its
// standard input closes, so that it never outlives the test that started it.
//   --markup          it takes markup in notification bodies
//   --hold            it takes no name: the bus stays up without a notification service
//   --wait-for NAME   "ready" waits until NAME has an owner on the bus (10 seconds at most, as the
//                     test build grants them)
//   --tray-watcher    it also takes org.kde.StatusNotifierWatcher
#include <unistd.h>

#include <QCoreApplication>
#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusContext>
#include <QDBusMessage>
#include <QDBusServiceWatcher>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QSocketNotifier>
#include <QStringList>
#include <QTimer>
#include <QVariantMap>
#include <cstdio>

#include "tests/support/real_time.h"

namespace {

constexpr char kService[] = "org.freedesktop.Notifications";
constexpr char kPath[] = "/org/freedesktop/Notifications";

class Recorder : public QObject {
  Q_OBJECT
  Q_CLASSINFO("D-Bus Interface", "com.morvaleq.test.NotificationRecorder")
 public:
  QJsonArray calls;
  uint nextId = 1;

 public slots:
  // Every call so far, as a JSON list of {"method": ..., and its arguments}.
  QString Calls() { return QString::fromUtf8(QJsonDocument(calls).toJson(QJsonDocument::Compact)); }
  void InvokeAction(uint id, const QString& key) {
    QDBusMessage signal = QDBusMessage::createSignal(QLatin1String(kPath), QLatin1String(kService),
                                                     QStringLiteral("ActionInvoked"));
    signal << id << key;
    QDBusConnection::sessionBus().send(signal);
  }
};

class Notifications : public QObject {
  Q_OBJECT
  Q_CLASSINFO("D-Bus Interface", "org.freedesktop.Notifications")
 public:
  explicit Notifications(Recorder& recorder, bool markup) : recorder_(recorder), markup_(markup) {}

 public slots:
  QStringList GetCapabilities() {
    record(QJsonObject{{"method", "GetCapabilities"}});
    QStringList capabilities{QStringLiteral("actions"), QStringLiteral("body")};
    if (markup_) capabilities << QStringLiteral("body-markup");
    return capabilities;
  }
  uint Notify(const QString& appName, uint replacesId, const QString& appIcon, const QString& summary,
              const QString& body, const QStringList& actions, const QVariantMap& hints, int expireTimeout) {
    const uint id = replacesId != 0 ? replacesId : recorder_.nextId++;
    record(QJsonObject{{"method", "Notify"},
                       {"id", qint64(id)},
                       {"app_name", appName},
                       {"replaces_id", qint64(replacesId)},
                       {"app_icon", appIcon},
                       {"summary", summary},
                       {"body", body},
                       {"actions", QJsonArray::fromStringList(actions)},
                       {"hints", QJsonObject::fromVariantMap(hints)},
                       {"expire_timeout", expireTimeout}});
    return id;
  }
  void CloseNotification(uint id) {
    record(QJsonObject{{"method", "CloseNotification"}, {"id", qint64(id)}});
    QDBusMessage signal = QDBusMessage::createSignal(QLatin1String(kPath), QLatin1String(kService),
                                                     QStringLiteral("NotificationClosed"));
    signal << id << uint(3);
    QDBusConnection::sessionBus().send(signal);
  }
  QString GetServerInformation(QString& vendor, QString& version, QString& specVersion) {
    record(QJsonObject{{"method", "GetServerInformation"}});
    vendor = QStringLiteral("Morvaleq tests");
    version = QStringLiteral("1");
    specVersion = QStringLiteral("1.2");
    return QStringLiteral("recorder");
  }

 private:
  void record(const QJsonObject& call) { recorder_.calls.append(call); }
  Recorder& recorder_;
  bool markup_;
};

constexpr char kWatcherService[] = "org.kde.StatusNotifierWatcher";
constexpr char kWatcherPath[] = "/StatusNotifierWatcher";

class TrayWatcher : public QObject, protected QDBusContext {
  Q_OBJECT
  Q_CLASSINFO("D-Bus Interface", "org.kde.StatusNotifierWatcher")
  Q_PROPERTY(QStringList RegisteredStatusNotifierItems READ items)
  Q_PROPERTY(bool IsStatusNotifierHostRegistered READ hostRegistered)
  Q_PROPERTY(int ProtocolVersion READ protocolVersion)
 public:
  QStringList items() const { return items_; }
  bool hostRegistered() const { return true; }
  int protocolVersion() const { return 0; }

 public slots:
  // An item names its bus name, or only its object path on the caller's connection.
  void RegisterStatusNotifierItem(const QString& service) {
    const QString item = service.startsWith(QLatin1Char('/')) ? message().service() + service
                                                              : service + QStringLiteral("/StatusNotifierItem");
    if (!items_.contains(item)) items_ << item;
    QDBusMessage signal = QDBusMessage::createSignal(QLatin1String(kWatcherPath), QLatin1String(kWatcherService),
                                                     QStringLiteral("StatusNotifierItemRegistered"));
    signal << item;
    connection().send(signal);
  }
  void RegisterStatusNotifierHost(const QString&) {}

 private:
  QStringList items_;
};

}  // namespace

int main(int argc, char** argv) {
  QCoreApplication app(argc, argv);
  const QStringList arguments = app.arguments();
  const bool markup = arguments.contains(QStringLiteral("--markup"));
  const bool hold = arguments.contains(QStringLiteral("--hold"));
  const bool trayWatcher = arguments.contains(QStringLiteral("--tray-watcher"));
  const qsizetype waitIndex = arguments.indexOf(QStringLiteral("--wait-for"));
  const QString awaited = waitIndex >= 0 ? arguments.value(waitIndex + 1) : QString();

  QDBusConnection bus = QDBusConnection::sessionBus();
  if (!bus.isConnected()) {
    std::fprintf(stderr, "no session bus: %s\n", qPrintable(bus.lastError().message()));
    return 1;
  }
  Recorder recorder;
  Notifications notifications(recorder, markup);
  if (!hold) {
    bus.registerObject(QLatin1String(kPath), &notifications, QDBusConnection::ExportAllSlots);
    bus.registerObject(QStringLiteral("/recorder"), &recorder, QDBusConnection::ExportAllSlots);
    if (!bus.registerService(QLatin1String(kService))) {
      std::fprintf(stderr, "cannot own %s: %s\n", kService, qPrintable(bus.lastError().message()));
      return 1;
    }
  }

  TrayWatcher tray;
  if (trayWatcher) {
    bus.registerObject(QLatin1String(kWatcherPath), &tray,
                       QDBusConnection::ExportAllSlots | QDBusConnection::ExportAllProperties);
    if (!bus.registerService(QLatin1String(kWatcherService))) {
      std::fprintf(stderr, "cannot own %s: %s\n", kWatcherService, qPrintable(bus.lastError().message()));
      return 1;
    }
  }

  QSocketNotifier input(STDIN_FILENO, QSocketNotifier::Read);
  QObject::connect(&input, &QSocketNotifier::activated, &app, [&] {
    char buffer[256];
    if (::read(STDIN_FILENO, buffer, sizeof buffer) <= 0) app.quit();
  });

  bool announced = false;
  const auto ready = [&announced] {
    if (announced) return;
    announced = true;
    std::printf("ready %s\n", qgetenv("DBUS_SESSION_BUS_ADDRESS").constData());
    std::fflush(stdout);
  };
  QDBusServiceWatcher watcher(awaited, bus, QDBusServiceWatcher::WatchForRegistration);
  QTimer deadline;
  if (awaited.isEmpty() || bus.interface()->isServiceRegistered(awaited)) {
    ready();
  } else {
    QObject::connect(&watcher, &QDBusServiceWatcher::serviceRegistered, &app, [&] {
      deadline.stop();
      ready();
    });
    deadline.setSingleShot(true);
    QObject::connect(&deadline, &QTimer::timeout, &app, [&] {
      std::fprintf(stderr, "%s did not appear on the bus within %d ms\n", qPrintable(awaited),
                   deadline.interval());
      app.exit(1);
    });
    deadline.start(morvaleq::testing::realTimeMs(10000));
    // It may have come between the question and the watch.
    if (bus.interface()->isServiceRegistered(awaited)) {
      deadline.stop();
      ready();
    }
  }
  return app.exec();
}

#include "notification_service.moc"
