// The store screen (route "store"): two tabs of plan cards, regular and VIP,
// the device count and total of the chosen plan, and the checkout button,
// which asks for a payment method, creates the payment and opens the
// payment-pending page.
#pragma once

#include <QCoro/QCoroTask>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QVariant>
#include <memory>
#include <optional>

#include "lib/server/plan.h"
#include "lib/store/route_arguments.h"

namespace morvaleq {

class AppStorePlanView;
class PlanListView;
class ProgressDialog;
class StoreService;
class PopupDialog;

class StoreScreen : public QObject {
  Q_OBJECT
  Q_PROPERTY(int currentTab READ currentTab WRITE setCurrentTab NOTIFY changed)
  Q_PROPERTY(QObject* regularList READ regularList CONSTANT)
  Q_PROPERTY(QObject* vipList READ vipList CONSTANT)
  // The plan lists hold the app-store products' plans.
  Q_PROPERTY(bool appStoreView READ appStoreView CONSTANT)
  // In the app-store view while the store cannot sell: the line shown instead of the lists.
  Q_PROPERTY(QString appStoreNotice READ appStoreNotice NOTIFY changed)
  Q_PROPERTY(bool plansLoading READ plansLoading NOTIFY changed)
  Q_PROPERTY(QString noticeBar READ noticeBar NOTIFY changed)
  Q_PROPERTY(bool hasSelection READ hasSelection NOTIFY changed)
  Q_PROPERTY(int deviceCount READ deviceCount NOTIFY changed)
  Q_PROPERTY(QString deviceLabel READ deviceLabel NOTIFY changed)
  Q_PROPERTY(bool canAddDevice READ canAddDevice NOTIFY changed)
  Q_PROPERTY(bool canRemoveDevice READ canRemoveDevice NOTIFY changed)
  Q_PROPERTY(QString totalText READ totalText NOTIFY changed)
  Q_PROPERTY(bool checkoutRunning READ checkoutRunning NOTIFY changed)

 public:
  explicit StoreScreen(StoreScreenFields fields, std::shared_ptr<StoreService> store = nullptr,
                       QObject* parent = nullptr);
  ~StoreScreen() override;

  int currentTab() const { return currentTab_; }
  void setCurrentTab(int tab);
  QObject* regularList() const;
  QObject* vipList() const;
  PlanListView& planList(int tab) const;
  bool appStoreView() const { return appStoreView_; }
  QString appStoreNotice() const;
  // The app-store view's buy calls; null outside it.
  AppStorePlanView* appStorePlans() const { return appStorePlans_.get(); }
  bool plansLoading() const;
  QString noticeBar() const;
  bool hasSelection() const { return selectedPlan_.has_value(); }
  const std::optional<Plan>& selectedPlan() const { return selectedPlan_; }
  int deviceCount() const { return int(deviceCount_); }
  QString deviceLabel() const;
  bool canAddDevice() const;
  bool canRemoveDevice() const;
  QString totalText() const;
  bool checkoutRunning() const { return checkoutRunning_; }
  qint64 maxExtraDevices() const { return maxExtraDevices_; }

  // The choice of a plan, or none (a card, a list's own selection).
  void selectPlan(std::optional<Plan> plan);
  Q_INVOKABLE void addDevice();
  Q_INVOKABLE void removeDevice();

  // The checkout: the payment-method dialog, then the payment.
  Q_INVOKABLE void startCheckout();
  QCoro::Task<void> onPaymentMethodChosen(QVariant result);
  QCoro::Task<void> checkoutWithMethod(QString method);
  void onCheckoutError(std::exception_ptr error);
  void onCheckoutFailed(const QString& message);
  static std::shared_ptr<PopupDialog> buildCheckoutFailedDialog(const QString& message);
  void onCheckoutReply(ordered_json reply, const QString& method);
  // What the analytics events carry of a payment link: its scheme, host and
  // port, or its first ten characters when it is no address.
  static QString paymentLinkForm(const QString& link);

  // The store notice popup of the configuration.
  QCoro::Task<void> showStoreNotice();

 signals:
  void changed();

 private:
  QCoro::Task<void> initStoreScreen();
  void redraw();
  void afterDraw();
  std::optional<QString> presetId() const { return presetId_; }
  std::optional<QString> presetPid() const { return presetPid_; }
  void endCheckout();

  std::shared_ptr<StoreService> store_;
  StoreScreenFields fields_;
  bool appStoreView_ = false;
  int currentTab_ = 0;
  std::unique_ptr<AppStorePlanView> appStorePlans_;
  std::unique_ptr<PlanListView> lists_[2];
  std::optional<Plan> selectedPlan_;
  qint64 deviceCount_ = 0;
  qint64 maxExtraDevices_ = 20;
  bool checkoutRunning_ = false;
  std::optional<QString> presetId_;
  std::optional<QString> presetPid_;
  std::optional<qint64> presetDevices_;
  bool afterDrawQueued_ = false;
  std::unique_ptr<ProgressDialog> progress_;
};

// The most devices a checkout may add above a plan's own: the remote
// "max_extra_devices", 20 when it is missing or not a whole number.
qint64 readMaxExtraDevices();

// Puts StoreScreen on the route "store".
void registerStoreScreen();

}  // namespace morvaleq
