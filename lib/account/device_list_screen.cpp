/*
 * Keeps the rows of a device list and carries out unbinding, in one of two modes fixed at
 * construction by whether a sign-in retry was passed. Without one, dependenciesChanged follows the
 * account service: it fetches the devices after a sign-in and asks for an account while nobody is
 * signed in. With one, the given list is kept and runUnbind hands the chosen id to the retry. Rows
 * are found again by key after a wait, since the list may have been replaced meanwhile, and the
 * coroutines recheck the page before touching it.
 */
#include "lib/account/device_list_screen.h"

#include <QUrl>

#include "lib/account/page_support.h"
#include "lib/account/user_service.h"
#include "lib/core/analytics_service.h"
#include "lib/core/app_values.h"
#include "lib/core/formatters.h"
#include "lib/server/auth_errors.h"
#include "lib/ui/dialog_service.h"
#include "lib/ui/error_dialog.h"
#include "platform/core/async.h"

namespace morvaleq {

using namespace accountPages;

namespace {

// Every value of a device entry is read as text; none when absent or null.
std::optional<QString> field(const QVariantMap& device, const char* key) {
  const QVariant value = device.value(QLatin1String(key));
  if (!value.isValid() || value.isNull()) return std::nullopt;
  return value.toString();
}

// Before this, a "last_used" counts as unknown (the server's zero dates).
const QDateTime& earliestLastUse() {
  // Midnight in local time, to match the toLocal() values it is compared with.
  static const QDateTime earliest(QDate(2000, 1, 1), QTime(0, 0));
  return earliest;
}

// What an unbind's callbacks received.
struct UnbindOutcome {
  bool done = false;
  std::exception_ptr error;
};

}  // namespace

DeviceListScreen::Arguments DeviceListScreen::argumentsOf(const QVariantMap& values) {
  Arguments arguments;
  arguments.tokens = values.value(QStringLiteral("tokens")).toList();
  const QVariant login = values.value(QStringLiteral("login"));
  // A retry without a callable is dropped; the page then acts as the signed-in user's own list
  // instead of calling an empty function on unbind.
  if (login.canConvert<SignInRetry>() && login.value<SignInRetry>().run)
    arguments.login = login.value<SignInRetry>();
  return arguments;
}

DeviceListScreen::DeviceListScreen(Arguments arguments, std::shared_ptr<UserServiceImpl> users,
                                   QObject* parent)
    : QObject(parent),
      users_(users ? std::move(users) : userServiceOf()),
      login_(std::move(arguments.login)) {
  // Only the login member was moved out of arguments, so tokens is still intact here.
  setDevices(arguments.tokens);
  if (users_)
    watch_ = connect(users_.get(), &UserService::changed, this, &DeviceListScreen::dependenciesChanged);
  // The signal reports later changes only; this call covers the state the service is already in
  // when the page opens.
  dependenciesChanged();
}

DeviceListScreen::~DeviceListScreen() { QObject::disconnect(watch_); }

void DeviceListScreen::setDevices(const QVariantList& devices) {
  entries_.clear();
  // Values that aren't maps are skipped. nextKey_ runs on across calls, so a key held from an
  // earlier list matches no new entry: two devices get keys 1 and 2, and after a refetch the same
  // two get 3 and 4.
  for (const QVariant& device : devices)
    if (device.typeId() == QMetaType::QVariantMap) entries_.append(Entry{device.toMap(), false, nextKey_++});
}

// The pointer leads into entries_ and holds only until the list changes, so look it up again after
// each wait.
DeviceListScreen::Entry* DeviceListScreen::entryByKey(quint64 key) {
  for (Entry& entry : entries_)
    if (entry.key == key) return &entry;
  return nullptr;
}

QVariantList DeviceListScreen::devices() const {
  QVariantList devices;
  for (const Entry& entry : entries_) devices << entry.device;
  return devices;
}

bool DeviceListScreen::busy() const { return fetchingDevices_ || (users_ && users_->busy()); }

QString DeviceListScreen::lastUsedLine(const std::optional<QString>& lastUsed) {
  const std::optional<LocalDateTime> time = parseLocalDate(lastUsed);
  // A text that doesn't parse and a date before 2000 both select the "unavailable" line. A parsed
  // 5 March 2024, 14:07 local time gives "2024/03/05 14:07" in the normal line.
  const bool known = time && time->toLocal() >= earliestLastUse();
  const TemplateArgs args{
      {QStringLiteral("last_used"),
       lastUsed && time ? time->toLocal().toString(QStringLiteral("yyyy/MM/dd HH:mm")) : QString()}};
  return translated(
      known ? QStringLiteral("device_last_used") : QStringLiteral("device_last_used_unavailable"), QString(),
      args);
}

QVariantList DeviceListScreen::rows() const {
  QVariantList rows;
  const QString thisDevice = appValues().deviceId;
  for (const Entry& entry : entries_) {
    const QVariantMap& device = entry.device;
    const std::optional<QString> platform = field(device, "platform");
    QVariantMap row;
    row.insert(QStringLiteral("name"),
               field(device, "device_name").value_or(translated(QStringLiteral("unknown_device"))));
    row.insert(QStringLiteral("model"), field(device, "device_model").value_or(QString()));
    // Tells a missing model from an empty one: an empty text still counts as present.
    row.insert(QStringLiteral("hasModel"), field(device, "device_model").has_value());
    row.insert(QStringLiteral("platformLine"),
               platform ? translated(*platform) + QLatin1Char(' ') +
                              field(device, "device_os_version").value_or(QString())
                        : QString());
    row.insert(QStringLiteral("hasPlatform"), platform.has_value());
    row.insert(QStringLiteral("lastUsed"), lastUsedLine(field(device, "last_used")));
    // An entry without a "device" value compares unequal to any id, even an empty one, so it is
    // never marked as this device.
    row.insert(QStringLiteral("current"), field(device, "device") == thisDevice);
    row.insert(QStringLiteral("loading"), entry.loading);
    rows << row;
  }
  return rows;
}

// ------------------------------------------------------------------ the user's devices

void DeviceListScreen::dependenciesChanged() {
  emit changed();
  if (login_) return;
  const bool signedIn = users_ && users_->isSignedIn();
  // Set on the change from signed out to signed in and kept until it can be served: if the service
  // is busy at that moment, a later change signal that finds it idle starts the fetch. Signing out
  // and in again asks for a new one.
  refreshWanted_ = refreshWanted_ || (signedIn && !lastSignedIn_);
  lastSignedIn_ = signedIn;
  if (signedIn) {
    if (refreshWanted_ && !users_->busy()) {
      // Cleared before the fetch starts, so changes signalled during the fetch don't start a
      // second one.
      refreshWanted_ = false;
      spawn(fetchDevices());
    }
    return;
  }
  if (askingForAccount_) return;
  askingForAccount_ = true;
  // After the current frame, so that the page is up under the dialog.
  QMetaObject::invokeMethod(
      this, [this] { spawn(askForAccount()); }, Qt::QueuedConnection);
}

QCoro::Task<void> DeviceListScreen::fetchDevices() {
  QPointer<DeviceListScreen> self(this);
  fetchingDevices_ = true;
  emit changed();
  auto fetched = std::make_shared<bool>(false);
  auto failure = std::make_shared<std::exception_ptr>();
  UserService::RefreshStatusOptions options;
  options.devices = true;
  options.onSuccess = [fetched] { *fetched = true; };
  options.onError = [failure](std::exception_ptr error) { *failure = error; };
  // This copy keeps the service alive through the wait even if the page, and users_ with it, is
  // destroyed.
  const std::shared_ptr<UserServiceImpl> users = users_;
  co_await users->refreshUserStatus(std::move(options));
  if (!isShown(self)) co_return;
  self->fetchingDevices_ = false;
  if (*fetched) self->setDevices(users->devices());
  emit self->changed();
  if (!*failure) co_return;
  const QString message = errorMessage(*failure).value_or(QString());
  co_await showDialog(buildErrorDialog(message), {}, rootContext());
  if (!isShown(self)) co_return;
  ScreenContext* context = rootContext();
  RoutePage* page = context && context->router ? context->router->currentPage() : nullptr;
  // The user may have moved on while the dialog was up; popping without this test could close some
  // other page.
  if (page && page->state() == self.data() && context->router->canPop()) context->router->pop();
}

QCoro::Task<void> DeviceListScreen::askForAccount() {
  QPointer<DeviceListScreen> self(this);
  if (!isShown(self)) {
    askingForAccount_ = false;
    co_return;
  }
  AppDialogOptions options;
  options.replaceCurrent = true;
  co_await showAppDialog(rootContext(), options);
  if (self) self->askingForAccount_ = false;
}

// ------------------------------------------------------------------ unbinding

void DeviceListScreen::unbind(int row) { spawn(runUnbind(row)); }

QCoro::Task<void> DeviceListScreen::runUnbind(int row) {
  // The loading test makes a second tap on the same row do nothing while its first unbind is still
  // running.
  if (row < 0 || row >= entries_.size() || entries_.at(row).loading) co_return;
  QPointer<DeviceListScreen> self(this);
  Entry& entry = entries_[row];
  entry.loading = true;
  // Key and id are copied out before the signal and the waits, because a refetch replaces entries_
  // and would leave the entry reference dangling.
  const quint64 key = entry.key;
  const QString tid = field(entry.device, "id").value_or(QString());
  emit changed();
  logEventIfRegistered(
      QStringLiteral("device_unbind"),
      {{QStringLiteral("type"), login_ ? QStringLiteral("max reached") : QStringLiteral("user action")}});
  if (login_) {
    // The sign-in page shows its progress and, on success, closes this page with its own. A
    // sign-in that failed leaves this page up: the row may be picked again.
    const SignInRetry retry = *login_;
    // Runs on a copy of the retry held in this coroutine, since a successful sign-in may close the
    // page and destroy login_ during the call.
    co_await retry.run(tid);
    if (!isShown(self)) co_return;
    if (Entry* shown = self->entryByKey(key)) shown->loading = false;
    emit self->changed();
    co_return;
  }
  auto outcome = std::make_shared<UnbindOutcome>();
  UserServiceImpl::UnbindOptions options;
  options.onDone = [outcome](const User&) { outcome->done = true; };
  options.onError = [outcome](std::exception_ptr error) { outcome->error = error; };
  const std::shared_ptr<UserServiceImpl> users = users_;
  if (users) co_await users->unbindDeviceToken(tid, std::move(options));
  if (!isShown(self)) co_return;
  if (outcome->done) {
    self->entries_.removeIf([key](const Entry& shown) { return shown.key == key; });
    emit self->changed();
    co_return;
  }
  // Refused while the service was busy, failed, or answered by the service's own dialog:
  // the row leaves its progress state in every case.
  if (Entry* shown = self->entryByKey(key)) shown->loading = false;
  emit self->changed();
  // An unbind that ended without an error, yet wasn't done, shows no dialog from here.
  if (outcome->error || !users)
    spawn(showDialog(buildErrorDialog(QString(), translated(QStringLiteral("unbind_error_title"))), {},
                     rootContext()));
}

// ------------------------------------------------------------------ the route

void registerDeviceListScreen() {
  registerScreen(QString::fromLatin1(accountRoutes::kUnbind), [](const RouteArguments& arguments) {
    auto state = std::make_unique<DeviceListScreen>(DeviceListScreen::argumentsOf(arguments.values));
    ScreenPage page;
    page.source = QUrl(QStringLiteral("qrc:/lib/account/DeviceListScreen.qml"));
    // The raw pointer must be taken before state is moved into the page, which then owns the
    // object.
    page.properties.insert(QStringLiteral("screenState"), QVariant::fromValue<QObject*>(state.get()));
    page.state = std::move(state);
    return page;
  });
}

}  // namespace morvaleq
