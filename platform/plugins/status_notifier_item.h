// The tray icon as the desktop's tray reads it from the session bus: a
// StatusNotifierItem with its menu as a dbusmenu, both served by this process.
// The watcher (org.kde.StatusNotifierWatcher) tells the tray host about it.
#pragma once

#include <QDBusArgument>
#include <QDBusObjectPath>
#include <QDBusVariant>
#include <QList>
#include <QObject>
#include <QString>
#include <QVariantMap>
#include <functional>

namespace morvaleq::plugins::sni {

// One picture of the icon: ARGB32, each pixel in network byte order.
struct IconPixmap {
  int width = 0;
  int height = 0;
  QByteArray bytes;
};
using IconPixmaps = QList<IconPixmap>;

struct ToolTip {
  QString iconName;
  IconPixmaps icon;
  QString title;
  QString text;
};

// An entry of the menu's layout with its children (each in a variant).
struct MenuLayout {
  int id = 0;
  QVariantMap properties;
  QList<MenuLayout> children;
};

struct MenuItemProperties {
  int id = 0;
  QVariantMap properties;
};
using MenuItemPropertiesList = QList<MenuItemProperties>;

struct MenuEvent {
  int id = 0;
  QString eventId;
  QDBusVariant data;
  uint timestamp = 0;
};
using MenuEvents = QList<MenuEvent>;

// Registers the types above with the bus; once per process.
void registerTypes();

// What the menu shows: the entries' labels, kinds and states, in order.
struct MenuEntry {
  QString label;
  bool separator = false;
  bool enabled = true;
};

// com.canonical.dbusmenu for a flat menu. Item ids count from 1; 0 is the root.
class Menu : public QObject {
  Q_OBJECT
  Q_CLASSINFO("D-Bus Interface", "com.canonical.dbusmenu")
  Q_PROPERTY(uint Version READ version)
  Q_PROPERTY(QString TextDirection READ textDirection)
  Q_PROPERTY(QString Status READ status)
  Q_PROPERTY(QStringList IconThemePath READ iconThemePath)

 public:
  explicit Menu(std::function<void(int index)> clicked, QObject* parent = nullptr);

  void setEntries(QList<MenuEntry> entries);

  uint version() const { return 3; }
  QString textDirection() const { return QStringLiteral("ltr"); }
  QString status() const { return QStringLiteral("normal"); }
  QStringList iconThemePath() const { return {}; }

 public slots:
  // The bus finds the types of these by their full names.
  uint GetLayout(int parentId, int recursionDepth, const QStringList& propertyNames,
                 morvaleq::plugins::sni::MenuLayout& layout);
  morvaleq::plugins::sni::MenuItemPropertiesList GetGroupProperties(const QList<int>& ids,
                                                                    const QStringList& propertyNames);
  QDBusVariant GetProperty(int id, const QString& name);
  void Event(int id, const QString& eventId, const QDBusVariant& data, uint timestamp);
  QList<int> EventGroup(const morvaleq::plugins::sni::MenuEvents& events);
  bool AboutToShow(int id);
  QList<int> AboutToShowGroup(const QList<int>& ids, QList<int>& idErrors);

 signals:
  void LayoutUpdated(uint revision, int parent);
  void ItemsPropertiesUpdated(const morvaleq::plugins::sni::MenuItemPropertiesList& updated,
                              const morvaleq::plugins::sni::MenuItemPropertiesList& removed);

 private:
  QVariantMap propertiesOf(int id, const QStringList& names) const;
  bool known(int id) const { return id == 0 || (id >= 1 && id <= entries_.size()); }

  std::function<void(int)> clicked_;
  QList<MenuEntry> entries_;
  uint revision_ = 1;
};

// org.kde.StatusNotifierItem: the icon, its tooltip and the clicks on it.
class Item : public QObject {
  Q_OBJECT
  Q_CLASSINFO("D-Bus Interface", "org.kde.StatusNotifierItem")
  Q_PROPERTY(QString Category READ category)
  Q_PROPERTY(QString Id READ id)
  Q_PROPERTY(QString Title READ title)
  Q_PROPERTY(QString Status READ status)
  Q_PROPERTY(int WindowId READ windowId)
  Q_PROPERTY(QString IconName READ iconName)
  Q_PROPERTY(morvaleq::plugins::sni::IconPixmaps IconPixmap READ iconPixmap)
  Q_PROPERTY(QString OverlayIconName READ iconName)
  Q_PROPERTY(morvaleq::plugins::sni::IconPixmaps OverlayIconPixmap READ noPixmaps)
  Q_PROPERTY(QString AttentionIconName READ iconName)
  Q_PROPERTY(morvaleq::plugins::sni::IconPixmaps AttentionIconPixmap READ noPixmaps)
  Q_PROPERTY(QString AttentionMovieName READ iconName)
  Q_PROPERTY(morvaleq::plugins::sni::ToolTip ToolTip READ toolTip)
  Q_PROPERTY(bool ItemIsMenu READ itemIsMenu)
  Q_PROPERTY(QDBusObjectPath Menu READ menu)

 public:
  struct Clicks {
    std::function<void()> activate;
    std::function<void()> contextMenu;
  };
  Item(QString id, QDBusObjectPath menuPath, Clicks clicks, QObject* parent = nullptr);

  void setIcon(IconPixmaps pixmaps);
  void setToolTip(const QString& text);

  QString category() const { return QStringLiteral("ApplicationStatus"); }
  QString id() const { return id_; }
  QString title() const { return id_; }
  QString status() const { return QStringLiteral("Active"); }
  int windowId() const { return 0; }
  QString iconName() const { return {}; }
  IconPixmaps iconPixmap() const { return pixmaps_; }
  IconPixmaps noPixmaps() const { return {}; }
  ToolTip toolTip() const { return {QString(), pixmaps_, id_, toolTipText_}; }
  bool itemIsMenu() const { return false; }
  QDBusObjectPath menu() const { return menuPath_; }

 public slots:
  void Activate(int x, int y);
  void SecondaryActivate(int x, int y);
  void ContextMenu(int x, int y);
  void Scroll(int delta, const QString& orientation);

 signals:
  void NewTitle();
  void NewIcon();
  void NewToolTip();
  void NewStatus(const QString& status);

 private:
  QString id_;
  QDBusObjectPath menuPath_;
  Clicks clicks_;
  IconPixmaps pixmaps_;
  QString toolTipText_;
};

}  // namespace morvaleq::plugins::sni

Q_DECLARE_METATYPE(morvaleq::plugins::sni::IconPixmap)
Q_DECLARE_METATYPE(morvaleq::plugins::sni::ToolTip)
Q_DECLARE_METATYPE(morvaleq::plugins::sni::MenuLayout)
Q_DECLARE_METATYPE(morvaleq::plugins::sni::MenuItemProperties)
Q_DECLARE_METATYPE(morvaleq::plugins::sni::MenuEvent)
