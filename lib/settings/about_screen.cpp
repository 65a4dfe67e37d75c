/*
 * Backs the about page with an object whose panel is fixed at construction, while the logo path
 * arrives later through a spawned coroutine. A resolved logo and a Localizer change both reach QML
 * through the one changed signal. The diagnostics builder has to be installed before a page is
 * constructed, since the constructor is what calls it.
 */
#include "lib/settings/about_screen.h"

#include <QPointer>
#include <any>

#include "lib/account/user_service.h"
#include "lib/core/analytics_service.h"
#include "lib/core/app_config.h"
#include "lib/core/app_values.h"
#include "lib/core/localizer.h"
#include "lib/settings/update_check.h"
#include "lib/ui/root_navigator.h"
#include "lib/ui/screens.h"

namespace morvaleq {

namespace {

DiagnosticsPanelBuilder& diagnosticsPanelBuilder() {
  static DiagnosticsPanelBuilder builder;
  return builder;
}

// The page pointer is tested after the wait because done captures the bare page: it may run only
// while the page still lives.
QCoro::Task<void> awaitLogo(QPointer<AboutScreen> screen, Completer<QString> logo,
                            std::function<void(QString)> done) {
  const QString path = co_await logo.future();
  if (screen) done(path);
}

}  // namespace

void setDiagnosticsPanelBuilder(DiagnosticsPanelBuilder builder) {
  diagnosticsPanelBuilder() = std::move(builder);
}

AboutScreen::AboutScreen(ScreenContext* context, std::optional<Completer<QString>> logo, QObject* parent)
    : QObject(parent), context_(context) {
  // Built when the page is: an administrator signed in later sees it at the next visit.
  const bool admin = context_ && context_->userService && context_->userService->isAdmin();
  if (admin && diagnosticsPanelBuilder()) diagnostics_ = diagnosticsPanelBuilder()(context_);
  if (context_ && context_->localizer)
    connect(context_->localizer.get(), &Localizer::changed, this, &AboutScreen::changed);
  // A wait on a logo that nothing resolves would stay suspended for good.
  if (!logo) return;
  // The coroutine owns its completer and callback by value, so both outlast this constructor.
  spawn(awaitLogo(QPointer<AboutScreen>(this), std::move(*logo), [this](QString path) {
    logo_ = std::move(path);
    emit changed();
  }));
}

QString AboutScreen::versionText() const {
  TranslateOptions options;
  options.args.insert(QStringLiteral("version"), appVersion());
  return localizerOf(context_)->translate(QStringLiteral("version_current"), options);
}

bool AboutScreen::showUpdateButton() const { return !appConfig().reviewMode; }

void AboutScreen::onCheckUpdateTap() {
  UpdateCheckOptions options;
  options.fromStart = false;
  spawn(checkForUpdate(options));
  logEventIfRegistered(QStringLiteral("check_update"), {});
}

void registerAboutScreen() {
  registerStateScreen(QStringLiteral("about"), QUrl(QStringLiteral("qrc:/lib/settings/AboutScreen.qml")),
                      [](const RouteArguments& arguments) {
                        // The pointer form of any_cast gives null on a type mismatch instead of
                        // throwing, so a route opened without a logo still builds the page, with
                        // nullopt.
                        const auto* logo = std::any_cast<Completer<QString>>(&arguments.fields);
                        return std::make_unique<AboutScreen>(
                            rootNavigatorKey().currentContext(),
                            logo ? std::optional<Completer<QString>>(*logo) : std::nullopt);
                      });
}

}  // namespace morvaleq
