// What the home screen calls of the home pages that arrive later: the menu
// lists, the content rotation of the footer, the silent update check
// and the top-sites page after a connect. Until they install their own, the
// menus are empty, no content is shown and nothing else happens.
#pragma once

#include <QCoro/QCoroTask>
#include <QPointer>
#include <QString>
#include <QVariantList>
#include <QVariantMap>
#include <memory>
#include <optional>

namespace morvaleq {

class HomeScreen;
struct ScreenContext;

class HomeScreenHooks {
 public:
  virtual ~HomeScreenHooks() = default;

  // The home app bar's action items, each a normalised menu item ("route", "icon").
  virtual QVariantList appBarActions() { return {}; }
  // The side menu: a list of groups, each a list of menu items.
  virtual QVariantList sideMenu() { return {}; }

  // The item that the region should show now; none while the region shows one
  // elsewhere or has none.
  virtual std::optional<QVariantMap> pickContentItem(const QString& region) { return std::nullopt; }
  virtual bool isContentShowing(const QString& region) { return false; }

  virtual QCoro::Task<void> checkForUpdate(bool interactive, bool refreshFirst, bool fromStart) { co_return; }
  // Pushes the top-sites page in the form that a connect opens.
  virtual void openTopSitesOnConnect(ScreenContext* context) {}
};

HomeScreenHooks& homeScreenHooks();
// nullptr restores the do-nothing behaviour.
void setHomeScreenHooks(std::shared_ptr<HomeScreenHooks> hooks);

}  // namespace morvaleq
