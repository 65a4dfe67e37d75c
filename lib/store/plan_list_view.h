// One list of plan cards, regular or VIP, over the store service's list of
// that kind. The store screen shows one per tab; the app-store plan view
// shows them in app-store mode, where the store's own names and prices win
// and, unless the configuration says otherwise, plans without a store product
// are left out.
#pragma once

#include <QObject>
#include <QPointer>
#include <QString>
#include <QVariantList>
#include <QVariantMap>
#include <functional>
#include <memory>
#include <optional>

#include "lib/server/plan.h"

namespace morvaleq {

class StoreService;

// What a list needs of the page that shows it.
struct PlanListInputs {
  QString kind;  // "regular" or "vip"
  std::function<std::optional<Plan>()> selectedPlan;
  std::function<void(std::optional<Plan>)> onSelect;
  bool selectFirst = false;
  bool appStoreMode = false;
  std::function<std::optional<QString>()> presetId;
  std::function<std::optional<QString>()> presetPid;
  // Shows the tab of that index, after the next frame.
  std::function<void(int)> switchTab;
};

// The texts and marks of one card, as the list's QML draws them.
QVariantMap planCard(const Plan& plan, const QString& kind, bool selected, bool appStoreMode);

class PlanListView : public QObject {
  Q_OBJECT
  Q_PROPERTY(QString kind READ kind CONSTANT)
  // One map per card: see planCard.
  Q_PROPERTY(QVariantList cards READ cards NOTIFY changed)
  Q_PROPERTY(bool refreshing READ refreshing NOTIFY changed)
  // "plan_update_success" or "plan_update_failed" translated once a refresh ended.
  Q_PROPERTY(QString refreshMessage READ refreshMessage NOTIFY changed)

 public:
  PlanListView(PlanListInputs inputs, std::shared_ptr<StoreService> store, QObject* parent = nullptr);

  QString kind() const { return inputs_.kind; }
  // The plans shown, after the app-store mode's filter (buildPlanList).
  QList<Plan> plans();
  QVariantList cards();
  bool refreshing() const { return refreshing_; }
  QString refreshMessage() const { return refreshMessage_; }

  // A tap on the card at `index`.
  Q_INVOKABLE void select(int index);
  // The pull of the list.
  Q_INVOKABLE void reloadPlans();
  // Runs after every drawing of the list.
  void applyPlanSelection();

 signals:
  void changed();

 private:
  QList<Plan>* storeList() const;

  PlanListInputs inputs_;
  std::shared_ptr<StoreService> store_;
  bool noIapShowPlan_ = true;
  bool refreshing_ = false;
  QString refreshMessage_;
};

}  // namespace morvaleq
