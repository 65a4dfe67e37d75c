// One advertisement on screen: a banner inside a page region, or an overlay
// above the whole window. It counts its region as showing while it shows,
// runs the display and auto-dismiss countdowns on the clock service, opens
// the link on a tap and reports to analytics. AdView.qml (banners) and
// AdOverlay.qml (overlays) draw it.
//
// A banner host builds the view with the entry it picked and passes every
// new pick as `entry`; the view's `closed` signal is the host's close action.
#pragma once

#include <QCoro/QCoroTask>
#include <QMetaObject>
#include <QObject>
#include <QSet>
#include <QString>
#include <QVariantMap>
#include <functional>
#include <optional>

#include "lib/content/content_store.h"
#include "platform/core/clock.h"

namespace morvaleq {

class AdView : public QObject {
  Q_OBJECT
  // The banner host's entry (contentEntryMap); setting it starts the view.
  Q_PROPERTY(QVariantMap entry READ entryMap WRITE setEntry NOTIFY changed)
  Q_PROPERTY(bool overlay READ isOverlay CONSTANT)
  Q_PROPERTY(QString region READ region NOTIFY changed)
  Q_PROPERTY(QString title READ title NOTIFY changed)
  // "image", "text" or empty (nothing to show).
  Q_PROPERTY(QString contentKind READ contentKind NOTIFY changed)
  Q_PROPERTY(QString imageSource READ imageSource NOTIFY changed)
  Q_PROPERTY(QString body READ body NOTIFY changed)
  Q_PROPERTY(bool anchored READ anchored NOTIFY changed)
  Q_PROPERTY(bool stretch READ stretch NOTIFY changed)
  Q_PROPERTY(bool cover READ cover NOTIFY changed)
  Q_PROPERTY(bool hasLink READ hasLink NOTIFY changed)
  // "fullscreen", "dialog" or "float".
  Q_PROPERTY(QString dialogKind READ dialogKind NOTIFY changed)
  Q_PROPERTY(int displayLeft READ displayLeft NOTIFY changed)
  Q_PROPERTY(int dismissLeft READ dismissLeft NOTIFY changed)
  // The overlay's corner label: its text (may be empty) and its close icon.
  Q_PROPERTY(QString cornerText READ cornerText NOTIFY changed)
  Q_PROPERTY(bool cornerCloseIcon READ cornerCloseIcon NOTIFY changed)

 public:
  enum class DialogKind { fullScreen, dialog, floating };

  // A banner; it starts when its host sets the entry.
  explicit AdView(QObject* parent = nullptr);
  // An overlay of the entry; `removeOverlay` takes its overlay entry away.
  AdView(ContentEntry entry, std::function<void()> removeOverlay, QObject* parent = nullptr);
  ~AdView() override;

  QVariantMap entryMap() const;
  void setEntry(const QVariantMap& map);
  void setEntry(ContentEntry entry);
  const std::optional<ContentEntry>& entry() const { return entry_; }

  bool isOverlay() const { return overlay_; }
  QString region() const { return entry_ ? entry_->region : QString(); }
  QString title() const;
  QString contentKind() const;
  QString imageSource() const;
  QString body() const;
  bool anchored() const;
  bool stretch() const;
  bool cover() const;
  bool hasLink() const;
  QString dialogKind() const;
  DialogKind dialogKindValue() const { return dialogKind_; }
  int displayLeft() const { return int(displayLeft_); }
  int dismissLeft() const { return int(dismissLeft_); }
  QString cornerText() const;
  bool cornerCloseIcon() const;
  bool hidden() const { return hidden_; }
  bool displayRunning() const { return displayTimer_.isActive(); }
  bool dismissRunning() const { return dismissTimer_.isActive(); }
  const QSet<QString>& loggedTitles() const { return loggedTitles_; }

  // The whole advertisement is one tap area.
  Q_INVOKABLE void tap();
  // The overlay's corner button.
  Q_INVOKABLE void closePressed();
  // Seconds per display tick of a banner.
  static qint64 bannerTickSeconds();

 signals:
  void changed();
  // The banner gave its region back: its host picks again.
  void closed();

 private:
  void start();
  void buildContent();
  void startDisplayCountdown();
  void onDisplayTick();
  void onDismissTick();
  void logDisplay();
  void logEvent(const char* name, QVariantMap parameters = {}) const;
  void giveBack();
  void closeOverlay(qint64 duration);
  void onAudienceChanged();
  void checkLanguage();

  std::optional<ContentEntry> entry_;
  bool overlay_ = false;
  bool started_ = false;
  std::function<void()> removeOverlay_;
  QString startLanguage_;
  bool hidden_ = false;
  bool closing_ = false;
  DialogKind dialogKind_ = DialogKind::dialog;
  qint64 displayLeft_ = 0;
  qint64 dismissLeft_ = 0;
  Timer displayTimer_;
  Timer dismissTimer_;
  QSet<QString> loggedTitles_;
  QMetaObject::Connection userConnection_;
  QMetaObject::Connection languageConnection_;
};

// Shows the region's next advertisement above every page: an image once its
// picture is in the image cache, a text at once. Ends once the overlay is
// inserted or given up; does not wait for it to close.
QCoro::Task<void> showOverlayAd(QString region);

// The QML types of the advertisement views ("Morvaleq.Content").
void registerContentViews();

}  // namespace morvaleq
