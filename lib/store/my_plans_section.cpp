/*
 * Builds the rows for the user's orders and carries a plan switch from the tap to its outcome
 * dialog. Changes of the user and order services all land in initMyPlansSection(), which re-reads
 * the current order and starts one refresh per sign-in once both services are idle. A tap goes
 * through confirmSwitch(), which records the chosen order, to runPlanSwitch(), which holds busy_
 * until the service has reported success, failure or neither. Code that waits keeps a QPointer to
 * the section and tests it before touching members again.
 */
#include "lib/store/my_plans_section.h"

#include <QDateTime>
#include <QPointer>
#include <QUrl>
#include <QVariantMap>

#include "lib/account/my_plans_slot.h"
#include "lib/account/page_support.h"
#include "lib/account/user_service.h"
#include "lib/core/analytics_service.h"
#include "lib/store/order_service.h"
#include "lib/store/result_dialogs.h"
#include "lib/ui/dialog_service.h"
#include "platform/core/async.h"

namespace morvaleq {

using namespace accountPages;

namespace {

constexpr qint64 kDaySeconds = 86400;

// Null without a root context, and also when the context holds another OrderService
// implementation, because the cast then fails.
std::shared_ptr<OrderServiceImpl> rootOrders() {
  ScreenContext* context = rootContext();
  return context ? std::dynamic_pointer_cast<OrderServiceImpl>(context->orderService) : nullptr;
}

QString payTimeText(const std::optional<qint64>& payTimeMicros) {
  if (!payTimeMicros) return translated(QStringLiteral("not_applicable"));
  return QDateTime::fromMSecsSinceEpoch(*payTimeMicros / 1000).toLocalTime().toString(QStringLiteral("yyyy/MM/dd"));
}

// What a switch's callbacks received; neither when the user was signed out instead.
struct SwitchOutcome {
  bool done = false;
  std::optional<User> user;
  std::exception_ptr error;
};

}  // namespace

// A service that isn't given is taken from the root view and may still be null, so the methods
// below test for that. The watches are connected before the first refresh, whose changes must come
// back here.
MyPlansSection::MyPlansSection(std::shared_ptr<UserServiceImpl> users, std::shared_ptr<OrderServiceImpl> orders,
                               QObject* parent)
    : QObject(parent),
      users_(users ? std::move(users) : userServiceOf()),
      orders_(orders ? std::move(orders) : rootOrders()) {
  if (users_)
    usersWatch_ = connect(users_.get(), &UserService::changed, this, &MyPlansSection::initMyPlansSection);
  if (orders_)
    ordersWatch_ = connect(orders_.get(), &OrderService::changed, this, &MyPlansSection::initMyPlansSection);
  initMyPlansSection();
}

MyPlansSection::~MyPlansSection() {
  QObject::disconnect(usersWatch_);
  QObject::disconnect(ordersWatch_);
}

bool MyPlansSection::loading() const { return orders_ && orders_->ordersLoading(); }

// Whole days are cut down and a remainder shows as "+": 200,000 seconds are 2 days and 27,200
// seconds, so "2" with "+", while 172,800 give "2" alone. Negative input counts as 0.
QString MyPlansSection::daysText(qint64 seconds) {
  seconds = std::max<qint64>(0, seconds);
  const TemplateArgs args{{QStringLiteral("days"), QString::number(seconds / kDaySeconds)},
                          {QStringLiteral("day_unit"), translated(QStringLiteral("day_unit"))},
                          {QStringLiteral("day_plus"), seconds % kDaySeconds ? QStringLiteral("+") : QString()}};
  return translatedFirst({QStringLiteral("plan_switch_days_remain_plus"), QStringLiteral("plan_switch_days_remain")},
                         std::nullopt, args);
}

QString MyPlansSection::devicesText(qint64 link) {
  return translated(link == 1 ? QStringLiteral("plan_device") : QStringLiteral("plan_device_plural"), std::nullopt,
                    {{QStringLiteral("count"), QString::number(link)}});
}

// ------------------------------------------------------------------ refresh

void MyPlansSection::initMyPlansSection() {
  const bool signedIn = users_ && users_->isSignedIn();
  // The step from signed out to signed in raises the flag, which stays up across calls, so a
  // sign-in seen while a service is at work isn't lost.
  refreshPending_ = refreshPending_ || (signedIn && !wasSignedIn_);
  wasSignedIn_ = signedIn;
  const std::optional<User> user = users_ ? users_->currentUser() : std::nullopt;
  currentOrderId_ = user ? user->oid : std::nullopt;
  emit changed();
  // While either service is at work the flag is kept, and a later changed() of that service brings
  // control back here to try again.
  if (!refreshPending_ || !users_ || users_->busy() || loading()) return;
  // Cleared first: the two starts below announce changes that come back here.
  refreshPending_ = false;
  QPointer<MyPlansSection> self(this);
  UserService::RefreshStatusOptions options;
  options.devices = true;
  options.onSuccess = [self] {
    if (self) self->countBoundDevices();
  };
  spawn(users_->refreshUserStatus(std::move(options)));
  if (orders_) spawn(orders_->fetchOrders(user ? user->token : QString()));
}

// Runs after a successful status refresh. The number of tokens serves as the number of bound
// devices; no user, or tokens that aren't an array, count as 0.
void MyPlansSection::countBoundDevices() {
  const std::optional<User> user = users_ ? users_->currentUser() : std::nullopt;
  boundDevices_ = user && user->tokens.is_array() ? int(user->tokens.size()) : 0;
  currentOrderId_ = user ? user->oid : std::nullopt;
  emit changed();
}

// ------------------------------------------------------------------ rows

QVariantList MyPlansSection::rows() const {
  QVariantList rows;
  if (!orders_) return rows;
  const std::optional<QString> selected = selectedOrderId();
  const auto add = [&](const Access& order, bool enabled) {
    const QString oid = order.oid.value_or(QString());
    // An order without an oid reads as the empty text; testing currentOrderId_ first keeps it from
    // passing as current when the user has no order.
    const bool current = currentOrderId_ && oid == *currentOrderId_;
    // The current and the disabled orders count what is left; another enabled one its whole length.
    const qint64 seconds = !enabled || current ? order.remainingSeconds : order.time;
    QVariantMap row;
    row.insert(QStringLiteral("oid"), oid);
    row.insert(QStringLiteral("name"), order.name);
    row.insert(QStringLiteral("payTime"), payTimeText(order.payTime));
    row.insert(QStringLiteral("days"), daysText(seconds));
    row.insert(QStringLiteral("devices"), devicesText(order.link));
    row.insert(QStringLiteral("enabled"), enabled);
    row.insert(QStringLiteral("current"), enabled && current);
    row.insert(QStringLiteral("selected"), enabled && selected && oid == *selected);
    rows << row;
  };
  for (const Access& order : orders_->enabledOrders()) add(order, true);
  for (const Access& order : orders_->disabledOrders()) add(order, false);
  return rows;
}

// The pointer leads into the order service's own list, which a fetch clears and refills, so don't
// keep it across a co_await.
const Access* MyPlansSection::enabledOrder(const QString& oid) const {
  if (!orders_) return nullptr;
  for (const Access& order : orders_->enabledOrders())
    if (order.oid.value_or(QString()) == oid) return &order;
  return nullptr;
}

// ------------------------------------------------------------------ switch

void MyPlansSection::choose(const QString& oid) { spawn(confirmSwitch(oid)); }

QCoro::Task<void> MyPlansSection::confirmSwitch(QString oid) {
  const Access* order = enabledOrder(oid);
  if (!order || busy_ || oid == selectedOrderId().value_or(QString())) co_return;
  QPointer<MyPlansSection> self(this);
  ConfirmDialog dialog;
  dialog.title = translated(QStringLiteral("plan_switch_title"));
  // The body appears when the new order allows fewer devices than are bound: with 3 bound, a link
  // of 2 shows it and a link of 3 doesn't.
  if (order->link < boundDevices_)
    dialog.body << DialogView::text(translated(QStringLiteral("switch_plan_confirm_body")));
  const QVariant result = co_await showDialog(std::move(dialog), {}, rootContext());
  // A dialog closed without a choice need not return a bool, so the type is tested first; anything
  // but true leaves the plan as it is.
  if (!self || result.typeId() != QMetaType::Bool || !result.toBool()) co_return;
  self->chosenOrderId_ = oid;
  emit self->changed();
  co_await self->runPlanSwitch();
}

QCoro::Task<void> MyPlansSection::runPlanSwitch() {
  // Tested again because another switch may have started while the confirmation was open. The
  // caller must have set chosenOrderId_.
  if (busy_ || !chosenOrderId_ || !users_) co_return;
  QPointer<MyPlansSection> self(this);
  busy_ = true;
  emit changed();
  auto progress = std::make_shared<ProgressDialog>(rootContext());
  auto outcome = std::make_shared<SwitchOutcome>();
  // Named outside the co_await: GCC 12 destroys a capturing lambda written inside one twice.
  UserServiceImpl::UserCallback onDone = [outcome](const User& user) {
    outcome->done = true;
    outcome->user = user;
  };
  UserServiceImpl::ErrorCallback onError = [outcome](std::exception_ptr error) { outcome->error = error; };
  // This copy keeps the service alive through the switch even if the section and its own reference
  // go away.
  const std::shared_ptr<UserServiceImpl> users = users_;
  co_await users->switchActivePlan(*chosenOrderId_, std::move(onDone), std::move(onError));
  logEventIfRegistered(QStringLiteral("switch_plan"), {});
  // Closed before the test of self, so that the progress dialog also goes away when the section no
  // longer exists.
  progress->close();
  if (!self) co_return;
  if (outcome->done) {
    self->onPlanSwitched(outcome->user);
  } else if (outcome->error) {
    self->onPlanSwitchFailed(outcome->error);
  } else {
    // Signed out by the service's own dialog.
    self->busy_ = false;
    self->chosenOrderId_.reset();
    emit self->changed();
  }
}

void MyPlansSection::onPlanSwitched(const std::optional<User>& user) {
  busy_ = false;
  chosenOrderId_.reset();
  // Taking devices and order from the callback's user lets the rows show the new plan without
  // another fetch.
  if (user) {
    boundDevices_ = user->tokens.is_array() ? int(user->tokens.size()) : 0;
    currentOrderId_ = user->oid;
  }
  emit changed();
  spawn(showDialog(buildSuccessMarkDialog(translated(QStringLiteral("plan_switch_success_title"))), {},
                   rootContext()));
}

void MyPlansSection::onPlanSwitchFailed(std::exception_ptr error) {
  busy_ = false;
  chosenOrderId_.reset();
  emit changed();
  spawn(showDialog(buildFailureDialog(translated(QStringLiteral("plan_switch_failed_title")), error), {},
                   rootContext()));
}

void installStoreMyPlansSection() {
  installMyPlansSection({QUrl(QStringLiteral("qrc:/lib/store/MyPlansSection.qml")),
                         []() -> std::unique_ptr<QObject> { return std::make_unique<MyPlansSection>(); }});
}

}  // namespace morvaleq
