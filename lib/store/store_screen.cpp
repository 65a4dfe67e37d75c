/*
 * Holds the state of the store page: the tab, the chosen plan, its device count and the total that
 * follows from them. The two plan lists read this state through closures and report a choice to
 * selectPlan, which ends in redraw(). That tells the lists, emits changed and queues afterDraw,
 * where the current tab's list can apply its own selection. In the app-store view, an
 * AppStorePlanView handles a chosen card first. The constructor also starts loading the plans and
 * refreshing the server configuration, after which the store notice may appear.
 */
#include "lib/store/store_screen.h"

#include <QUrl>
#include <algorithm>

#include "lib/core/app_config.h"
#include "lib/core/app_values.h"
#include "lib/core/server_hooks.h"
#include "lib/store/app_store_plan_view.h"
#include "lib/store/plan_list_view.h"
#include "lib/store/plan_prices.h"
#include "lib/store/store_pages.h"
#include "lib/store/store_service.h"
#include "lib/ui/dialog_service.h"
#include "lib/ui/dialogs.h"
#include "lib/ui/navigation.h"
#include "lib/ui/screens.h"
#include "platform/core/async.h"

namespace morvaleq {

namespace {

constexpr qint64 kDefaultMaxExtraDevices = 20;
constexpr qint64 kPlansMaxAgeMs = 10'000;
constexpr qint64 kConfigMaxAgeMs = 60'000;

std::optional<QString> nonEmpty(const QString& text) {
  return text.isEmpty() ? std::nullopt : std::optional<QString>(text);
}

}  // namespace

qint64 readMaxExtraDevices() {
  const std::optional<QString> value = appConfig().remoteValue(QStringLiteral("max_extra_devices"));
  if (!value) return kDefaultMaxExtraDevices;
  bool ok = false;
  // " 5 " gives 5 and "0" allows no extra devices, while "2.5" and "-1" fall back to 20.
  const qint64 count = value->trimmed().toLongLong(&ok, 10);
  // A count that is no whole number, or a negative one, would let the buttons
  // run past the plan's own devices.
  return ok && count >= 0 ? count : kDefaultMaxExtraDevices;
}

StoreScreen::StoreScreen(StoreScreenFields fields, std::shared_ptr<StoreService> store, QObject* parent)
    : QObject(parent),
      store_(store ? std::move(store) : storePages::rootStoreService()),
      fields_(std::move(fields)) {
  appStoreView_ = isStoreChannelBuild() && fields_.showIAP;
  currentTab_ = fields_.initialTab;
  presetId_ = nonEmpty(fields_.id);
  presetPid_ = nonEmpty(fields_.pid);
  presetDevices_ = fields_.devices;
  maxExtraDevices_ = readMaxExtraDevices();
  // Set up ahead of the lists, because their closures test appStorePlans_ whenever they are
  // called.
  if (appStoreView_) {
    // The app-store view keeps the route's preset itself: it acts once, even
    // when the choice stops at the account-required dialog.
    appStorePlans_ = std::make_unique<AppStorePlanView>(
        [this](std::optional<Plan> plan) { selectPlan(std::move(plan)); }, fields_.id, fields_.pid);
    connect(appStorePlans_.get(), &AppStorePlanView::changed, this, &StoreScreen::redraw);
  }

  // The order fixes the tab numbers: regularList, vipList and initialTab rely on 0 being regular
  // and 1 being VIP.
  const char* kinds[] = {"regular", "vip"};
  for (int tab = 0; tab < 2; ++tab) {
    PlanListInputs inputs;
    inputs.kind = QLatin1String(kinds[tab]);
    // The closures read the members at the time of the call, so a list sees the current choice.
    // They hold a bare this, which is sound because the screen owns the lists.
    inputs.selectedPlan = [this] { return selectedPlan_; };
    inputs.onSelect = [this](std::optional<Plan> plan) {
      // Only a real plan goes through the app-store view; clearing the choice goes straight to
      // selectPlan.
      if (appStorePlans_ && plan)
        spawn(appStorePlans_->onAppStorePlanChosen(std::move(*plan)));
      else
        selectPlan(std::move(plan));
    };
    inputs.selectFirst = !appStoreView_;
    inputs.appStoreMode = appStoreView_;
    inputs.presetId = [this] { return appStorePlans_ ? nonEmpty(appStorePlans_->presetId()) : presetId_; };
    inputs.presetPid = [this] { return appStorePlans_ ? nonEmpty(appStorePlans_->presetPid()) : presetPid_; };
    inputs.switchTab = [this](int index) {
      // Queued, so that the tab changes after the calling list has finished its own work. Qt drops
      // the call if the screen is destroyed first.
      QMetaObject::invokeMethod(
          this, [this, index] { setCurrentTab(index); }, Qt::QueuedConnection);
    };
    lists_[tab] = std::make_unique<PlanListView>(std::move(inputs), store_);
  }
  if (store_) connect(store_.get(), &StoreService::changed, this, &StoreScreen::redraw);
  spawn(initStoreScreen());
  redraw();
}

StoreScreen::~StoreScreen() = default;

QObject* StoreScreen::regularList() const { return lists_[0].get(); }
QObject* StoreScreen::vipList() const { return lists_[1].get(); }
PlanListView& StoreScreen::planList(int tab) const { return *lists_[tab == 1 ? 1 : 0]; }

void StoreScreen::setCurrentTab(int tab) {
  tab = tab == 1 ? 1 : 0;
  if (tab == currentTab_) return;
  currentTab_ = tab;
  // The bottom panel prices the plan chosen on the tab shown: a plan of the
  // other tab gives way to this tab's own choice (its recommended plan, or none).
  if (!appStoreView_ && selectedPlan_ && !planList(tab).holds(*selectedPlan_)) {
    // Clearing first lets the new tab's list choose from an empty selection. selectPlan already
    // redraws, so this branch returns without doing it again.
    selectPlan(std::nullopt);
    planList(tab).applyPlanSelection();
    return;
  }
  redraw();
}

QString StoreScreen::appStoreNotice() const { return appStorePlans_ ? appStorePlans_->notice() : QString(); }

bool StoreScreen::plansLoading() const { return store_ && store_->plansLoading(); }

QString StoreScreen::noticeBar() const {
  return appConfig().remoteValue(QStringLiteral("shop_notice_bar")).value_or(QString());
}

QString StoreScreen::deviceLabel() const {
  return storePages::translated(
      deviceCount_ == 1 ? QStringLiteral("checkout_device") : QStringLiteral("checkout_device_plural"),
      std::nullopt, {{QStringLiteral("count"), QString::number(deviceCount_)}});
}

bool StoreScreen::canAddDevice() const {
  // A plan with 5 devices of its own and a limit of 20 extra can go up to 25.
  return selectedPlan_ && deviceCount_ < selectedPlan_->link + maxExtraDevices_;
}

bool StoreScreen::canRemoveDevice() const { return selectedPlan_ && selectedPlan_->link < deviceCount_; }

QString StoreScreen::totalText() const {
  if (!selectedPlan_) return QString();
  // The store's price text is left out here because the total changes with the device count.
  return formatPrice(*selectedPlan_, false, priceForDevices(*selectedPlan_, deviceCount_));
}

void StoreScreen::redraw() {
  // The constructor fills the slots one after the other, so a redraw during that time can meet an
  // empty one.
  for (const std::unique_ptr<PlanListView>& list : lists_)
    if (list) list->selectionChanged();
  emit changed();
  // Several redraws in one turn of the event loop share a single queued afterDraw.
  if (afterDrawQueued_) return;
  afterDrawQueued_ = true;
  QMetaObject::invokeMethod(this, &StoreScreen::afterDraw, Qt::QueuedConnection);
}

void StoreScreen::afterDraw() {
  // Reset before the selection is applied, so that a redraw it causes can queue another pass.
  afterDrawQueued_ = false;
  // Only the list of the tab shown is drawn.
  planList(currentTab_).applyPlanSelection();
}

void StoreScreen::selectPlan(std::optional<Plan> plan) {
  // Any choice, even of no plan, uses up the route's preset, so it cannot override a later choice
  // by the user.
  presetId_.reset();
  presetPid_.reset();
  qint64 count = deviceCount_;
  const std::optional<QString> newId = plan ? plan->id : std::nullopt;
  const std::optional<QString> oldId = selectedPlan_ ? selectedPlan_->id : std::nullopt;
  // The count starts from the plan's own devices only when the id changes; choosing the same plan
  // again keeps the count the user set.
  if (newId != oldId && plan) count = plan->link;
  if (presetDevices_) {
    // The preset count is held between the plan's own devices and the limit. With 5 own devices
    // and 20 extra, a preset of 3 becomes 5, 12 stays 12 and 40 becomes 25.
    if (!selectedPlan_ && plan)
      count = std::min(std::max(*presetDevices_, plan->link), plan->link + maxExtraDevices_);
    presetDevices_.reset();
  }
  // The plan is moved away here, so everything that reads it has to come before this line.
  selectedPlan_ = std::move(plan);
  deviceCount_ = count;
  redraw();
}

void StoreScreen::addDevice() {
  if (!canAddDevice()) return;
  ++deviceCount_;
  redraw();
}

void StoreScreen::removeDevice() {
  if (!canRemoveDevice()) return;
  --deviceCount_;
  if (selectedPlan_ && deviceCount_ < selectedPlan_->link) deviceCount_ = selectedPlan_->link;
  redraw();
}

QCoro::Task<void> StoreScreen::initStoreScreen() {
  QPointer<StoreScreen> self(this);
  if (store_) {
    // A failed load only needs a redraw, which makes the page read plansLoading again. The pointer
    // guards against a screen that closed meanwhile.
    auto onError = [self](std::exception_ptr) {
      if (self) self->redraw();
    };
    // Spawned rather than awaited, so the plans load alongside the configuration refresh below.
    spawn(store_->loadPlans(QStringLiteral("buy"), storePages::currentUserToken(), fields_.showIAP, {},
                            kPlansMaxAgeMs, onError));
  }
  try {
    co_await serverHooks().refreshServerConfig(kConfigMaxAgeMs);
  } catch (...) {
    // The notice and the device limit then come from the configuration held.
  }
  if (!self) co_return;
  // The constructor read the limit from the configuration held before the refresh, so it is read
  // again here.
  maxExtraDevices_ = readMaxExtraDevices();
  co_await showStoreNotice();
}

QCoro::Task<void> StoreScreen::showStoreNotice() {
  const std::optional<QString> text = appConfig().remoteValue(QStringLiteral("shop_popup"));
  if (!text || text->isEmpty()) co_return;
  QPointer<StoreScreen> self(this);
  const std::optional<QString> link = appConfig().remoteValue(QStringLiteral("shop_popup_link"));
  const bool openable = link ? co_await canOpenLink(*link) : false;
  // The link check may outlast the page. After the dialog no member is used, so this is the last
  // test needed.
  if (!storePages::isShown(self)) co_return;
  auto dialog = std::make_shared<PopupDialog>();
  dialog->title = storePages::translated(QStringLiteral("notice_store_title"));
  dialog->message = *text;
  dialog->buttonLabel =
      storePages::translated(openable ? QStringLiteral("popup_redirect") : QStringLiteral("popup_dismiss"));
  dialog->closeIcon = openable;
  const QVariant result = co_await showDialog(dialog, {}, storePages::rootContext());
  // Only a result of true opens the link; other ways of closing the dialog do nothing. openable
  // also implies that link holds a value, which makes the dereference below valid.
  if (result.typeId() == QMetaType::Bool && result.toBool() && openable) {
    LinkOptions options;
    options.type = QStringLiteral("launch_url_shop_notice");
    co_await openExternalUrl(*link, options);
  }
}

void registerStoreScreen() {
  registerStateScreen(QString::fromLatin1(storeRoutes::kStore),
                      QUrl(QStringLiteral("qrc:/lib/store/StoreScreen.qml")),
                      [](const RouteArguments& arguments) -> std::unique_ptr<QObject> {
                        // The pointer form of any_cast gives null instead of throwing when the
                        // route carries no such fields. The screen then opens with the defaults,
                        // on the regular tab.
                        const auto* fields = std::any_cast<StoreScreenFields>(&arguments.fields);
                        return std::make_unique<StoreScreen>(fields ? *fields : StoreScreenFields{});
                      });
}

}  // namespace morvaleq
