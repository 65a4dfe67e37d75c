// Whether the UI engine's window has drawn its root view, for QML as the
// singleton FirstFrame of "Morvaleq.Ui" (FirstFrame.drawn). The pictures that
// the first frame does not show are asked for once it is drawn, so that their
// decoding does not compete with it. Drawn from the start for a QML engine
// other than the UI engine's, and when its window is not shown.
#pragma once

#include <QObject>

class QQmlEngine;

namespace morvaleq {

class FirstFrameWatch : public QObject {
  Q_OBJECT
  Q_PROPERTY(bool drawn READ drawn NOTIFY drawnChanged)

 public:
  explicit FirstFrameWatch(QQmlEngine* qml, QObject* parent = nullptr);

  bool drawn() const { return drawn_; }

 signals:
  void drawnChanged();

 private:
  bool drawn_ = true;
};

}  // namespace morvaleq
