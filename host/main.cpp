// Morvaleq: the program entry runs the application's main loop.
#include <QApplication>

#include "host/app_delegate.h"
#include "host/dev_hooks.h"
#include "host/main_window.h"

int main(int argc, char** argv) {
  QApplication application(argc, argv);
  QApplication::setApplicationName(QStringLiteral("Morvaleq"));
  QApplication::setOrganizationName(QStringLiteral("Morvaleq"));

  morvaleq::host::AppDelegate delegate;
  morvaleq::host::MainWindow window;
  window.awakeFromNib();
  morvaleq::host::installDevHooks(window);
  window.show();

  application.exec();
  return 0;
}
