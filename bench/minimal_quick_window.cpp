// The yardstick for start-up and idle: the least Qt Quick program, a window
// whose content is a QML item, which prints "first frame" once its first frame
// is drawn. It takes the app's switches that the benchmarks use: it quits there
// with MORVALEQ_EXIT_AFTER_FIRST_FRAME, and with MORVALEQ_WINDOW_COMMANDS the
// lines "hide", "minimize" and "show" on its standard input act on its window.
#include <unistd.h>

#include <QGuiApplication>
#include <QQuickView>
#include <QSocketNotifier>
#include <cstdio>

namespace {

void takeWindowCommands(QQuickView& view) {
  auto* input = new QSocketNotifier(STDIN_FILENO, QSocketNotifier::Read, &view);
  QObject::connect(input, &QSocketNotifier::activated, &view,
                   [&view, input, pending = QByteArray()]() mutable {
                     char buffer[256];
                     const ssize_t n = ::read(STDIN_FILENO, buffer, sizeof buffer);
                     if (n <= 0) return input->setEnabled(false);
                     pending.append(buffer, n);
                     for (qsizetype end = pending.indexOf('\n'); end >= 0; end = pending.indexOf('\n')) {
                       const QByteArray command = pending.left(end).trimmed();
                       pending.remove(0, end + 1);
                       if (command == "hide")
                         view.hide();
                       else if (command == "minimize")
                         view.showMinimized();
                       else if (command == "show")
                         view.showNormal();
                     }
                   });
}

}  // namespace

int main(int argc, char** argv) {
  QGuiApplication app(argc, argv);
  QQuickView view;
  view.setResizeMode(QQuickView::SizeRootObjectToView);
  view.resize(420, 720);
  view.setColor(QColor(0x12, 0x12, 0x12));
  view.setSource(QUrl(QStringLiteral("qrc:/bench/minimal.qml")));
  const bool exitAfterFirstFrame = qEnvironmentVariableIntValue("MORVALEQ_EXIT_AFTER_FIRST_FRAME") != 0;
  if (qEnvironmentVariableIntValue("MORVALEQ_WINDOW_COMMANDS") != 0) takeWindowCommands(view);
  auto connection = std::make_shared<QMetaObject::Connection>();
  *connection = QObject::connect(
      &view, &QQuickWindow::frameSwapped, &app,
      [connection, exitAfterFirstFrame] {
        QObject::disconnect(*connection);
        std::puts("first frame");
        std::fflush(stdout);
        if (exitAfterFirstFrame) QCoreApplication::exit(0);
      },
      Qt::DirectConnection);
  view.show();
  return app.exec();
}
