// The init screen: the first screen of the root view. It shows the brand logo
// and a progress bar while it runs the three init stages in a row:
//   beginInit          local state, the stored user, the saved host, host discovery;
//   loadInitData       the server requests;
//   continueAfterInit  consent, permissions, the hand-over to the home route, clean-up.
// The router sends every navigation to "init" until the hand-over.
#pragma once

#include <QCoro/QCoroTask>
#include <QList>
#include <QObject>
#include <QString>
#include <QVariant>
#include <exception>
#include <memory>
#include <optional>

#include "lib/core/json_values.h"
#include "lib/server/user.h"
#include "lib/ui/dialogs.h"
#include "platform/core/async.h"

namespace morvaleq {

class ApiClient;
class Localizer;
class Preferences;
class TunnelController;
struct ScreenContext;

// The failure reports of a host search that found no usable host.
using HostFailures = QList<ordered_json>;

class InitScreen : public QObject {
  Q_OBJECT
  // The resolved logo as a resource URL; empty until it is known.
  Q_PROPERTY(QString logoSource READ logoSource NOTIFY changed)
  Q_PROPERTY(int progressStep READ initProgressStep NOTIFY changed)
  // initProgressStep / max(initProgressStep, 6): further steps keep the bar full.
  Q_PROPERTY(double progress READ progress NOTIFY changed)
  Q_PROPERTY(QString progressText READ progressText NOTIFY changed)
  // The error that stopped loadInitData; empty while there is none.
  Q_PROPERTY(QString errorText READ errorText NOTIFY changed)

 public:
  // The steps of a normal run.
  static constexpr int kNormalSteps = 6;

  // Takes the preference store, the ApiClient and the TunnelController from the service locator.
  explicit InitScreen(std::shared_ptr<ScreenContext> context, QObject* parent = nullptr);
  ~InitScreen() override;

  QString logoSource() const { return logo_; }
  int initProgressStep() const { return initProgressStep_; }
  double progress() const;
  QString progressText() const;
  const std::optional<QString>& initErrorText() const { return initErrorText_; }
  QString errorText() const { return initErrorText_.value_or(QString()); }

  // Once per screen: resolves the logo; once the start-up has set up the
  // rest, logs, resolves the icon and runs beginInit after the next frame.
  Q_INVOKABLE void startInitFlow();
  // Counts one step, only while the screen is shown.
  void advanceInitProgress();
  // Whether the screen is still a page of the router; the stages' callbacks
  // start nothing once it is not.
  bool isShown() const;

  QCoro::Task<void> beginInit();
  QCoro::Task<void> loadInitData(std::optional<HostFailures> failures = std::nullopt);
  QCoro::Task<void> continueAfterInit(std::optional<HostFailures> failures = std::nullopt);

  // Shows the privacy-policy dialog; its answer runs onPrivacyPolicyAnswer.
  void showPrivacyPolicy(std::optional<HostFailures> failures);
  QCoro::Task<void> onPrivacyPolicyAnswer(QVariant result, std::optional<HostFailures> failures);

  // Asks only while the system reports notifications as disabled; never fails.
  QCoro::Task<void> maybeAskNotificationPermission();
  QCoro::Task<void> showNotificationPermissionDialog();

  // The user-status check's error handler: while hosts are ready, an
  // ApiException or an "invalid token" or "invalid user" message signs the
  // user out locally and forgets `kept`, the record loadInitData holds.
  // Never fails.
  void onUserStatusError(std::exception_ptr error, const std::shared_ptr<std::optional<User>>& kept);

 signals:
  void changed();

 private:
  QCoro::Task<void> resolveLogo();
  QCoro::Task<void> startAfterStartup();
  QCoro::Task<void> checkSavedHost(QString host);
  void setInitError(const QString& text);

  std::shared_ptr<ScreenContext> context_;
  std::shared_ptr<Preferences> preferences_;
  std::shared_ptr<ApiClient> apiClient_;
  std::shared_ptr<TunnelController> tunnel_;
  QString logo_;
  int initProgressStep_ = 0;
  std::optional<QString> initErrorText_;
  bool started_ = false;
  // The privacy dialog is on screen: a second run of the stage leaves it to its answer.
  bool privacyDialogOpen_ = false;
  // Set once a run of continueAfterInit got past consent: two host results
  // that race hand over once.
  bool handOverStarted_ = false;
};

// The privacy-policy confirmation: the title, the contents (as HTML when they
// look like HTML) and a single agree button that closes it with true; the back
// action does not close it.
ConfirmDialog buildPrivacyPolicyDialog(const Localizer& localizer, const QString& contents);

// Opens the system's notification settings.
QCoro::Task<void> openNotificationSettings();

// While consent is given: waits for the advertisements request (at most 120
// looks, 500 milliseconds apart), then shows the launch advertisement.
QCoro::Task<void> waitForAdsThenLaunch(std::shared_ptr<ApiClient> client, std::shared_ptr<Preferences> store);

// Applies a stored configuration once the saved host lists are loaded;
// anything but a map is ignored.
QCoro::Task<void> applySavedServerConfig(Completer<> hostLists, std::optional<ordered_json> value);

// The screen of the route "init".
void registerInitScreen();

}  // namespace morvaleq
