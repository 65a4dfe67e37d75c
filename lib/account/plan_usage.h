// What is left of the user's plan, as the home screen's plan-usage card and
// the account page's status panel show it: the time or the traffic, the
// exhausted quantity in red and the view switched to it. Each follows the
// account service and recomputes on every change; its timer belongs to it
// and ends with it.
#pragma once

#include <QCoro/QCoroTask>
#include <QDateTime>
#include <QMetaObject>
#include <QObject>
#include <QPointer>
#include <QString>
#include <memory>

#include "platform/core/clock.h"

namespace morvaleq {

class UserService;

// The figures both views share.
class PlanFigures : public QObject {
  Q_OBJECT
  Q_PROPERTY(QString dataText READ dataText NOTIFY changed)
  Q_PROPERTY(bool noData READ noData NOTIFY changed)
  Q_PROPERTY(bool timeUp READ timeUp NOTIFY changed)
  // The traffic (true) or the time (false).
  Q_PROPERTY(bool dataView READ dataView NOTIFY changed)

 public:
  // Follows the root view's account service (or `users`).
  explicit PlanFigures(std::shared_ptr<UserService> users = nullptr, QObject* parent = nullptr);
  ~PlanFigures() override;

  QString dataText() const { return dataText_; }
  bool noData() const { return noData_; }
  bool timeUp() const { return timeUp_; }
  bool dataView() const { return dataView_; }
  qint64 remainingMs() const { return remainingMs_; }
  bool timerRunning() const { return timer_.isActive(); }

  // A press on the view.
  Q_INVOKABLE void flipView();
  // Recomputes from the account service; runs on every change it announces.
  void update();

 signals:
  void changed();

 protected:
  // Computes the view's own figures after the shared ones.
  virtual void updateTime() = 0;
  // The time left is shown when time is up and traffic is left, the traffic
  // when it ran out with time left; otherwise the view stays as chosen.
  void settleView();
  void start();

  std::shared_ptr<UserService> users_;
  QMetaObject::Connection watch_;
  QMetaObject::Connection languageWatch_;
  QString dataText_;
  bool noData_ = false;
  bool timeUp_ = false;
  bool dataView_ = false;
  qint64 remainingMs_ = 0;
  Timer timer_;
};

// The home screen's card: days left, or a live countdown in the plan's last
// day; it stops the tunnel when the plan is used up and, once per order,
// offers the store when the time has run out.
class PlanUsageCard : public PlanFigures {
  Q_OBJECT
  Q_PROPERTY(QString timeText READ timeText NOTIFY changed)

 public:
  static constexpr qint64 kNoticeDelayMs = 350;

  explicit PlanUsageCard(std::shared_ptr<UserService> users = nullptr, QObject* parent = nullptr);

  QString timeText() const { return timeText_; }
  bool noticeShowing() const { return noticeShowing_; }

  // "H:MM:SS" of a duration, fractions of a second dropped.
  static QString clockText(qint64 ms);

 protected:
  void updateTime() override;

 private:
  void tick();
  // Time up; the plan-expired notice unless it was shown for this order.
  void checkExpired();
  static QCoro::Task<void> showExpiredNotice(QPointer<PlanUsageCard> card, QString oid, bool signedIn);
  void stopTunnel();

  QString timeText_ = QStringLiteral("0:00:00");
  bool noticeShowing_ = false;
};

// The account page's status panel: the plan end (red once time is up, checked
// every minute in the plan's last hour), the traffic and the points.
class UserStatusPanel : public PlanFigures {
  Q_OBJECT
  // Invalid without a user or a plan end.
  Q_PROPERTY(QDateTime endTime READ endTime NOTIFY changed)
  Q_PROPERTY(qint64 points READ points NOTIFY changed)

 public:
  static constexpr qint64 kCheckPeriodMs = 60'000;

  explicit UserStatusPanel(std::shared_ptr<UserService> users = nullptr, QObject* parent = nullptr);

  QDateTime endTime() const;
  qint64 points() const { return points_; }
  // Closes the current page and opens the share page.
  Q_INVOKABLE void openPoints();

 protected:
  void updateTime() override;

 private:
  void tick();
  qint64 points_ = 0;
};

// Puts the card's and the panel's state on QML ("Morvaleq.Account").
void registerPlanUsageViews();

}  // namespace morvaleq
