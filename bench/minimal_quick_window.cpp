// The yardstick for start-up: the least Qt Quick program, a window whose
// content is a QML item, which prints "first frame" and quits once its first
// frame is drawn.
#include <QGuiApplication>
#include <QQuickView>

#include <cstdio>

int main(int argc, char** argv) {
  QGuiApplication app(argc, argv);
  QQuickView view;
  view.setResizeMode(QQuickView::SizeRootObjectToView);
  view.resize(420, 720);
  view.setColor(QColor(0x12, 0x12, 0x12));
  view.setSource(QUrl(QStringLiteral("qrc:/bench/minimal.qml")));
  QObject::connect(
      &view, &QQuickWindow::frameSwapped, &app,
      [] {
        std::puts("first frame");
        std::fflush(stdout);
        QCoreApplication::exit(0);
      },
      Qt::QueuedConnection);
  view.show();
  return app.exec();
}
