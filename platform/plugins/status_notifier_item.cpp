/*
 * Shows a tray item and its menu to the desktop over D-Bus. The stream operators turn the structs
 * into D-Bus structures and back, and registerTypes() must run before Qt can carry them. The menu
 * is one flat level: id 0 is the root and an entry's id is its position plus one. Changes are
 * stored first and then announced by a signal, after which the desktop asks for the new state.
 * Clicks travel the other way, through the callbacks given to the constructors.
 */
#include "platform/plugins/status_notifier_item.h"

#include <QDBusMetaType>
#include <mutex>

namespace morvaleq::plugins::sni {

// The order of the fields is the layout on the bus, so the reading operator must take them in the
// same order; this holds for each pair below.
QDBusArgument& operator<<(QDBusArgument& argument, const IconPixmap& pixmap) {
  argument.beginStructure();
  argument << pixmap.width << pixmap.height << pixmap.bytes;
  argument.endStructure();
  return argument;
}

const QDBusArgument& operator>>(const QDBusArgument& argument, IconPixmap& pixmap) {
  argument.beginStructure();
  argument >> pixmap.width >> pixmap.height >> pixmap.bytes;
  argument.endStructure();
  return argument;
}

QDBusArgument& operator<<(QDBusArgument& argument, const ToolTip& tip) {
  argument.beginStructure();
  argument << tip.iconName << tip.icon << tip.title << tip.text;
  argument.endStructure();
  return argument;
}

const QDBusArgument& operator>>(const QDBusArgument& argument, ToolTip& tip) {
  argument.beginStructure();
  argument >> tip.iconName >> tip.icon >> tip.title >> tip.text;
  argument.endStructure();
  return argument;
}

QDBusArgument& operator<<(QDBusArgument& argument, const MenuLayout& layout) {
  argument.beginStructure();
  argument << layout.id << layout.properties;
  // A D-Bus signature cannot refer to itself, so each child travels inside a variant. Naming the
  // element type gives an empty list its signature too.
  argument.beginArray(QMetaType::fromType<QDBusVariant>());
  for (const MenuLayout& child : layout.children) argument << QDBusVariant(QVariant::fromValue(child));
  argument.endArray();
  argument.endStructure();
  return argument;
}

const QDBusArgument& operator>>(const QDBusArgument& argument, MenuLayout& layout) {
  argument.beginStructure();
  argument >> layout.id >> layout.properties;
  argument.beginArray();
  while (!argument.atEnd()) {
    QDBusVariant child;
    argument >> child;
    // The variant holds the child still undecoded; the cast runs this operator again for it, one
    // level deeper.
    layout.children << qdbus_cast<MenuLayout>(child.variant());
  }
  argument.endArray();
  argument.endStructure();
  return argument;
}

QDBusArgument& operator<<(QDBusArgument& argument, const MenuItemProperties& item) {
  argument.beginStructure();
  argument << item.id << item.properties;
  argument.endStructure();
  return argument;
}

const QDBusArgument& operator>>(const QDBusArgument& argument, MenuItemProperties& item) {
  argument.beginStructure();
  argument >> item.id >> item.properties;
  argument.endStructure();
  return argument;
}

QDBusArgument& operator<<(QDBusArgument& argument, const MenuEvent& event) {
  argument.beginStructure();
  argument << event.id << event.eventId << event.data << event.timestamp;
  argument.endStructure();
  return argument;
}

const QDBusArgument& operator>>(const QDBusArgument& argument, MenuEvent& event) {
  argument.beginStructure();
  argument >> event.id >> event.eventId >> event.data >> event.timestamp;
  argument.endStructure();
  return argument;
}

// May be called from several places; the registration happens once.
void registerTypes() {
  static std::once_flag once;
  std::call_once(once, [] {
    qDBusRegisterMetaType<IconPixmap>();
    qDBusRegisterMetaType<IconPixmaps>();
    qDBusRegisterMetaType<ToolTip>();
    qDBusRegisterMetaType<MenuLayout>();
    qDBusRegisterMetaType<MenuItemProperties>();
    qDBusRegisterMetaType<MenuItemPropertiesList>();
    qDBusRegisterMetaType<MenuEvent>();
    qDBusRegisterMetaType<MenuEvents>();
    qDBusRegisterMetaType<QList<int>>();
  });
}

// ------------------------------------------------------------------ the menu

Menu::Menu(std::function<void(int)> clicked, QObject* parent) : QObject(parent), clicked_(std::move(clicked)) {}

// Ids are positions, so after this call the same id can mean another entry. The revision rises
// before the signal that carries it, and the 0 says that everything below the root has changed.
void Menu::setEntries(QList<MenuEntry> entries) {
  entries_ = std::move(entries);
  ++revision_;
  emit LayoutUpdated(revision_, 0);
}

// The id must be 0 or that of an entry, since id 5 reads entries_.at(4); callers check it first.
// An empty list of names asks for all properties, and names that the item lacks are left out of
// the answer.
QVariantMap Menu::propertiesOf(int id, const QStringList& names) const {
  QVariantMap properties;
  if (id == 0) {
    properties.insert(QStringLiteral("children-display"), QStringLiteral("submenu"));
  } else {
    const MenuEntry& entry = entries_.at(id - 1);
    if (entry.separator) {
      properties.insert(QStringLiteral("type"), QStringLiteral("separator"));
    } else {
      // An underscore marks the access key of a label; a plain one is doubled.
      QString label = entry.label;
      // replace() edits in place, hence the copy above. "Save_as" goes out as "Save__as" and is
      // shown with one underscore.
      properties.insert(QStringLiteral("label"), label.replace(QLatin1Char('_'), QStringLiteral("__")));
      properties.insert(QStringLiteral("enabled"), entry.enabled);
    }
    properties.insert(QStringLiteral("visible"), true);
  }
  if (names.isEmpty()) return properties;
  QVariantMap asked;
  for (const QString& name : names)
    if (properties.contains(name)) asked.insert(name, properties.value(name));
  return asked;
}

// An unknown parent is answered as the root. Depth 0 asks for the item alone; any other depth, -1
// included, gives the same children, as entries have none of their own.
uint Menu::GetLayout(int parentId, int recursionDepth, const QStringList& propertyNames, MenuLayout& layout) {
  if (!known(parentId)) parentId = 0;
  layout = MenuLayout{parentId, propertiesOf(parentId, propertyNames), {}};
  if (parentId == 0 && recursionDepth != 0)
    for (int id = 1; id <= entries_.size(); ++id) layout.children << MenuLayout{id, propertiesOf(id, propertyNames), {}};
  return revision_;
}

MenuItemPropertiesList Menu::GetGroupProperties(const QList<int>& ids, const QStringList& propertyNames) {
  MenuItemPropertiesList found;
  // Ids that are no longer in the menu are passed over, so the answer can be shorter than the
  // question.
  for (const int id : ids)
    if (known(id)) found << MenuItemProperties{id, propertiesOf(id, propertyNames)};
  return found;
}

QDBusVariant Menu::GetProperty(int id, const QString& name) {
  return QDBusVariant(known(id) ? propertiesOf(id, {}).value(name) : QVariant());
}

// Id 3 calls clicked_(2), the position in the list last set. The root, ids out of range and events
// other than a click are ignored.
void Menu::Event(int id, const QString& eventId, const QDBusVariant&, uint) {
  if (eventId == QLatin1String("clicked") && id >= 1 && id <= entries_.size() && clicked_) clicked_(id - 1);
}

// Handles the events it can and returns the ids it does not know, so one stale id does not hold up
// the others.
QList<int> Menu::EventGroup(const MenuEvents& events) {
  QList<int> unknown;
  for (const MenuEvent& event : events) {
    if (!known(event.id)) {
      unknown << event.id;
      continue;
    }
    Event(event.id, event.eventId, event.data, event.timestamp);
  }
  return unknown;
}

// False tells the desktop that its layout needs no refresh before showing; setEntries has already
// announced each change.
bool Menu::AboutToShow(int) { return false; }

// The returned list names menus that need a refresh, and there are none; unknown ids go into
// idErrors.
QList<int> Menu::AboutToShowGroup(const QList<int>& ids, QList<int>& idErrors) {
  for (const int id : ids)
    if (!known(id)) idErrors << id;
  return {};
}

// ------------------------------------------------------------------ the item

Item::Item(QString id, QDBusObjectPath menuPath, Clicks clicks, QObject* parent)
    : QObject(parent), id_(std::move(id)), menuPath_(std::move(menuPath)), clicks_(std::move(clicks)) {}

// The signal carries no picture, so the new one must be in place before a listener comes to read
// it.
void Item::setIcon(IconPixmaps pixmaps) {
  pixmaps_ = std::move(pixmaps);
  emit NewIcon();
}

void Item::setToolTip(const QString& text) {
  toolTipText_ = text;
  emit NewToolTip();
}

// The click's position is not passed on, and without a callback the click does nothing.
void Item::Activate(int, int) {
  if (clicks_.activate) clicks_.activate();
}

// Accepted from the bus without effect, as is Scroll below.
void Item::SecondaryActivate(int, int) {}

void Item::ContextMenu(int, int) {
  if (clicks_.contextMenu) clicks_.contextMenu();
}

void Item::Scroll(int, const QString&) {}

}  // namespace morvaleq::plugins::sni
