// The side-menu page ("menu"): the side menu's groups of entries from the
// menu registry, then one entry that signs the user in or out. Every entry
// opens its route in place of the menu page. MenuScreen.qml draws it.
#pragma once

#include <QColor>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QVariantList>
#include <QVariantMap>

namespace morvaleq {

struct ScreenContext;

class MenuScreen : public QObject {
  Q_OBJECT
  // The brand image's asset path; empty until it is known.
  Q_PROPERTY(QString brandImage READ brandImage NOTIFY changed)
  Q_PROPERTY(double fontScale READ fontScale CONSTANT)
  Q_PROPERTY(double verticalPadding READ verticalPadding CONSTANT)
  // See buildMenuItems.
  Q_PROPERTY(QVariantList entries READ buildMenuItems NOTIFY changed)
  Q_PROPERTY(QString accountWord READ accountWord NOTIFY changed)
  Q_PROPERTY(int accountIcon READ accountIcon NOTIFY changed)
  Q_PROPERTY(QString accountText READ accountText NOTIFY changed)

 public:
  explicit MenuScreen(ScreenContext* context, QObject* parent = nullptr);

  QString brandImage() const { return brandImage_; }
  double fontScale() const { return fontScale_; }
  double verticalPadding() const { return verticalPadding_; }

  // The side menu in order: between two non-empty groups a divider
  // {"divider": true, "height"}; each item as {"icon" (0: none), "color",
  // "text", "fontSize", "enabled", "route"}.
  QVariantList buildMenuItems() const;
  // "logout" while signed in, else "login".
  QString accountWord() const;
  int accountIcon() const;
  QString accountText() const;

  Q_INVOKABLE void onEntryTap(const QString& route, bool enabled);
  Q_INVOKABLE void onAccountTap();

 signals:
  void changed();

 private:
  ScreenContext* context_;
  QString brandImage_;
  double fontScale_;
  double verticalPadding_;
};

void registerMenuScreen();

}  // namespace morvaleq
