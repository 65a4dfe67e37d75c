/*
 * Feeds the side-menu page from the menu registry and the user service. Entries are built anew at
 * each read and not stored, so a change in the registry, the user or the language only has to emit
 * changed for the page to read them again. The brand image arrives later through a spawned
 * coroutine and is announced by the same signal.
 */
#include "lib/menus/menu_screen.h"

#include "lib/account/user_service.h"
#include "lib/core/brand_assets.h"
#include "lib/core/localizer.h"
#include "lib/menus/menu_registry.h"
#include "lib/menus/menu_tables.h"
#include "lib/ui/navigation.h"
#include "lib/ui/root_navigator.h"
#include "lib/ui/screens.h"
#include "platform/core/async.h"

namespace morvaleq {

namespace {

constexpr double kIconSize = 24;
constexpr double kTextSize = 20;

// The page may be closed while the asset is being resolved. `done` captures the bare screen
// pointer, so it may run only after the QPointer shows that the screen still exists.
QCoro::Task<void> resolveBrandImage(QPointer<MenuScreen> screen, std::function<void(QString)> done) {
  QString path;
  try {
    path = co_await resolveBrandAsset(QStringLiteral("assets/images/alias/{{source}}/brand{{lang}}.png"));
  } catch (...) {
    path = kFallbackBrandImage;
  }
  if (screen) done(path);
}

}  // namespace

// Font scale and padding are read once, in keeping with their CONSTANT properties; a later
// configuration reaches them only when the page is opened again.
MenuScreen::MenuScreen(ScreenContext* context, QObject* parent)
    : QObject(parent),
      context_(context),
      fontScale_(remoteMenuMeasure(QStringLiteral("menu_font_scale"), 1)),
      verticalPadding_(remoteMenuMeasure(QStringLiteral("menu_vertical_padding"), 6)) {
  if (context_ && context_->userService)
    connect(context_->userService.get(), &UserService::changed, this, &MenuScreen::changed);
  if (context_ && context_->localizer)
    connect(context_->localizer.get(), &Localizer::changed, this, &MenuScreen::changed);
  connect(&MenuRegistry::instance(), &MenuRegistry::changed, this, &MenuScreen::changed);
  spawn(resolveBrandImage(QPointer<MenuScreen>(this), [this](QString path) {
    brandImage_ = std::move(path);
    emit changed();
  }));
}

QVariantList MenuScreen::buildMenuItems() const {
  const std::shared_ptr<Localizer> localizer = localizerOf(context_);
  const double margin = remoteMenuMeasure(QStringLiteral("menu_region_margin"), 16);
  QVariantList entries;
  // True once an entry has been added. A divider goes before a non-empty group only then, so
  // groups A, empty, B give one divider and a leading empty group gives none.
  bool placed = false;
  for (const QVariant& group : MenuRegistry::instance().sideMenu()) {
    const QVariantList items = group.toList();
    if (placed && !items.isEmpty())
      entries.append(QVariantMap{{QStringLiteral("divider"), true}, {QStringLiteral("height"), margin}});
    for (const QVariant& value : items) {
      // The scaled text size is only the default for items without their own font size, while the
      // icon size is scaled for all. A scale of 1.5 gives 30 and 36.
      QVariantMap entry = menuItemEntry(*localizer, value.toMap(), kTextSize * fontScale_);
      entry.insert(QStringLiteral("iconSize"), kIconSize * fontScale_);
      entries.append(entry);
      placed = true;
    }
  }
  return entries;
}

QString MenuScreen::accountWord() const {
  const bool signedIn = context_ && context_->userService && context_->userService->isSignedIn();
  return signedIn ? QStringLiteral("logout") : QStringLiteral("login");
}

int MenuScreen::accountIcon() const { return menuIconForRoute(accountWord()).value_or(0); }

// The title table has no row for "login" or "logout", so the word itself serves as the translation
// key.
QString MenuScreen::accountText() const {
  return localizerOf(context_)->translate(menuTitleKeyForRoute(accountWord()));
}

void MenuScreen::onEntryTap(const QString& route, bool enabled) {
  if (!enabled) return;
  OpenRouteOptions options;
  options.replaceCurrent = true;
  openRoute(route, rootNavigatorKey().currentContext(), options);
}

void MenuScreen::onAccountTap() {
  OpenRouteOptions options;
  options.replaceCurrent = true;
  openRoute(accountWord(), context_, options);
}

void registerMenuScreen() {
  registerStateScreen(QStringLiteral("menu"), QUrl(QStringLiteral("qrc:/lib/menus/MenuScreen.qml")),
                      [](const RouteArguments&) {
                        return std::make_unique<MenuScreen>(rootNavigatorKey().currentContext());
                      });
}

}  // namespace morvaleq
