/*
 * Publishes a tray icon and its menu on the session bus and passes clicks back to the listeners.
 * The SystemTray constructor first checks that a tray host is there, then exports the menu and
 * item objects, claims a service name and announces it to the watcher. Only when all that has
 * worked is notifier_ set, and the later calls for icon, tooltip and menu use it as their test for
 * a tray. Clicks come in through the callbacks given to the item and the menu and go out through
 * tell().
 */
#include <unistd.h>

#include <QCoreApplication>
#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusReply>
#include <QDBusServiceWatcher>
#include <QImage>
#include <QtEndian>

#include "platform/plugins/status_notifier_item.h"
#include "platform/plugins/tray.h"

namespace morvaleq::plugins {

namespace {

const QString kWatcherService = QStringLiteral("org.kde.StatusNotifierWatcher");
const QString kWatcherPath = QStringLiteral("/StatusNotifierWatcher");
const QString kItemPath = QStringLiteral("/StatusNotifierItem");
const QString kMenuPath = QStringLiteral("/MenuBar");
// The bus answers at once or not at all: a start does not wait longer for a tray.
constexpr int kBusDeadlineMs = 1000;

// Whether a watcher is on the bus and a tray host has told it of itself.
bool trayHostPresent(QDBusConnection& bus) {
  // The bus daemon is asked first because it can answer without any watcher running, whereas a
  // call addressed to the watcher could make the bus try to start one. The two blocking calls
  // together hold up the caller for at most about two seconds.
  QDBusMessage owner = QDBusMessage::createMethodCall(
      QStringLiteral("org.freedesktop.DBus"), QStringLiteral("/org/freedesktop/DBus"),
      QStringLiteral("org.freedesktop.DBus"), QStringLiteral("NameHasOwner"));
  owner << kWatcherService;
  const QDBusReply<bool> owned = bus.call(owner, QDBus::Block, kBusDeadlineMs);
  // An error reply, a timeout and a reply of the wrong type all make the reply invalid and count
  // as no tray.
  if (!owned.isValid() || !owned.value()) return false;
  QDBusMessage host = QDBusMessage::createMethodCall(kWatcherService, kWatcherPath,
                                                     QStringLiteral("org.freedesktop.DBus.Properties"),
                                                     QStringLiteral("Get"));
  host << kWatcherService << QStringLiteral("IsStatusNotifierHostRegistered");
  const QDBusReply<QDBusVariant> registered = bus.call(host, QDBus::Block, kBusDeadlineMs);
  return registered.isValid() && registered.value().variant().toBool();
}

// The picture at the sizes that trays draw, as the item hands them over.
sni::IconPixmaps iconPixmaps(const QImage& source) {
  sni::IconPixmaps pixmaps;
  // A null image, such as one whose path could not be loaded, gives an empty list and so an icon
  // without pictures.
  if (source.isNull()) return pixmaps;
  for (const int size : {16, 22, 32, 48}) {
    // The aspect ratio is kept, so a picture may be smaller than the square: a 64x32 source at
    // size 16 becomes 16x8 and takes 16 * 8 * 4 = 512 bytes. The buffer is therefore sized from
    // the scaled image and not from the wanted size.
    const QImage image = source.scaled(size, size, Qt::KeepAspectRatio, Qt::SmoothTransformation)
                             .convertToFormat(QImage::Format_ARGB32);
    sni::IconPixmap pixmap{image.width(), image.height(), QByteArray()};
    pixmap.bytes.resize(qsizetype(image.width()) * image.height() * 4);
    auto* out = reinterpret_cast<quint32*>(pixmap.bytes.data());
    for (int y = 0; y < image.height(); ++y) {
      const auto* line = reinterpret_cast<const quint32*>(image.constScanLine(y));
      // Format_ARGB32 holds each pixel as a native 32-bit number, while the bus format wants the
      // bytes in the order A, R, G, B. 0xFF336699 is thus written as FF 33 66 99 on every host.
      // Reading line by line skips any padding at the end of a scan line.
      for (int x = 0; x < image.width(); ++x) *out++ = qToBigEndian(line[x]);
    }
    pixmaps << pixmap;
  }
  return pixmaps;
}

}  // namespace

// Owns everything that is on the bus. Members are destroyed in reverse order after the
// destructor's body, so both objects are unregistered while they still exist, and the service
// watcher goes before the item.
struct SystemTray::StatusNotifier {
  QDBusConnection bus = QDBusConnection::sessionBus();
  QString service;
  std::unique_ptr<sni::Menu> menu;
  std::unique_ptr<sni::Item> item;
  std::unique_ptr<QDBusServiceWatcher> watcher;

  ~StatusNotifier() {
    // The name is set before the first registration, so a constructor that gives up halfway still
    // has its exports withdrawn here.
    if (service.isEmpty()) return;  // never put on the bus
    bus.unregisterObject(kItemPath);
    bus.unregisterObject(kMenuPath);
    bus.unregisterService(service);
  }

  // Told again whenever the watcher comes back (the tray restarted).
  void registerWithWatcher() {
    QDBusMessage call = QDBusMessage::createMethodCall(kWatcherService, kWatcherPath, kWatcherService,
                                                       QStringLiteral("RegisterStatusNotifierItem"));
    call << service;
    // The call does not block and its reply is dropped, so a slow watcher cannot hold up the event
    // loop.
    bus.asyncCall(call, kBusDeadlineMs);
  }
};

SystemTray::SystemTray() {
  auto notifier = std::make_unique<StatusNotifier>();
  if (!notifier->bus.isConnected() || !trayHostPresent(notifier->bus)) return;
  sni::registerTypes();
  static int items = 0;
  // The process id and a counter that only grows keep names distinct between processes and between
  // trays of one process: the first tray of process 4242 gets org.kde.StatusNotifierItem-4242-1.
  notifier->service = QStringLiteral("org.kde.StatusNotifierItem-%1-%2").arg(::getpid()).arg(++items);
  // The index is a position in items_, which setContextMenu fills in step with the menu's entries.
  // The callbacks capture this, which is sound because the tray owns the notifier that holds them.
  notifier->menu = std::make_unique<sni::Menu>([this](int index) {
    if (index < items_.size()) clickItem(items_.at(index).key);
  });
  sni::Item::Clicks clicks{
      [this] { tell([](TrayListener& listener) { listener.onTrayIconMouseDown(); }); },
      [this] { tell([](TrayListener& listener) { listener.onTrayIconRightMouseDown(); }); }};
  const QString name = QCoreApplication::applicationName();
  notifier->item = std::make_unique<sni::Item>(name.isEmpty() ? QStringLiteral("Morvaleq") : name,
                                               QDBusObjectPath(kMenuPath), std::move(clicks));
  constexpr auto kExport = QDBusConnection::ExportAllSlots | QDBusConnection::ExportAllSignals |
                           QDBusConnection::ExportAllProperties;
  // The objects are exported before the name is claimed, so whoever finds the name finds the
  // objects too. Any failure leaves notifier_ null, and available() then returns false.
  if (!notifier->bus.registerObject(kItemPath, notifier->item.get(), kExport) ||
      !notifier->bus.registerObject(kMenuPath, notifier->menu.get(), kExport) ||
      !notifier->bus.registerService(notifier->service))
    return;
  notifier->watcher = std::make_unique<QDBusServiceWatcher>(kWatcherService, notifier->bus,
                                                            QDBusServiceWatcher::WatchForRegistration);
  // The raw pointer stays valid when the unique_ptr is moved into notifier_ below, since only the
  // ownership moves, not the object.
  StatusNotifier* raw = notifier.get();
  QObject::connect(notifier->watcher.get(), &QDBusServiceWatcher::serviceRegistered, notifier->item.get(),
                   [raw] { raw->registerWithWatcher(); });
  notifier->registerWithWatcher();
  notifier_ = std::move(notifier);
}

// Defaulted here, where StatusNotifier is a complete type, as its unique_ptr needs that to delete
// it.
SystemTray::~SystemTray() = default;

// Resource paths start with a colon; other paths get the prefix, so "assets/images/a.png" is read
// as ":/assets/images/a.png".
QCoro::Task<void> SystemTray::setIcon(QString iconPath) {
  if (notifier_)
    notifier_->item->setIcon(
        iconPixmaps(QImage(iconPath.startsWith(QLatin1Char(':')) ? iconPath : QStringLiteral(":/") + iconPath)));
  co_return;
}

QCoro::Task<void> SystemTray::setToolTip(QString text) {
  if (notifier_) notifier_->item->setToolTip(text);
  co_return;
}

QCoro::Task<void> SystemTray::setContextMenu(QList<TrayMenuItem> items) {
  // Kept even without a tray, so that menuItems() and clickItem() work there as well.
  items_ = items;
  if (!notifier_) co_return;
  QList<sni::MenuEntry> entries;
  // Separators are passed on too; leaving them out would shift the indexes that the click callback
  // looks up in items_.
  for (const TrayMenuItem& item : items) entries << sni::MenuEntry{item.label, item.separator, item.enabled};
  notifier_->menu->setEntries(std::move(entries));
  co_return;
}

// The tray host opens the item's menu itself.
QCoro::Task<void> SystemTray::popUpContextMenu() { co_return; }

// Reports the first entry with this key that is not a separator; an unknown key does nothing.
void SystemTray::clickItem(const QString& key) {
  for (const TrayMenuItem& item : items_) {
    if (item.key != key || item.separator) continue;
    // The lambda holds its own copy of the item, so a listener may replace the menu during the
    // call. The return right after it keeps the loop from going on over a changed list.
    tell([item](TrayListener& listener) { listener.onTrayMenuItemClick(item); });
    return;
  }
}

}  // namespace morvaleq::plugins
