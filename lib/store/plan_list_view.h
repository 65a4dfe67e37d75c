// One list of plan cards, regular or VIP, over the store service's list of
// that kind. The store screen shows one per tab; the app-store plan view
// shows them in app-store mode, where the store's own names and prices win
// and, unless the configuration says otherwise, plans without a store product
// are left out.
//
// It is the cards' model: a card's texts are made when the list draws that
// card, so a long list costs what the cards on screen cost, and a change of
// the selection redraws the two cards it concerns.
#pragma once

#include <QAbstractListModel>
#include <QPointer>
#include <QString>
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

class PlanListView : public QAbstractListModel {
  Q_OBJECT
  Q_PROPERTY(QString kind READ kind CONSTANT)
  Q_PROPERTY(bool refreshing READ refreshing NOTIFY changed)
  // "plan_update_success" or "plan_update_failed" translated once a refresh ended.
  Q_PROPERTY(QString refreshMessage READ refreshMessage NOTIFY changed)

 public:
  PlanListView(PlanListInputs inputs, std::shared_ptr<StoreService> store, QObject* parent = nullptr);

  // The one role, "plan": the card's map (planCard).
  enum Role { CardRole = Qt::UserRole + 1 };

  QString kind() const { return inputs_.kind; }
  // The plans of the service's list, after the app-store mode's filter (buildPlanList).
  QList<Plan> plans();
  bool refreshing() const { return refreshing_; }
  QString refreshMessage() const { return refreshMessage_; }

  int rowCount(const QModelIndex& parent = QModelIndex()) const override;
  QVariant data(const QModelIndex& index, int role = CardRole) const override;
  QHash<int, QByteArray> roleNames() const override;

  // A tap on the card at `index`.
  Q_INVOKABLE void select(int index);
  // The page's selection may have changed: the cards whose mark changed are drawn again.
  void selectionChanged();
  // The pull of the list.
  Q_INVOKABLE void reloadPlans();
  // Runs after every drawing of the list.
  void applyPlanSelection();
  // Whether the list shows that plan (the same pid).
  bool holds(const Plan& plan);

 signals:
  void changed();

 private:
  // None: nothing selected; else the selected plan's id, which may be none.
  using SelectionMark = std::optional<std::optional<QString>>;

  QList<Plan>* storeList() const;
  SelectionMark selectionMark() const;
  void reloadShown();
  void redrawCardsOf(const SelectionMark& mark);

  PlanListInputs inputs_;
  std::shared_ptr<StoreService> store_;
  bool noIapShowPlan_ = true;
  // The plans drawn, as of the service's last change.
  QList<Plan> shown_;
  // The selection the cards were drawn with.
  SelectionMark drawnSelection_;
  bool refreshing_ = false;
  QString refreshMessage_;
};

}  // namespace morvaleq
