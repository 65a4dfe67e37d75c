// A session bus of the test's own. `dbus-run-session` starts a fresh bus
// daemon (without any service that starts on demand) and runs the suite's
// notification service on it, optionally beside an unlocked keyring
// (gnome-keyring-daemon) that serves the Secret Service. The bus ends with
// that program, which ends when the test lets go of it. Every wait has a
// deadline, and what could not start is said in error().
#pragma once

#include <QDBusConnection>
#include <QJsonArray>
#include <QProcess>
#include <QProcessEnvironment>
#include <QString>
#include <QTemporaryDir>
#include <memory>

namespace morvaleq::testing {

class PrivateSessionBus {
 public:
  struct Options {
    // Holds org.freedesktop.Notifications; otherwise the bus has no services.
    bool notifications = true;
    // The service says it takes markup in notification bodies.
    bool markup = false;
    bool keyring = false;
    // Holds org.kde.StatusNotifierWatcher: the desktop has a tray.
    bool trayWatcher = false;
  };
  static constexpr int kStartDeadlineMs = 10000;
  static constexpr int kCallDeadlineMs = 5000;

  PrivateSessionBus();
  explicit PrivateSessionBus(Options options);
  ~PrivateSessionBus();

  // False when the bus or a daemon on it did not start; error() says why.
  bool start();
  const QString& error() const { return error_; }
  const QString& address() const { return address_; }
  // The test's own connection to the bus.
  QDBusConnection connection() const;
  // The environment of a program that is to use this bus.
  QProcessEnvironment environment() const;

  // Every call the notification service answered, oldest first.
  QJsonArray notificationCalls();
  // The service's signal that the user took an action of a shown notification.
  void invokeAction(uint serverId, const QString& key);
  // The tray items registered with the watcher ("<bus name>/<object path>").
  QStringList trayItems();

 private:
  void stop();

  Options options_;
  QTemporaryDir dir_;
  std::unique_ptr<QProcess> process_;
  QString address_;
  QString connectionName_;
  QString error_;
};

}  // namespace morvaleq::testing
