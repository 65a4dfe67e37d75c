#include <QApplication>
#include <QIcon>
#include <QMenu>
#include <QSystemTrayIcon>

#include "platform/plugins/tray.h"

namespace morvaleq::plugins {

SystemTray::SystemTray() {
  // QSystemTrayIcon needs a QApplication and a tray host; without either there is no tray.
  if (!qobject_cast<QApplication*>(QCoreApplication::instance()) || !QSystemTrayIcon::isSystemTrayAvailable())
    return;
  icon_ = std::make_unique<QSystemTrayIcon>();
  menu_ = std::make_unique<QMenu>();
  icon_->setContextMenu(menu_.get());
  QObject::connect(icon_.get(), &QSystemTrayIcon::activated, [this](QSystemTrayIcon::ActivationReason reason) {
    if (reason == QSystemTrayIcon::Trigger) tell([](TrayListener& listener) { listener.onTrayIconMouseDown(); });
    if (reason == QSystemTrayIcon::Context)
      tell([](TrayListener& listener) { listener.onTrayIconRightMouseDown(); });
  });
  icon_->show();
}

SystemTray::~SystemTray() = default;

QCoro::Task<void> SystemTray::setIcon(QString iconPath) {
  if (icon_) icon_->setIcon(QIcon(iconPath.startsWith(QLatin1Char(':')) ? iconPath : QStringLiteral(":/") + iconPath));
  co_return;
}

QCoro::Task<void> SystemTray::setToolTip(QString text) {
  if (icon_) icon_->setToolTip(text);
  co_return;
}

QCoro::Task<void> SystemTray::setContextMenu(QList<TrayMenuItem> items) {
  items_ = items;
  if (!menu_) co_return;
  menu_->clear();
  for (const TrayMenuItem& item : items) {
    if (item.separator) {
      menu_->addSeparator();
      continue;
    }
    QAction* action = menu_->addAction(item.label);
    action->setEnabled(item.enabled);
    const QString key = item.key;
    QObject::connect(action, &QAction::triggered, menu_.get(), [this, key] { clickItem(key); });
  }
  co_return;
}

QCoro::Task<void> SystemTray::popUpContextMenu() {
  if (icon_ && menu_ && icon_->geometry().isValid()) menu_->popup(icon_->geometry().center());
  co_return;
}

void SystemTray::clickItem(const QString& key) {
  for (const TrayMenuItem& item : items_) {
    if (item.key != key || item.separator) continue;
    tell([item](TrayListener& listener) { listener.onTrayMenuItemClick(item); });
    return;
  }
}

}  // namespace morvaleq::plugins
