/*
 * Supplies the contact page's tiles from the menu registry and builds the notice and
 * backup-address dialogs. The page holds no menu of its own: it reads the registry anew on each
 * property read and passes on change signals from the user service, the localizer and the
 * registry, so that QML reads again. The backup dialog owns a panel whose address is the remote
 * value or a default registered at static initialization.
 */
#include "lib/menus/contact_screen.h"

#include "lib/account/user_service.h"
#include "lib/core/analytics_service.h"
#include "lib/core/app_config.h"
#include "lib/core/localizer.h"
#include "lib/menus/menu_registry.h"
#include "lib/ui/dialogs.h"
#include "lib/ui/navigation.h"
#include "lib/ui/root_navigator.h"
#include "lib/ui/screens.h"
#include "platform/core/async.h"
#include "platform/core/deployment_settings.h"

namespace morvaleq {

namespace {

constexpr double kTileTextSize = 16;

// The service's own backup address, for a deployment that sets none.
constexpr const char* kDefaultBackupDomainKey = "defaultBackupDomain";
// The variable exists for its initializer, which runs during static initialization and registers
// the default that backupDomainAddress() falls back on.
const bool backupDomainDefaults = [] {
  DeploymentSettings::instance().addDefaults(
      ordered_json{{kDefaultBackupDomainKey, "https://morvaleq-go.example"}});
  return true;
}();

}  // namespace

// A null context or a missing service only means fewer update signals; the registry is connected
// regardless.
ContactScreen::ContactScreen(ScreenContext* context, QObject* parent) : QObject(parent), context_(context) {
  if (context_ && context_->userService)
    connect(context_->userService.get(), &UserService::changed, this, &ContactScreen::changed);
  if (context_ && context_->localizer)
    connect(context_->localizer.get(), &Localizer::changed, this, &ContactScreen::changed);
  connect(&MenuRegistry::instance(), &MenuRegistry::changed, this, &ContactScreen::changed);
}

QVariantList ContactScreen::buildContactItems() const {
  const std::shared_ptr<Localizer> localizer = localizerOf(context_);
  QVariantList tiles;
  for (const QVariant& item : MenuRegistry::instance().contactMenu())
    tiles.append(menuItemEntry(*localizer, item.toMap(), kTileTextSize));
  return tiles;
}

// With the fallback of 120, tileWidth() gives 120 + 2 * 15 = 150.
double ContactScreen::contentWidth() const {
  return remoteMenuMeasure(QStringLiteral("contact_menu_width"), 120);
}

double ContactScreen::rowSpacing() const {
  return remoteMenuMeasure(QStringLiteral("contact_menu_vertical_padding"), 30);
}

// The route opens on the root navigator's context at the time of the tap, not on the stored one.
void ContactScreen::onTileTap(const QString& route, bool enabled) {
  if (enabled) openRoute(route, rootNavigatorKey().currentContext());
}

std::shared_ptr<PopupDialog> buildContactNoticeDialog(const Localizer& localizer, const QString& homeNotice,
                                                      const QString& shopNotice) {
  auto dialog = std::make_shared<PopupDialog>();
  dialog->title = localizer.translate(QStringLiteral("notice_contact_title"));
  for (const QString& notice : {homeNotice, shopNotice})
    if (!notice.isEmpty()) dialog->moreMessages << notice;
  if (dialog->moreMessages.isEmpty())
    dialog->moreMessages << localizer.translate(QStringLiteral("no_notice"));
  dialog->messageAlign = std::nullopt;
  return dialog;
}

QString backupDomainAddress() {
  return appConfig()
      .remoteValue(QStringLiteral("backup_domain"))
      .value_or(DeploymentSettings::instance().text(kDefaultBackupDomainKey));
}

// The address is read once here, in keeping with its CONSTANT property; a later configuration
// shows only in a new panel.
BackupDomainPanel::BackupDomainPanel(ScreenContext* context, QObject* parent)
    : QObject(parent), context_(context), address_(backupDomainAddress()) {}

QString BackupDomainPanel::appName() const { return appDisplayName(*localizerOf(context_)); }

// The event records the tap, not a finished save, since the spawned save is not awaited.
void BackupDomainPanel::onSaveBackupQrTap() {
  try {
    TranslateOptions options;
    options.args.insert(QStringLiteral("file"), QString::fromLatin1(kFileName));
    const QString notice =
        localizerOf(context_)->translate(QStringLiteral("backup_domain_qr_saved"), options);
    spawn(saveCapturedImage(context_, &captureKey_, QString::fromLatin1(kFileName), notice));
    logEventIfRegistered(QStringLiteral("save_backup_domain"), {});
  } catch (...) {
    // Nothing the user can act on: the save simply does not happen.
  }
}

std::shared_ptr<PopupDialog> buildBackupDomainDialog(ScreenContext* context) {
  if (!context) context = rootNavigatorKey().currentContext();
  auto panel = std::make_shared<BackupDomainPanel>(context);
  auto dialog = std::make_shared<PopupDialog>();
  DialogView view;
  view.source = QUrl(QStringLiteral("qrc:/lib/menus/BackupDomainPanel.qml"));
  // QML gets a plain pointer that does not keep the panel alive; the dialog's viewState does. The
  // pointer must be taken before the panel is moved there.
  view.properties.insert(QStringLiteral("panel"), QVariant::fromValue<QObject*>(panel.get()));
  dialog->customBody = QList<DialogView>{view};
  dialog->hideButton = true;
  dialog->viewState = std::move(panel);
  return dialog;
}

// The factory looks up the root context when it is run, not at registration.
void registerContactScreen() {
  registerStateScreen(QStringLiteral("contact"), QUrl(QStringLiteral("qrc:/lib/menus/ContactScreen.qml")),
                      [](const RouteArguments&) {
                        return std::make_unique<ContactScreen>(rootNavigatorKey().currentContext());
                      });
}

}  // namespace morvaleq
