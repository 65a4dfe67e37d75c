// The yardstick for start-up and idle: the least Qt Quick program, a window
// whose content is a QML item, which prints "first frame" once its first frame
// is drawn. It takes the app's switches that the benchmarks use: it quits there
// with MORVALEQ_EXIT_AFTER_FIRST_FRAME, and hides its window that many
// milliseconds after it with MORVALEQ_HIDE_AFTER_MS.
#include <QGuiApplication>
#include <QQuickView>
#include <QTimer>

#include <cstdio>

int main(int argc, char** argv) {
  QGuiApplication app(argc, argv);
  QQuickView view;
  view.setResizeMode(QQuickView::SizeRootObjectToView);
  view.resize(420, 720);
  view.setColor(QColor(0x12, 0x12, 0x12));
  view.setSource(QUrl(QStringLiteral("qrc:/bench/minimal.qml")));
  const bool exitAfterFirstFrame = qEnvironmentVariableIntValue("MORVALEQ_EXIT_AFTER_FIRST_FRAME") != 0;
  bool hideOk = false;
  const int hideAfterMs = qEnvironmentVariableIntValue("MORVALEQ_HIDE_AFTER_MS", &hideOk);
  auto connection = std::make_shared<QMetaObject::Connection>();
  *connection = QObject::connect(
      &view, &QQuickWindow::frameSwapped, &app,
      [&view, connection, exitAfterFirstFrame, hideOk, hideAfterMs] {
        QObject::disconnect(*connection);
        std::puts("first frame");
        std::fflush(stdout);
        if (exitAfterFirstFrame) QCoreApplication::exit(0);
        if (hideOk) QTimer::singleShot(hideAfterMs, &view, [&view] { view.hide(); });
      },
      Qt::DirectConnection);
  view.show();
  return app.exec();
}
