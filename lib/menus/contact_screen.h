// The contact page ("contact"): the registry's contact menu as a grid of
// large tiles; and the two dialogs that the words "notice" and
// "backupDomain" open: the server's notices again, and the service's backup
// web address as a QR code that can be saved as an image.
// ContactScreen.qml and BackupDomainPanel.qml draw them.
#pragma once

#include <QObject>
#include <QString>
#include <QVariantList>
#include <memory>

#include "lib/ui/view_capture.h"

namespace morvaleq {

class Localizer;
class PopupDialog;
struct ScreenContext;

class ContactScreen : public QObject {
  Q_OBJECT
  // See buildContactItems.
  Q_PROPERTY(QVariantList tiles READ buildContactItems NOTIFY changed)
  // A tile's content width ("contact_menu_width") and the tile with its margins.
  Q_PROPERTY(double contentWidth READ contentWidth NOTIFY changed)
  Q_PROPERTY(double tileWidth READ tileWidth NOTIFY changed)
  // Between rows of tiles ("contact_menu_vertical_padding").
  Q_PROPERTY(double rowSpacing READ rowSpacing NOTIFY changed)

 public:
  static constexpr double kTileMargin = 15;

  explicit ContactScreen(ScreenContext* context, QObject* parent = nullptr);

  // Each contact-menu item as {"icon" (0: none), "color" (when configured),
  // "text", "fontSize", "enabled", "route"}.
  QVariantList buildContactItems() const;
  double contentWidth() const;
  double tileWidth() const { return contentWidth() + 2 * kTileMargin; }
  double rowSpacing() const;

  Q_INVOKABLE void onTileTap(const QString& route, bool enabled);

 signals:
  void changed();

 private:
  ScreenContext* context_;
};

// The notices dialog: the home notice and the shop notice, leaving out an
// empty one; "no_notice" when both are.
std::shared_ptr<PopupDialog> buildContactNoticeDialog(const Localizer& localizer, const QString& homeNotice,
                                                      const QString& shopNotice);

// The backup address ("backup_domain", else the deployment's default) as a
// QR code in a capture area, and a button that saves that area.
class BackupDomainPanel : public QObject {
  Q_OBJECT
  Q_PROPERTY(QString appName READ appName CONSTANT)
  Q_PROPERTY(QString address READ address CONSTANT)
  Q_PROPERTY(QObject* captureKey READ captureKey CONSTANT)

 public:
  static constexpr const char* kFileName = "morvaleq_backup_qr_code.png";

  explicit BackupDomainPanel(ScreenContext* context, QObject* parent = nullptr);

  QString appName() const;
  QString address() const { return address_; }
  CaptureKey* captureKey() { return &captureKey_; }

  // Saves the capture area under kFileName without waiting and reports
  // "save_backup_domain".
  Q_INVOKABLE void onSaveBackupQrTap();

 private:
  ScreenContext* context_;
  QString address_;
  CaptureKey captureKey_;
};

// The backup address that the panel shows.
QString backupDomainAddress();

// The dialog holding a new panel, with no title, message or button of its own.
std::shared_ptr<PopupDialog> buildBackupDomainDialog(ScreenContext* context = nullptr);

void registerContactScreen();

}  // namespace morvaleq
