// Entry of every test program: an offscreen QApplication and private XDG folders.
#include <gtest/gtest.h>

#include <QApplication>
#include <QTemporaryDir>

#include "lib/app/hook_installation.h"

int main(int argc, char** argv) {
  if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
  QTemporaryDir home;
  for (const char* name : {"XDG_CONFIG_HOME", "XDG_DATA_HOME", "XDG_CACHE_HOME", "XDG_RUNTIME_DIR"}) {
    const QString dir = home.path() + QLatin1Char('/') + QLatin1String(name);
    QDir().mkpath(dir);
    QFile::setPermissions(dir, QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
    qputenv(name, dir.toLocal8Bit());
  }
  // No session bus: nothing a test runs reaches the desktop's own keyring or
  // notifications. The bus tests bring buses of their own.
  qputenv("DBUS_SESSION_BUS_ADDRESS", ("unix:path=" + home.path() + "/no-session-bus").toLocal8Bit());
  QApplication app(argc, argv);
  // As the app's entry point does: the lower layers reach the real ones above them.
  morvaleq::installAppHooks();
  ::testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}
