/*
 * Builds the app bar, side and contact menus from remote configuration, with built-in defaults for
 * the last two. An item is first normalized, which settles its icon, title, route and exclusion,
 * and then resolved, which asks asynchronously whether its link can be opened. The registry starts
 * one load per menu, stores the result and emits changed. A generation counter shared by the loads
 * lets reset() discard those still waiting. Until a load has finished, the side and contact
 * getters serve unresolved defaults.
 */
#include "lib/menus/menu_registry.h"

#include <QColor>
#include <algorithm>
#include <cmath>
#include <vector>

#include "lib/core/app_config.h"
#include "lib/core/json_values.h"
#include "lib/core/localizer.h"
#include "lib/menus/menu_rules.h"
#include "lib/menus/menu_tables.h"
#include "lib/ui/navigation.h"
#include "platform/core/async.h"

namespace morvaleq {

namespace {

const QString kRoute = QStringLiteral("route");
const QString kIcon = QStringLiteral("icon");
const QString kTitle = QStringLiteral("title");
const QString kColor = QStringLiteral("color");
const QString kFontSize = QStringLiteral("font_size");
const QString kExclude = QStringLiteral("exclude");
const QString kInclude = QStringLiteral("include");
const QString kMinVersion = QStringLiteral("min_version");
const QString kMaxVersion = QStringLiteral("max_version");
const QString kExternal = QStringLiteral("external");
// Written by the link check; a missing value counts as valid, both for visibility and for the
// enabled state.
const QString kValidRoute = QStringLiteral("valid_route");
// Computed anew by normalizeMenuItem(), which drops a configured value first.
const QString kExcluded = QStringLiteral("is_excluded");

// Titles are shown on screen: the sign-in token never goes into one.
const TemplateArgs kNoToken{{QStringLiteral("token"), QString()}};

// The configuration's value, as its text: numbers and booleans in their JSON
// spelling, lists and maps as JSON; none for a missing or null value.
std::optional<QString> textForm(const QVariant& value) {
  if (!value.isValid() || value.isNull()) return std::nullopt;
  if (value.typeId() == QMetaType::QString) return value.toString();
  return jsonTextForm(variantToJson(value));
}

// A missing key and a null value look the same to callers: both give none.
std::optional<QString> textAt(const QVariantMap& item, const QString& key) {
  const auto found = item.constFind(key);
  return found == item.constEnd() ? std::nullopt : textForm(*found);
}

// Wraps a single rule in a list; the rules as texts.
QStringList ruleList(QVariantMap& item, const QString& key) {
  // operator[] would insert a missing key, so callers test contains() first. The wrapped list is
  // written back into the item: "a" becomes ["a"].
  QVariant& rules = item[key];
  if (rules.typeId() != QMetaType::QVariantList) rules = QVariantList{rules};
  QStringList texts;
  for (const QVariant& rule : rules.toList()) texts << textForm(rule).value_or(QString());
  return texts;
}

// True only for a real boolean false; a missing value, 0 or the text "false" does not count.
bool isFalse(const QVariant& value) { return value.typeId() == QMetaType::Bool && !value.toBool(); }

QVariantList routeItems(std::initializer_list<const char*> routes) {
  QVariantList items;
  for (const char* route : routes) items.append(normalizedMenuItem({{kRoute, QString::fromLatin1(route)}}));
  return items;
}

// The configuration value as a JSON array; none when it is anything else.
std::optional<ordered_json> configArray(const std::optional<QString>& text) {
  // An empty array is still a value, so it does not lead to a default menu; missing text or
  // another JSON type does.
  if (!text) return std::nullopt;
  std::optional<ordered_json> value = parseJson(*text);
  if (!value || !value->is_array()) return std::nullopt;
  return value;
}

// The items resolved together, those that `keep` admits in their order.
QCoro::Task<QVariantList> keepResolved(std::vector<QCoro::Task<QVariantMap>> resolving,
                                       bool (*keep)(const QVariantMap&)) {
  // Held in a variable: GCC 12 mishandles a co_await in the range of a for loop.
  const std::vector<QVariantMap> resolved = co_await whenAll(std::move(resolving));
  QVariantList kept;
  for (const QVariantMap& item : resolved)
    if (keep(item)) kept.append(item);
  co_return kept;
}

// Looks at exclusion alone, unlike isMenuItemVisible(): side menu items whose link cannot be
// opened stay in the list and are shown disabled.
bool isNotExcluded(const QVariantMap& item) { return !item.value(kExcluded).toBool(); }

// Every element an object, resolved together, the visible ones kept in
// order; none when an element is not an object.
QCoro::Task<std::optional<QVariantList>> resolveItemList(ordered_json elements) {
  // The elements are all checked before the first task is created, because QCoro tasks start at
  // once and a rejected list should not begin link checks.
  std::vector<QCoro::Task<QVariantMap>> resolving;
  for (const ordered_json& element : elements) {
    if (!element.is_object()) co_return std::nullopt;
  }
  for (const ordered_json& element : elements)
    resolving.push_back(resolveMenuItem(jsonToVariant(element).toMap()));
  QVariantList kept = co_await keepResolved(std::move(resolving), &isMenuItemVisible);
  co_return kept;
}

}  // namespace

// Changes the item in place and returns the same reference. The order matters: icon and title are
// derived from the route word before a contact link may replace it, and exclusion is decided last,
// from the finished title and route.
QVariantMap& normalizeMenuItem(QVariantMap& item) {
  const QString route = textAt(item, kRoute).value_or(QString());
  item.insert(kRoute, route);

  // An icon word that is not recognized falls back to the route's icon. When that fails too the
  // key is removed, which later lets resolveDefaultContactItem() add the link icon.
  const std::optional<QString> givenIcon = textAt(item, kIcon);
  std::optional<int> icon = menuIconForRoute(givenIcon.value_or(route));
  if (givenIcon && !icon) icon = menuIconForRoute(route);
  if (icon)
    item.insert(kIcon, *icon);
  else
    item.remove(kIcon);

  // The title is a given text or the route's key, with the token placeholder filled with nothing.
  const QString title = fillTemplate(textAt(item, kTitle).value_or(menuTitleKeyForRoute(route)), kNoToken);
  item.insert(kTitle, title);

  // A contact word is replaced by its configured address, or stays as it is without one. Marking
  // it external makes the resolving step check whether it can be opened.
  if (const std::optional<QString> linkKey = contactLinkKey(route)) {
    item.insert(kRoute, appConfig().remoteValue(*linkKey).value_or(route));
    item.insert(kExternal, true);
  }

  // The number is read as ARGB in 64 bits, since 0xFF000000 (4278190080, opaque black) exceeds a
  // signed 32-bit integer. The top byte is the alpha: 0xFF0000 alone would be fully transparent
  // red. A QColor is left as it is, and an unreadable value is removed.
  if (item.contains(kColor) && item.value(kColor).typeId() != QMetaType::QColor) {
    const std::optional<qint64> argb = readMenuInteger(textAt(item, kColor).value_or(QString()));
    if (argb)
      item.insert(kColor, QColor::fromRgba(QRgb(quint32(*argb))));
    else
      item.remove(kColor);
  }
  if (item.contains(kFontSize)) {
    bool ok = false;
    const double size = textAt(item, kFontSize).value_or(QString()).trimmed().toDouble(&ok);
    if (ok && std::isfinite(size))
      item.insert(kFontSize, size);
    else
      item.remove(kFontSize);
  }

  item.remove(kExcluded);
  // From here on the conditions only add the mark and none takes it back: an item must have a
  // title, miss its exclude rules, match its include rules if it has them, and fit the version
  // range.
  if (title.isEmpty() || item.value(kRoute).toString() == QLatin1String("menu")) item.insert(kExcluded, true);
  if (item.contains(kExclude) && menuRuleListMatches(ruleList(item, kExclude))) item.insert(kExcluded, true);
  if (item.contains(kInclude) && !menuRuleListMatches(ruleList(item, kInclude))) item.insert(kExcluded, true);
  // The maximum goes first in this call.
  if (isOutsideVersionRange(textAt(item, kMaxVersion), textAt(item, kMinVersion)))
    item.insert(kExcluded, true);
  return item;
}

// Works on its own copy, so temporaries can be passed and the caller's map stays unchanged.
QVariantMap normalizedMenuItem(QVariantMap item) { return normalizeMenuItem(item); }

// Expects a normalized item. An external item is checked even if it already carries a validity
// value; one without an icon is checked only if it has none yet, and gets the link icon when
// valid. An item with an icon that is not external is not checked at all and so stays valid.
QCoro::Task<QVariantMap> resolveDefaultContactItem(QVariantMap item) {
  const QString route = item.value(kRoute).toString();
  // Every awaited value goes into a variable of its own: GCC 12 may destroy
  // the temporaries of an expression around a co_await twice.
  if (item.contains(kExternal) && !isFalse(item.value(kExternal))) {
    const bool openable = co_await canOpenLink(route);
    item.insert(kValidRoute, openable);
  }
  if (!item.contains(kIcon)) {
    if (!item.contains(kValidRoute)) {
      const bool openable = co_await canOpenLink(route);
      item.insert(kValidRoute, openable);
    }
    if (item.value(kValidRoute).toBool()) item.insert(kIcon, kMenuLinkIcon);
  }
  co_return item;
}

QCoro::Task<QVariantMap> resolveMenuItem(QVariantMap item) {
  normalizeMenuItem(item);
  QVariantMap resolved = co_await resolveDefaultContactItem(std::move(item));
  co_return resolved;
}

// Filters by exclusion only, so the link check decides the enabled state here, not the presence.
QCoro::Task<QVariantList> resolveMenuGroup(QVariantList group) {
  std::vector<QCoro::Task<QVariantMap>> resolving;
  for (const QVariant& item : group) resolving.push_back(resolveMenuItem(item.toMap()));
  QVariantList kept = co_await keepResolved(std::move(resolving), &isNotExcluded);
  co_return kept;
}

// The default items come already normalized from routeItems(), so only the link check is left to
// do.
QCoro::Task<QVariantList> buildDefaultContactMenu() {
  std::vector<QCoro::Task<QVariantMap>> resolving;
  for (const QVariant& item : defaultContactMenu())
    resolving.push_back(resolveDefaultContactItem(item.toMap()));
  QVariantList kept = co_await keepResolved(std::move(resolving), &isMenuItemVisible);
  co_return kept;
}

bool isMenuItemVisible(const QVariantMap& item) {
  return !isFalse(item.value(kValidRoute)) && !item.value(kExcluded).toBool();
}

// Returns a list of groups, each itself a list. The items are normalized but not resolved, so no
// link is checked. "redeem" is left out in review mode.
QVariantList defaultSideMenu() {
  QVariantList store = routeItems({"store"});
  // Appending one QVariantList to another joins the items, so "redeem" lands in the same group as
  // "store".
  if (!appConfig().reviewMode) store.append(routeItems({"redeem"}));
  return {routeItems({"account"}), store, routeItems({"share", "refer"}),
          routeItems({"contact", "topSites", "setting", "about"})};
}

QVariantList defaultContactMenu() {
  return routeItems({"notice", "faq", "liveChat", "telegram", "telegramGroup", "website", "backupDomain",
                     "featureRequest", "bugReport"});
}

// Missing, unreadable or non-finite text gives the fallback, while a negative number becomes 0:
// with a fallback of 30, "abc" gives 30 and "-5" gives 0.
double remoteMenuMeasure(const QString& key, double fallback) {
  const std::optional<QString> text = appConfig().remoteValue(key);
  bool ok = false;
  const double value = text ? text->trimmed().toDouble(&ok) : 0;
  if (!ok || !std::isfinite(value)) return fallback;
  return std::max(value, 0.0);
}

// The token is blanked here as well, because the translated text can bring placeholders that the
// title key did not show.
QString menuItemText(const Localizer& localizer, const QVariantMap& item) {
  TranslateOptions options;
  options.args = kNoToken;
  return localizer.translate(item.value(kTitle).toString(), options);
}

// Flattens an item for QML: icon 0 stands for none, and an item that was never checked counts as
// enabled.
QVariantMap menuItemEntry(const Localizer& localizer, const QVariantMap& item, double textSize) {
  QVariantMap entry{
      {QStringLiteral("icon"), item.value(kIcon, 0).toInt()},
      {QStringLiteral("text"), menuItemText(localizer, item)},
      {QStringLiteral("fontSize"), item.contains(kFontSize) ? item.value(kFontSize).toDouble() : textSize},
      {QStringLiteral("enabled"), item.value(kValidRoute, true).toBool()},
      {QStringLiteral("route"), item.value(kRoute).toString()},
  };
  if (item.contains(kColor)) entry.insert(QStringLiteral("color"), item.value(kColor));
  return entry;
}

MenuRegistry& MenuRegistry::instance() {
  static MenuRegistry registry;
  return registry;
}

// Builds the default on first use and keeps it until a load or reset() replaces it, so a menu is
// available before any configuration has arrived.
QVariantList MenuRegistry::sideMenu() {
  if (!sideMenu_) sideMenu_ = defaultSideMenu();
  return *sideMenu_;
}

QVariantList MenuRegistry::contactMenu() {
  if (!contactMenu_) contactMenu_ = defaultContactMenu();
  return *contactMenu_;
}

// The three loads run independently and each emits changed when it stores its menu, so views may
// update up to three times.
void MenuRegistry::applyMenuConfig() {
  const AppConfig& config = appConfig();
  spawn(loadAppBarActions(config.remoteValue(QStringLiteral("home_appbar_action_menus"))));
  spawn(loadSideMenu(config.remoteValue(QStringLiteral("menu_regions"))));
  spawn(loadContactMenu(config.remoteValue(QStringLiteral("contact_menus"))));
}

QCoro::Task<void> MenuRegistry::loadAppBarActions(std::optional<QString> text) {
  // Taken before the first suspension, so that a reset() during the wait shows as a difference
  // afterwards.
  const int generation = generation_;
  std::optional<QVariantList> items;
  if (const std::optional<ordered_json> elements = configArray(text))
    items = co_await resolveItemList(*elements);
  if (generation != generation_) co_return;
  // The app bar has no built-in default: missing or malformed configuration leaves it without
  // actions.
  appBarActions_ = items.value_or(QVariantList());
  emit changed();
}

QCoro::Task<void> MenuRegistry::loadSideMenu(std::optional<QString> text) {
  const int generation = generation_;
  std::optional<QVariantList> groups;
  if (const std::optional<ordered_json> elements = configArray(text)) {
    // An object counts as an empty group; any other element that is no array
    // or an item that is no object makes the whole list fall back.
    bool wellFormed = true;
    std::vector<QCoro::Task<QVariantList>> resolving;
    for (const ordered_json& group : *elements) {
      if (group.is_object()) continue;
      if (!group.is_array()) wellFormed = false;
      for (const ordered_json& item : group)
        if (!item.is_object()) wellFormed = false;
    }
    // Resolving starts only after the whole list has passed the check, so a malformed one begins
    // no link checks.
    if (wellFormed) {
      for (const ordered_json& group : *elements)
        if (group.is_array()) resolving.push_back(resolveMenuGroup(jsonToVariant(group).toList()));
      // Set before any group is added: a well-formed list whose groups all turn out empty gives an
      // empty menu, not the default one.
      groups.emplace();
      const std::vector<QVariantList> resolved = co_await whenAll(std::move(resolving));
      // The explicit QVariant keeps the group as one nested element; appending the list itself
      // would merge its items into the outer list.
      for (const QVariantList& group : resolved)
        if (!group.isEmpty()) groups->append(QVariant(group));
    }
  }
  if (generation != generation_) co_return;
  sideMenu_ = groups ? *groups : defaultSideMenu();
  emit changed();
}

QCoro::Task<void> MenuRegistry::loadContactMenu(std::optional<QString> text) {
  const int generation = generation_;
  std::optional<QVariantList> items;
  if (const std::optional<ordered_json> elements = configArray(text))
    items = co_await resolveItemList(*elements);
  if (!items) items = co_await buildDefaultContactMenu();
  // The check follows the last co_await, the default menu's included. Nothing suspends between it
  // and the assignment, so an outdated result cannot be stored.
  if (generation != generation_) co_return;
  contactMenu_ = *items;
  emit changed();
}

// Raising the generation makes waiting loads end without storing or emitting. The getters then
// rebuild their defaults from the current configuration; changed is not emitted here.
void MenuRegistry::reset() {
  ++generation_;
  appBarActions_.clear();
  sideMenu_.reset();
  contactMenu_.reset();
}

}  // namespace morvaleq
