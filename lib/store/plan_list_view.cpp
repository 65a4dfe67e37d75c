/*
 * Turns the store service's plans of one kind into list rows and keeps a selection in step with
 * them. The rows are a copy, renewed whenever the service reports a change, and each card's map is
 * built from that copy on request. The selection itself belongs to the page and is read and set
 * through the callbacks in the inputs; the view remembers only the mark it last drew. A pull asks
 * the service to load again, and the outcome comes back through callbacks that may outlive the
 * view.
 */
#include "lib/store/plan_list_view.h"

#include <algorithm>
#include <utility>

#include "lib/core/app_config.h"
#include "lib/core/formatters.h"
#include "lib/store/plan_prices.h"
#include "lib/store/store_pages.h"
#include "lib/store/store_service.h"
#include "platform/core/async.h"

namespace morvaleq {

namespace {

// Plan times are in minutes, and the integer division drops a part day: 43200 gives 30, 1500 gives
// 1.
constexpr qint64 kMinutesPerDay = 1440;

QString number(qint64 value) { return QString::number(value); }

// A negative flow means unlimited. If the formatter throws, the bare number is shown so that the
// card can still be drawn.
QString dataText(const Plan& plan) {
  QString data;
  if (plan.flow < 0) {
    data = storePages::translated(QStringLiteral("unlimited"));
  } else {
    try {
      data = formatBytes(double(plan.flow));
    } catch (const std::exception&) {
      data = number(plan.flow);
    }
  }
  return storePages::translated(QStringLiteral("plan_data"), std::nullopt, {{QStringLiteral("data"), data}});
}

// Compares optionals, so a missing pid equals another missing pid.
bool hasPid(const QList<Plan>& plans, const std::optional<QString>& pid) {
  return std::any_of(plans.begin(), plans.end(), [&](const Plan& plan) { return plan.pid == pid; });
}

}  // namespace

QVariantMap planCard(const Plan& plan, const QString& kind, bool selected, bool appStoreMode) {
  const bool vip = kind == QLatin1String("vip");
  QVariantMap card;
  card.insert(QStringLiteral("id"), plan.id.value_or(QString()));
  card.insert(QStringLiteral("pid"), plan.pid.value_or(QString()));
  card.insert(QStringLiteral("vip"), vip);
  card.insert(QStringLiteral("selected"), selected);
  card.insert(QStringLiteral("background"), vip ? QStringLiteral("assets/images/plan_bg_vip.png")
                                                : QStringLiteral("assets/images/plan_bg.png"));
  card.insert(QStringLiteral("badge"), vip ? QStringLiteral("assets/images/icons/vip_badge.png")
                                           : QStringLiteral("assets/images/icons/regular_badge.png"));
  // The store's name needs both the mode and a store product; otherwise the plan's own localized
  // name is used.
  const bool storeName = appStoreMode && plan.storeProduct;
  card.insert(QStringLiteral("name"), storeName ? plan.storeProduct->name : planLocalizedName(plan));
  card.insert(QStringLiteral("data"), dataText(plan));
  card.insert(QStringLiteral("devices"),
              storePages::translated(
                  plan.link == 1 ? QStringLiteral("plan_device") : QStringLiteral("plan_device_plural"),
                  std::nullopt, {{QStringLiteral("count"), number(plan.link)}}));

  // A subscription takes its unit and count from the store product. With unit "month" and count 3,
  // the key is months_display, filled with months = 3 and the translated month_unit. Without a
  // unit it falls back to days, and without a count the number of days from the plan's own time
  // stays.
  const bool subscription = appStoreMode && plan.storeProduct && plan.storeProduct->isSubscription;
  QString unit = QStringLiteral("day");
  qint64 count = plan.time / kMinutesPerDay;
  if (subscription) {
    unit = plan.storeProduct->periodUnit.value_or(QStringLiteral("day"));
    if (plan.storeProduct->periodCount) count = *plan.storeProduct->periodCount;
  }
  const QString unitKey = unit + QStringLiteral("_unit");
  card.insert(QStringLiteral("period"),
              storePages::translated(
                  unit + QStringLiteral("s_display"), std::nullopt,
                  {{unit + QStringLiteral("s"), number(count)}, {unitKey, storePages::translated(unitKey)}}));
  // Subscriptions never show a bonus. For another plan, time_display 43200 with bonusTime 4320
  // strikes out 30 days and announces 3 more. Without a bonus both texts are empty.
  const bool bonus = !subscription && plan.bonusTime >= 1;
  card.insert(QStringLiteral("struckDays"), bonus ? number(plan.time_display / kMinutesPerDay) : QString());
  card.insert(QStringLiteral("bonus"),
              bonus ? storePages::translated(
                          QStringLiteral("plan_time_bonus"), std::nullopt,
                          {{QStringLiteral("days"), number(plan.time_display / kMinutesPerDay)},
                           {QStringLiteral("days_bonus"), number(plan.bonusTime / kMinutesPerDay)}})
                    : QString());
  QString tag;
  // Recommended wins when a plan carries both flags.
  if (plan.recommended)
    tag = storePages::translated(QStringLiteral("plan_recommended"));
  else if (plan.popular)
    tag = storePages::translated(QStringLiteral("plan_special"));
  card.insert(QStringLiteral("tag"), tag);
  card.insert(QStringLiteral("tagRecommended"), plan.recommended);
  card.insert(QStringLiteral("price"), formatPrice(plan, appStoreMode));
  const bool struck = showsListPrice(plan, appStoreMode);
  card.insert(QStringLiteral("listPrice"), struck ? listPriceText(plan, appStoreMode) : QString());
  return card;
}

PlanListView::PlanListView(PlanListInputs inputs, std::shared_ptr<StoreService> store, QObject* parent)
    : QAbstractListModel(parent), inputs_(std::move(inputs)), store_(std::move(store)) {
  // A missing remote value is read as "on". The setting is read once here, so a later change of it
  // does not reach this view, unlike reviewMode, which plans() looks up on each call.
  noIapShowPlan_ =
      isTruthy(appConfig().remoteValue(QStringLiteral("no_iap_show_plan")).value_or(QStringLiteral("on")));
  reloadShown();
  // The rows are renewed before changed() goes out, so its listeners find the new list. With this
  // view as the context object, the connection ends when the view is destroyed.
  if (store_)
    connect(store_.get(), &StoreService::changed, this, [this] {
      reloadShown();
      emit changed();
    });
}

// Points into the service's own list rather than to a copy, which lets plans() remove entries from
// it. Null without a service.
QList<Plan>* PlanListView::storeList() const {
  if (!store_) return nullptr;
  return inputs_.kind == QLatin1String("vip") ? &store_->vipPlans() : &store_->regularPlans();
}

QList<Plan> PlanListView::plans() {
  QList<Plan>* list = storeList();
  if (!list) return {};
  // The app-store view drops them from the service's own list, for every view until the next load.
  if (inputs_.appStoreMode && (!noIapShowPlan_ || appConfig().reviewMode))
    list->removeIf([](const Plan& plan) { return !plan.storeProduct; });
  return *list;
}

// The mark is renewed inside the reset together with the rows, so the cards drawn afterwards agree
// with the current selection.
void PlanListView::reloadShown() {
  beginResetModel();
  shown_ = plans();
  drawnSelection_ = selectionMark();
  endResetModel();
}

// The explicit wrapping keeps a selected plan without an id apart from no selection at all.
PlanListView::SelectionMark PlanListView::selectionMark() const {
  const std::optional<Plan> selected = inputs_.selectedPlan ? inputs_.selectedPlan() : std::nullopt;
  return selected ? SelectionMark(selected->id) : std::nullopt;
}

int PlanListView::rowCount(const QModelIndex& parent) const {
  return parent.isValid() ? 0 : int(shown_.size());
}

// Reads the copy in shown_, not plans(), because row numbers must stay those announced by the last
// reset.
QVariant PlanListView::data(const QModelIndex& index, int role) const {
  if (role != CardRole || !index.isValid() || index.row() >= shown_.size()) return {};
  const Plan& plan = shown_[index.row()];
  const bool selected = drawnSelection_ && *drawnSelection_ == plan.id;
  return planCard(plan, inputs_.kind, selected, inputs_.appStoreMode);
}

QHash<int, QByteArray> PlanListView::roleNames() const { return {{CardRole, QByteArrayLiteral("plan")}}; }

// Goes through all rows without stopping at the first match, since several plans may share an id
// or have none.
void PlanListView::redrawCardsOf(const SelectionMark& mark) {
  if (!mark) return;
  for (qsizetype row = 0; row < shown_.size(); ++row)
    if (shown_[row].id == *mark) emit dataChanged(index(int(row)), index(int(row)), {CardRole});
}

void PlanListView::selectionChanged() {
  const SelectionMark now = selectionMark();
  if (now == drawnSelection_) return;
  // The new mark is stored before the signals go out, because a view may answer dataChanged by
  // calling data() at once, and that reads the mark. Going from "a" to "b" redraws the rows of
  // both; going from nothing to "b" redraws only those of "b".
  const SelectionMark before = std::exchange(drawnSelection_, now);
  redrawCardsOf(before);
  redrawCardsOf(now);
}

void PlanListView::select(int index) {
  const QList<Plan> shown = plans();
  if (index < 0 || index >= shown.size() || !inputs_.onSelect) return;
  inputs_.onSelect(shown[index]);
}

// Settles the selection in a fixed order: an existing selection, then the page's preset, then the
// first recommended plan of this list. Each stage that applies ends the run, so a preset that
// matches no plan also keeps the recommended one from being chosen.
void PlanListView::applyPlanSelection() {
  if (!store_ || !inputs_.onSelect) return;
  const std::optional<Plan> selected = inputs_.selectedPlan ? inputs_.selectedPlan() : std::nullopt;
  const QList<Plan> all = store_->vipPlans() + store_->regularPlans();
  if (selected) {
    // A selection is cleared only if its pid is in neither list, so one made in the other tab
    // survives. The replacement is left to a later run, which then finds nothing selected.
    if (inputs_.selectFirst && !hasPid(all, selected->pid)) inputs_.onSelect(std::nullopt);
    return;
  }
  const std::optional<QString> presetId = inputs_.presetId ? inputs_.presetId() : std::nullopt;
  const std::optional<QString> presetPid = inputs_.presetPid ? inputs_.presetPid() : std::nullopt;
  if (presetId || presetPid) {
    const auto preset = std::find_if(all.begin(), all.end(), [&](const Plan& plan) {
      // Each preset is tested for presence first; otherwise a missing preset id would match any
      // plan without an id.
      return (presetId && plan.id == presetId) || (presetPid && plan.pid == presetPid);
    });
    if (preset != all.end()) {
      const Plan chosen = *preset;
      inputs_.onSelect(chosen);
      // The plan's own type decides the tab, not this view's kind, as the search covers both
      // lists: 1 for VIP, 0 for the rest.
      if (inputs_.switchTab) inputs_.switchTab(chosen.type == QLatin1String("vip") ? 1 : 0);
    }
    return;
  }
  if (!inputs_.selectFirst) return;
  const QList<Plan> shown = plans();
  const auto recommended =
      std::find_if(shown.begin(), shown.end(), [](const Plan& plan) { return plan.recommended; });
  if (recommended != shown.end()) inputs_.onSelect(*recommended);
}

bool PlanListView::holds(const Plan& plan) { return hasPid(plans(), plan.pid); }

void PlanListView::reloadPlans() {
  // A second pull during a running one is ignored.
  if (refreshing_ || !store_) return;
  refreshing_ = true;
  refreshMessage_.clear();
  emit changed();
  QPointer<PlanListView> self(this);
  // Closes the refresh once: after the first call refreshing_ is false, and later calls return
  // without changing the message.
  const auto end = [self](const char* key) {
    if (!self || !self->refreshing_) return;
    self->refreshing_ = false;
    self->refreshMessage_ = storePages::translated(QString::fromLatin1(key));
    emit self->changed();
  };
  // Everything the coroutine needs is a parameter, not a capture. The lambda object is gone when
  // reloadPlans returns, while parameters are kept in the coroutine's own frame. The shared
  // pointer also keeps the service alive during the load.
  auto run = [](QPointer<PlanListView> self, std::shared_ptr<StoreService> store, bool appStoreMode,
                std::function<void(const char*)> end) -> QCoro::Task<void> {
    // Built outside the co_await: GCC 12 destroys the callbacks' temporaries there twice.
    StoreService::PlansCallback onLoaded = [self, end](const QList<Plan>& loaded) {
      if (self && self->inputs_.onSelect) {
        const std::optional<Plan> selected =
            self->inputs_.selectedPlan ? self->inputs_.selectedPlan() : std::nullopt;
        // Drops a selection whose plan is not among the loaded ones, before the success message is
        // announced.
        if (selected && !hasPid(loaded, selected->pid)) self->inputs_.onSelect(std::nullopt);
      }
      end("plan_update_success");
    };
    StoreService::ErrorCallback onError = [end](std::exception_ptr) { end("plan_update_failed"); };
    QCoro::Task<void> load =
        store->loadPlans(QStringLiteral("buy"), storePages::currentUserToken(), appStoreMode,
                         std::move(onLoaded), std::nullopt, std::move(onError));
    co_await std::move(load);
    // A load skipped because another one runs calls neither callback: the
    // pull simply ends, with no message.
    if (self && self->refreshing_) {
      self->refreshing_ = false;
      emit self->changed();
    }
  };
  spawn(run(self, store_, inputs_.appStoreMode, end));
}

}  // namespace morvaleq
