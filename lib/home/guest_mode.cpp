// Guest mode on the home screen: the trial sheet and the status dialog, the
// guest login run, what follows its success or failure, and the automatic
// choice of a free region.
#include <QPointer>
#include <QUrl>

#include "lib/account/user_service.h"
#include "lib/core/analytics_service.h"
#include "lib/core/app_config.h"
#include "lib/core/localizer.h"
#include "lib/core/preferences.h"
#include "lib/home/home_dialogs.h"
#include "lib/home/home_screen.h"
#include "lib/home/home_services.h"
#include "lib/server/auth_errors.h"
#include "lib/tunnel/node_service.h"
#include "lib/ui/app_theme.h"
#include "lib/ui/dialog_service.h"
#include "lib/ui/dialogs.h"
#include "lib/ui/error_dialog.h"
#include "lib/ui/navigation.h"
#include "lib/ui/root_navigator.h"
#include "platform/core/async.h"

namespace morvaleq {

namespace {

const QString kFreeType = QStringLiteral("free");

QString translated(const Localizer& localizer, const char* key) {
  return localizer.translate(QString::fromLatin1(key));
}

// The result is handed to the QML button as a property, and openGuestDialogChoice later interprets
// it as a word.
DialogView outlinedButton(const QString& label, const QVariant& result) {
  return {QUrl(QStringLiteral("qrc:/lib/home/OutlinedDialogButton.qml")),
          {{QStringLiteral("label"), label}, {QStringLiteral("result"), result}}};
}

// The main button signs up, the outlined one signs in, a close mark dismisses.
void addAccountButtons(PopupDialog& dialog, const Localizer& localizer) {
  dialog.buttonLabel = translated(localizer, "no_account_signup_button");
  dialog.wideButton = true;
  // This word has to equal accountRoutes::kLogin, or openGuestDialogChoice would ignore the
  // choice.
  dialog.footer = outlinedButton(translated(localizer, "login_existing_account"), QStringLiteral("login"));
  dialog.closeIcon = true;
}

// A filled button of the sheet, named for the pages and tests that find it.
DialogView sheetButton(const QString& label, const QString& result, const char* objectName) {
  DialogView button = DialogView::button(label, buildColorSwatch().primary, result);
  button.properties.insert(QStringLiteral("objectName"), QString::fromLatin1(objectName));
  return button;
}

void logGuestMode(QVariantMap parameters) {
  logEventIfRegistered(QStringLiteral("guest_mode"), parameters);
}

// The refresh must finish first, because autoSelectFreeRegion reads the enabled nodes and gives up
// when it finds no free ones. Holding the service by shared pointer keeps it alive through both
// waits.
QCoro::Task<void> refreshThenSelectFreeRegion(std::shared_ptr<NodeService> nodes, ScreenContext* context) {
  if (!nodes) co_return;
  co_await nodes->refreshNodeList();
  QCoro::Task<void> choice = autoSelectFreeRegion(nodes, context);
  co_await std::move(choice);
}

// Meant to be spawned: the dialog and the context pointer are held in the coroutine's frame, so
// the caller need not wait for the user's answer.
QCoro::Task<void> showThenOpenChoice(std::shared_ptr<PopupDialog> dialog, ScreenContext* context) {
  QCoro::Task<QVariant> shown = showDialog(std::move(dialog), {}, context);
  const QVariant result = co_await std::move(shown);
  openGuestDialogChoice(result, context);
}

}  // namespace

// ------------------------------------------------------------------ dialogs

std::shared_ptr<PopupDialog> buildGuestTrialSheet(const Localizer& localizer) {
  auto sheet = std::make_shared<PopupDialog>();
  // The sheet's choices carry the words "guest", "login" and "code". openGuestDialogChoice only
  // opens routes, so starting a trial on "guest" is up to whoever shows the sheet.
  sheet->customBody = QList<DialogView>{
      sheetButton(translated(localizer, "guest_trial"), QStringLiteral("guest"), "guestTrialButton"),
      DialogView::text(translated(localizer, "guest_trial_desc"), 14),
      {QUrl(QStringLiteral("qrc:/lib/home/GuestSheetDivider.qml")),
       {{QStringLiteral("label"), translated(localizer, "connect_or_label")}}},
      sheetButton(translated(localizer, "login_existing_account"), QStringLiteral("login"), "guestSheetLogin"),
      DialogView::text(translated(localizer, "login_existing_account_desc"), 14),
      {QUrl(QStringLiteral("qrc:/lib/home/GuestSheetSignUpRow.qml")),
       {{QStringLiteral("question"), translated(localizer, "have_no_account")},
        {QStringLiteral("action"), translated(localizer, "login_register")},
        {QStringLiteral("result"), QStringLiteral("code")}}},
  };
  return sheet;
}

std::shared_ptr<PopupDialog> buildGuestStatusDialog(const Localizer& localizer) {
  auto dialog = std::make_shared<PopupDialog>();
  dialog->title = translated(localizer, "guest_status_title");
  dialog->message = translated(localizer, "guest_status_msg");
  addAccountButtons(*dialog, localizer);
  return dialog;
}

std::shared_ptr<PopupDialog> buildGuestModeOffDialog(const Localizer& localizer) {
  return buildErrorDialog(remoteTextOrTranslation(localizer, QStringLiteral("guest_mode_off_msg")),
                          translated(localizer, "guest_mode_off_title"));
}

std::shared_ptr<PopupDialog> buildGuestModeSuccessDialog(const Localizer& localizer) {
  return buildSuccessDialog(translated(localizer, "guest_mode_success_title"),
                            remoteTextOrTranslation(localizer, QStringLiteral("guest_mode_success_msg")));
}

std::shared_ptr<PopupDialog> buildGuestModeFailedDialog(const Localizer& localizer, const QString& message) {
  std::shared_ptr<PopupDialog> dialog = buildErrorDialog(message, translated(localizer, "guest_mode_failed_title"));
  addAccountButtons(*dialog, localizer);
  return dialog;
}

void openGuestDialogChoice(const QVariant& result, ScreenContext* context) {
  // The main button's answer arrives as a bool: true opens the sign-up route and false opens
  // nothing. This branch returns early so that a bool is not turned into the text "true" and
  // compared as a word.
  if (result.typeId() == QMetaType::Bool) {
    if (result.toBool()) openRoute(QString::fromLatin1(accountRoutes::kCode), context);
    return;
  }
  const QString word = result.toString();
  // Only the two account routes are let through, so another word or a dismissed dialog's empty
  // result does not reach openRoute.
  if (word == QLatin1String(accountRoutes::kLogin) || word == QLatin1String(accountRoutes::kCode))
    openRoute(word, context);
}

// Maps the server's reason, compared as exact text, to what the user reads. A reason in neither
// list and without a case of its own is shown unchanged.
GuestFailure guestFailureFor(const QString& reason, const Localizer& localizer) {
  static const QStringList kSwitchedOff = {QStringLiteral("not connect redis"), QStringLiteral("not found pid"),
                                           QStringLiteral("record not found")};
  static const QStringList kRefused = {QStringLiteral("invalid client ip"), QStringLiteral("invalid request")};
  if (kSwitchedOff.contains(reason)) return {translated(localizer, "guest_mode_off_msg")};
  if (kRefused.contains(reason)) return {translated(localizer, "guest_mode_limit_reached")};
  // Same message as for the refusals above, but with the flag set, on which onGuestModeFailed
  // stores the trial as used. For "invalid client ip" the trial is not marked.
  if (reason == QLatin1String("over limit guest")) return {translated(localizer, "guest_mode_limit_reached"), true};
  return {reason};
}

QCoro::Task<void> autoSelectFreeRegion(std::shared_ptr<NodeService> nodes, ScreenContext* context) {
  // An existing selection is left alone, and no second test starts while an open or silent one is
  // running.
  if (!nodes || nodes->hasSelection() || nodes->testing() || nodes->silentTesting()) co_return;
  const RegionNodes* free = nodes->enabledNodes().find(kFreeType);
  if (!free || free->isEmpty()) co_return;
  // The key and the value both come from position 0, so they describe the same entry; the
  // emptiness test above is what makes reading them valid.
  QCoro::Task<void> test = nodes->testRegion(kFreeType, free->keys().first(), free->valueAt(0), context, true);
  co_await std::move(test);
}

// ------------------------------------------------------------------ the run

QCoro::Task<void> HomeScreen::requestGuestLogin(bool fromConnectButton) {
  homeServices().showOverlayAd(QStringLiteral("guest"));
  // Comes after the ad call, so a repeated tap still reaches that but starts no second login.
  if (guestLoginRunning) co_return;
  guestLoginRunning = true;
  guestProgress_ = std::make_unique<ProgressDialog>(context_);
  if (!isMounted()) co_return;

  // Any value but "on", a missing one included, counts as switched off. The progress dialog is
  // closed before the notice is shown.
  if (appConfig().remoteValue(QStringLiteral("guest_mode_status")) != QStringLiteral("on")) {
    guestLoginRunning = false;
    guestProgress_.reset();
    spawn(showDialog(buildGuestModeOffDialog(localizer()), {}, context_));
    co_return;
  }
  const std::shared_ptr<UserService> users = this->users();
  if (!users) {
    guestLoginRunning = false;
    guestProgress_.reset();
    co_return;
  }
  // The screen may be deleted during the request; the error callback and the code after the wait
  // test this pointer before using members.
  QPointer<HomeScreen> self(this);
  // Two flags tell three outcomes apart. After a success both are set and onGuestModeStarted takes
  // over; after an error only `answered` is set and onGuestModeFailed has already ended the run;
  // with neither set, no callback came and the run is ended below.
  auto started = std::make_shared<bool>(false);
  auto answered = std::make_shared<bool>(false);
  // Callbacks and the call in locals: no temporary with a destructor inside the co_await.
  std::function<void()> onDone = [started, answered] { *started = *answered = true; };
  UserService::ErrorCallback onError = [self, answered](std::exception_ptr error) {
    *answered = true;
    if (self) self->onGuestModeFailed(error);
  };
  QCoro::Task<void> request = users->guestLogin(std::move(onDone), std::move(onError));
  co_await std::move(request);
  if (!self) co_return;
  if (*started) {
    co_await onGuestModeStarted(fromConnectButton);
  } else if (!*answered) {
    guestLoginRunning = false;
    guestProgress_.reset();
  }
}

QCoro::Task<void> HomeScreen::onGuestModeStarted(bool connectAfter) {
  QPointer<HomeScreen> self(this);
  // A QCoro task starts when it is created, so the refresh is already under way while the
  // preference is being stored.
  QCoro::Task<void> selection = refreshThenSelectFreeRegion(nodes(), context_);
  if (preferences_) spawn(preferences_->setBool(QLatin1String(kGuestTrialUsedKey), true));
  // Connecting needs a region, so that path waits for the choice. Otherwise the choice goes on in
  // the background and the success dialog appears without delay.
  if (connectAfter)
    co_await std::move(selection);
  else
    spawn(std::move(selection));
  // Tested again because the screen may have been deleted or unmounted during the wait above.
  if (self && self->isMounted()) {
    // Cleared before toggleConnection, so the connect does not run with a guest login still marked
    // as running.
    guestLoginRunning = false;
    guestProgress_.reset();
    if (connectAfter) {
      // The run ends with the connect, as a tap on the connect button would.
      QCoro::Task<void> connect = toggleConnection();
      co_await std::move(connect);
    } else {
      spawn(showDialog(buildGuestModeSuccessDialog(localizer()), {}, context_));
    }
  }
  // Outside the test and free of members, so the login is logged even when the screen is gone.
  logGuestMode({{QStringLiteral("value"), 1}});
}

void HomeScreen::onGuestModeFailed(std::exception_ptr error) {
  // The run is ended here because requestGuestLogin does nothing more once an error has been
  // answered.
  guestLoginRunning = false;
  guestProgress_.reset();
  const QString reason = errorMessage(error).value_or(QString());
  const GuestFailure failure = guestFailureFor(reason, localizer());
  // Stored only for the reason that marks the trial as used; after other failures the preference
  // keeps its value.
  if (failure.trialUsed && preferences_)
    spawn(preferences_->setBool(QLatin1String(kGuestTrialUsedKey), true));
  spawn(showThenOpenChoice(buildGuestModeFailedDialog(localizer(), failure.message), context_));
  // Logs the server's reason rather than the displayed message, since several reasons share one
  // message: "invalid request" and "over limit guest" look the same to the user but stay distinct
  // here.
  logGuestMode({{QStringLiteral("value"), 0}, {QStringLiteral("type"), reason}});
}

}  // namespace morvaleq
