// The tray plug-in in a program of its own, for a test that looks at it from
// the session bus: the program a desktop would see. It prints "tray
// available" or "tray unavailable" once its icon and first menu are set, then
// a line for every event its listener is told of ("mouse-down", "right-down",
// "mouse-up", "click <key>"). Lines on its standard input: "second-menu"
// sets another menu and prints "menu set"; the input's end quits it.
#include <unistd.h>

#include <QGuiApplication>
#include <QSocketNotifier>
#include <cstdio>

#include "platform/core/async.h"
#include "platform/plugins/tray.h"

using morvaleq::plugins::TrayListener;
using morvaleq::plugins::TrayMenuItem;

namespace {

void say(const QString& line) {
  std::printf("%s\n", qPrintable(line));
  std::fflush(stdout);
}

class Printer : public TrayListener {
 public:
  void onTrayIconMouseDown() override { say(QStringLiteral("mouse-down")); }
  void onTrayIconRightMouseDown() override { say(QStringLiteral("right-down")); }
  void onTrayIconMouseUp() override { say(QStringLiteral("mouse-up")); }
  void onTrayMenuItemClick(const TrayMenuItem& item) override { say(QStringLiteral("click ") + item.key); }
};

QList<TrayMenuItem> firstMenu() {
  return {{QStringLiteral("status"), QStringLiteral("Not connected"), false, false},
          {QStringLiteral("gap"), QString(), true, false},
          {QStringLiteral("show"), QStringLiteral("Show"), false, true},
          {QStringLiteral("hide"), QStringLiteral("Hide"), false, true},
          {QStringLiteral("gap2"), QString(), true, false},
          {QStringLiteral("quit"), QStringLiteral("Quit"), false, true}};
}

QList<TrayMenuItem> secondMenu() {
  return {{QStringLiteral("show"), QStringLiteral("Show"), false, true},
          {QStringLiteral("quit"), QStringLiteral("Quit"), false, true}};
}

}  // namespace

int main(int argc, char** argv) {
  QGuiApplication app(argc, argv);
  morvaleq::plugins::SystemTray tray;
  tray.addListener(std::make_shared<Printer>());
  morvaleq::spawn(tray.setIcon(QStringLiteral("assets/images/alias/morvaleq/app_icon.png")));
  morvaleq::spawn(tray.setToolTip(QStringLiteral("Morvaleq")));
  morvaleq::spawn(tray.setContextMenu(firstMenu()));
  say(tray.available() ? QStringLiteral("tray available") : QStringLiteral("tray unavailable"));

  QByteArray pending;
  QSocketNotifier input(STDIN_FILENO, QSocketNotifier::Read);
  QObject::connect(&input, &QSocketNotifier::activated, &app, [&] {
    char buffer[256];
    const ssize_t count = ::read(STDIN_FILENO, buffer, sizeof buffer);
    if (count <= 0) return app.quit();
    pending.append(buffer, count);
    qsizetype end;
    while ((end = pending.indexOf('\n')) >= 0) {
      const QByteArray line = pending.left(end).trimmed();
      pending.remove(0, end + 1);
      if (line == "second-menu") {
        morvaleq::spawn(tray.setContextMenu(secondMenu()));
        say(QStringLiteral("menu set"));
      }
    }
  });
  return app.exec();
}
