// The daily check-in of the home screen's top row. The last check-in comes
// from the user's orders (each check-in is an order of the type "free"), from
// a success, or from the server's "already checkin"; for 24 hours after it the
// button looks locked, though a tap still asks the server. CheckInButton.qml
// draws it.
#pragma once

#include <QCoro/QCoroTask>
#include <QList>
#include <QMetaObject>
#include <QObject>
#include <QString>
#include <exception>
#include <memory>
#include <optional>

#include "lib/server/access.h"
#include "platform/core/clock.h"

namespace morvaleq {

class Localizer;
class PopupDialog;
class ProgressDialog;
class UserService;
struct ScreenContext;

// The payment time of the newest "free" order, in microseconds; none without one.
std::optional<qint64> lastCheckInOf(const QList<Access>& orders);

std::shared_ptr<PopupDialog> buildCheckInSuccessDialog(const Localizer& localizer);
std::shared_ptr<PopupDialog> buildCheckInOffDialog(const Localizer& localizer);
// `warning`: the yellow look of a known refusal; else the red error look.
std::shared_ptr<PopupDialog> buildCheckInResultDialog(const Localizer& localizer, bool warning,
                                                      const QString& titleKey, const QString& message);

class CheckInButton : public QObject {
  Q_OBJECT
  Q_PROPERTY(bool locked READ checkInLocked NOTIFY changed)
  Q_PROPERTY(bool running READ checkInRunning NOTIFY changed)
  Q_PROPERTY(int icon READ icon NOTIFY changed)

 public:
  static constexpr qint64 kLockMs = 86'400'000;

  // Watches the context's user and order services from the start.
  explicit CheckInButton(ScreenContext* context, QObject* parent = nullptr);
  ~CheckInButton() override;

  // Microseconds on the clock service.
  std::optional<qint64> lastCheckIn() const { return lastCheckIn_; }
  bool checkInLocked() const { return checkInLocked_; }
  bool checkInRunning() const { return checkInRunning_; }
  int icon() const;
  bool unlockTimerActive() const { return unlockTimer_.isActive(); }

  Q_INVOKABLE void onCheckInTap();
  void onCheckInDependenciesChanged();
  void lockCheckInUntilNextDay();
  QCoro::Task<void> performCheckIn();
  void onCheckInSucceeded();
  void onCheckInFailed(std::exception_ptr error);

 signals:
  void changed();

 private:
  bool isMounted() const;
  const Localizer& localizer() const;
  std::shared_ptr<UserService> users() const;
  void endRun();

  ScreenContext* context_;
  std::shared_ptr<Localizer> fallbackLocalizer_;
  QList<QMetaObject::Connection> connections_;
  std::optional<qint64> lastCheckIn_;
  bool checkInLocked_ = false;
  bool checkInRunning_ = false;
  Timer unlockTimer_;
  std::unique_ptr<ProgressDialog> progress_;
};

}  // namespace morvaleq
