// The notice bar at the foot of the page that confirms a copy, a save or a
// change for 4 seconds (at most 4 lines). One at a time: a new notice
// replaces the one shown. The root view draws it (`PageNotice` in QML).
#pragma once

#include <QObject>
#include <QString>

#include "platform/core/clock.h"

namespace morvaleq {

class PageNotice : public QObject {
  Q_OBJECT
  // Empty while no notice shows.
  Q_PROPERTY(QString text READ text NOTIFY changed)

 public:
  static constexpr qint64 kShownMs = 4000;
  static PageNotice& instance();

  QString text() const { return text_; }
  void show(const QString& text);
  void hide();

 signals:
  void changed();

 private:
  QString text_;
  Timer timer_;
};

inline void showPageNotice(const QString& text) { PageNotice::instance().show(text); }

}  // namespace morvaleq
