// The share page: the referral link as a QR code with the referral code, the
// share actions, the points card with the exchange of points for a plan, the
// explanations of the scheme and the way to the points history.
// ShareScreen.qml draws it.
//
// The user fields follow the account service at each of its changes; the
// referral link and the cards follow at the next build.
#pragma once

#include <QCoro/QCoroTask>
#include <QList>
#include <QMetaObject>
#include <QObject>
#include <QString>
#include <QVariantList>
#include <QVariantMap>
#include <exception>
#include <memory>
#include <optional>

#include "lib/server/plan.h"
#include "lib/ui/view_capture.h"

namespace morvaleq {

class Localizer;
class PopupDialog;
class ProgressDialog;
class UserServiceImpl;
struct ConfirmDialog;
struct ScreenContext;

// The remote "referral_link" with "u=" and the code appended as they are;
// empty without either.
QString referralLinkFor(const std::optional<QString>& referralLink, const std::optional<QString>& code);

// One option of the points card: "pid" (empty without one), "name" and
// "pointsText" (the price's "points" divided by 10 with the translated
// "history_balance", empty unless the price gives a whole number).
QVariantMap buildRedeemPlanOption(const Plan& plan, const Localizer& localizer);

ConfirmDialog buildRedeemConfirmationDialog(const Localizer& localizer, const QString& userType);
std::shared_ptr<PopupDialog> buildRedeemSuccessDialog(const Localizer& localizer);
// `warning`: the insufficient-points look; otherwise the error look.
std::shared_ptr<PopupDialog> buildPointsExchangeResultDialog(const Localizer& localizer, bool warning,
                                                             const QString& titleKey, const QString& message);

class ShareScreen : public QObject {
  Q_OBJECT
  Q_PROPERTY(bool signedIn READ signedIn NOTIFY changed)
  Q_PROPERTY(bool hasReferralCode READ hasReferralCode NOTIFY changed)
  Q_PROPERTY(QString referralCode READ referralCodeText NOTIFY changed)
  Q_PROPERTY(QString referralLink READ referralLink NOTIFY changed)
  Q_PROPERTY(QObject* captureKey READ captureKey CONSTANT)
  Q_PROPERTY(qint64 points READ points NOTIFY changed)
  Q_PROPERTY(QVariantList planOptions READ planOptions NOTIFY changed)
  Q_PROPERTY(QString selectedPlan READ selectedPlanText NOTIFY changed)
  Q_PROPERTY(bool hasSelectedPlan READ hasSelectedPlan NOTIFY changed)
  Q_PROPERTY(bool busy READ busy NOTIFY changed)

 public:
  static constexpr qint64 kPlanListMaxAgeMs = 60'000;

  // Runs the first dependency change.
  explicit ShareScreen(ScreenContext* context, QObject* parent = nullptr);
  ~ShareScreen() override;

  bool signedIn() const { return signedIn_.value_or(false); }
  const std::optional<QString>& referralCode() const { return referralCode_; }
  bool hasReferralCode() const { return referralCode_.has_value(); }
  QString referralCodeText() const { return referralCode_.value_or(QString()); }
  QString referralLink() const;
  CaptureKey* captureKey() { return &captureKey_; }
  qint64 points() const { return points_; }
  QString userType() const { return userType_; }
  bool reloadNeeded() const { return reloadNeeded_; }
  qint64 planListMaxAgeMs() const { return planListMaxAgeMs_; }
  bool busy() const { return busy_; }
  const std::optional<QString>& selectedPlan() const { return selectedPlan_; }
  QString selectedPlanText() const { return selectedPlan_.value_or(QString()); }
  bool hasSelectedPlan() const { return selectedPlan_.has_value(); }
  // The point plans' options, in the store's order.
  QVariantList planOptions() const;

  void onDependenciesChanged();
  Q_INVOKABLE void onShareButtonTap();
  Q_INVOKABLE void onRedeemPointsTap();
  Q_INVOKABLE void selectPlan(const QString& pid);
  Q_INVOKABLE void onHistoryButtonTap();
  QCoro::Task<void> runPointsExchange(QString pid);
  void onPointsExchangeSucceeded();
  void onPointsExchangeFailed(std::exception_ptr error);

 signals:
  void changed();

 private:
  const Localizer& localizer() const;
  std::shared_ptr<UserServiceImpl> users() const;
  QList<Plan> pointPlans() const;
  void setBusy(bool busy);
  // The first point plan becomes the selected one while none is.
  void selectFirstPlan();
  void onPlansChanged();
  QCoro::Task<void> confirmThenExchange();

  ScreenContext* context_;
  std::shared_ptr<Localizer> fallbackLocalizer_;
  QList<QMetaObject::Connection> connections_;
  CaptureKey captureKey_;
  bool reloadNeeded_ = false;
  bool busy_ = false;
  std::optional<bool> signedIn_;
  std::optional<QString> referralCode_ = QStringLiteral("0");
  qint64 planListMaxAgeMs_ = kPlanListMaxAgeMs;
  QString userType_;
  qint64 points_ = 0;
  std::optional<QString> selectedPlan_;
  std::unique_ptr<ProgressDialog> progress_;
};

// Makes the "share" route show ShareScreen, "refer" ReferScreen and
// "shareHistory" PointsHistoryScreen. Start-up of the app library runs it once.
void registerRewardsScreens();

}  // namespace morvaleq
