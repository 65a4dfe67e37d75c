// The state of PageFrame, the frame of every full page: the built-in host
// buttons, decided once when the frame is made, and the app icon that
// stands in for a missing title.
#pragma once

#include <QObject>
#include <QString>

namespace morvaleq {

class PageFrameState : public QObject {
  Q_OBJECT
  // While no host is ready but one is known: test the hosts again.
  Q_PROPERTY(bool showRecheckButton READ showRecheckButton CONSTANT)
  // While the current host is not in the host list: start over from the built-in lists.
  Q_PROPERTY(bool showResetButton READ showResetButton CONSTANT)
  Q_PROPERTY(QString appIconSource READ appIconSource CONSTANT)

 public:
  static constexpr int kRecheckIcon = 0xE5B5;
  static constexpr int kResetIcon = 0xE51B;

  explicit PageFrameState(QObject* parent = nullptr);

  bool showRecheckButton() const { return showRecheck_; }
  bool showResetButton() const { return showReset_; }
  QString appIconSource() const { return appIcon_; }

  Q_INVOKABLE void recheckHosts();
  Q_INVOKABLE void resetHosts();

 private:
  bool showRecheck_;
  bool showReset_;
  QString appIcon_;
};

}  // namespace morvaleq
