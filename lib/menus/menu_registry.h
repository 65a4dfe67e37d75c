// The three menus that the server's configuration can change without a new
// release: the home app bar's actions ("home_appbar_action_menus"), the side
// menu's groups ("menu_regions") and the contact page's tiles
// ("contact_menus"). Each is a JSON array in the remote configuration with a
// built-in default; every item is a map as normalizeMenuItem leaves it:
//
//   "route"       text: a route word, a link, or a contact word's link
//   "icon"        code point of "MaterialIcons"; absent for none
//   "title"       translation key or text, placeholders filled
//   "color"       QColor (from a 32-bit ARGB integer)
//   "font_size"   double
//   "exclude", "include"   lists of audience rules
//   "min_version", "max_version", "external"   as configured
//   "valid_route" bool, once tested as a link
//   "is_excluded" true when a rule hides the item
//
// A list is replaced whole when its load ends; readers never see a half-built one.
#pragma once

#include <QCoro/QCoroTask>
#include <QObject>
#include <QString>
#include <QVariantList>
#include <QVariantMap>
#include <optional>

namespace morvaleq {

class Localizer;

class MenuRegistry : public QObject {
  Q_OBJECT
 public:
  static MenuRegistry& instance();

  // Before the first rebuild: no actions, and the default menus normalised
  // but not resolved (built at the first read).
  QVariantList appBarActions() const { return appBarActions_; }
  // A list of groups, each a list of items.
  QVariantList sideMenu();
  QVariantList contactMenu();

  // Rebuilds the three lists from the current remote configuration; starts
  // the three loads and returns at once.
  void applyMenuConfig();
  // Each replaces its list when done; none of them fails. `text` is the
  // configuration value, none when the key is missing.
  QCoro::Task<void> loadAppBarActions(std::optional<QString> text);
  QCoro::Task<void> loadSideMenu(std::optional<QString> text);
  QCoro::Task<void> loadContactMenu(std::optional<QString> text);

  // Back to a fresh process (tests); loads still running are dropped.
  void reset();

 signals:
  // A list was replaced.
  void changed();

 private:
  QVariantList appBarActions_;
  std::optional<QVariantList> sideMenu_, contactMenu_;
  int generation_ = 0;
};

// The default side menu: four groups of normalised items; "redeem" is left
// out while review mode is on.
QVariantList defaultSideMenu();
// The default contact menu, normalised.
QVariantList defaultContactMenu();

// Completes the item in place and returns it (see above). The audience rules
// read the user type and review mode of this moment.
QVariantMap& normalizeMenuItem(QVariantMap& item);
QVariantMap normalizedMenuItem(QVariantMap item);
// Normalises, then tests links and gives a link without an icon the icon 0xF85A.
QCoro::Task<QVariantMap> resolveMenuItem(QVariantMap item);
// The same for an item that is already normalised.
QCoro::Task<QVariantMap> resolveDefaultContactItem(QVariantMap item);
// Resolves a group's items together and keeps those not excluded.
QCoro::Task<QVariantList> resolveMenuGroup(QVariantList group);
// The default contact menu resolved, with only its visible items.
QCoro::Task<QVariantList> buildDefaultContactMenu();
// False when "valid_route" is false or "is_excluded" is true.
bool isMenuItemVisible(const QVariantMap& item);

// A remote value read as a real number for a measure of the menu pages: the
// fallback when it cannot be read, 0 for a negative value.
double remoteMenuMeasure(const QString& key, double fallback);

// The text of an item's title: its translation when the tables hold the key,
// else the title itself, placeholders filled.
QString menuItemText(const Localizer& localizer, const QVariantMap& item);
// What a page draws of an item: {"icon" (0: none), "color" (only when the
// item has one), "text", "fontSize" (the item's, else `textSize`),
// "enabled" (false when its link failed the test), "route"}.
QVariantMap menuItemEntry(const Localizer& localizer, const QVariantMap& item, double textSize);

// The link icon that a configured link without an icon of its own shows.
inline constexpr int kMenuLinkIcon = 0xF85A;

}  // namespace morvaleq
