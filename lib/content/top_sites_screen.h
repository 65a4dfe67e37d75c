// The top-sites page: tiles of the top-sites feed, a header advertisement,
// a "more" link, and the check box that stops the page from opening after
// each connect. Opened after a connect it also offers "stay open" and closes
// itself after a 30-second countdown unless kept. TopSitesScreen.qml draws it.
#pragma once

#include <QCoro/QCoroTask>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QVariantList>
#include <QVariantMap>
#include <optional>

#include "lib/content/feed_page.h"
#include "platform/core/clock.h"

namespace morvaleq {

class Localizer;
struct ScreenContext;

inline constexpr const char* kSitesStayOpenKey = "sitesStayOpen";

class TopSitesScreen : public FeedPage {
  Q_OBJECT
  Q_PROPERTY(bool openedOnConnect READ openedOnConnect CONSTANT)
  Q_PROPERTY(bool showOnConnect READ showOnConnect NOTIFY changed)
  Q_PROPERTY(bool stayOpen READ stayOpen NOTIFY changed)
  Q_PROPERTY(QString hideLabelKey READ hideLabelKey CONSTANT)
  Q_PROPERTY(int secondsLeft READ secondsLeft NOTIFY changed)
  Q_PROPERTY(bool counting READ counting NOTIFY changed)
  // Each tile as {"title", "link", "logo", "logoSource"}.
  Q_PROPERTY(QVariantList tiles READ tiles NOTIFY changed)
  Q_PROPERTY(bool hasHeaderItem READ hasHeaderItem NOTIFY changed)
  Q_PROPERTY(QVariantMap headerItem READ headerItemMap NOTIFY changed)
  Q_PROPERTY(bool headerAnchored READ headerAnchored NOTIFY changed)
  // Its own signal: the banner reports its height while it is being given its item.
  Q_PROPERTY(double anchorHeight READ anchorHeight NOTIFY anchorHeightChanged)

 public:
  static constexpr int kCountdownSeconds = 30;
  static constexpr qint64 kHeaderRetryMs = 500;

  // Starts the load, the "more" check and, after a connect, the countdown.
  TopSitesScreen(ScreenContext* context, bool openedOnConnect, QObject* parent = nullptr);
  ~TopSitesScreen() override;

  bool openedOnConnect() const { return openedOnConnect_; }
  bool showOnConnect() const { return showOnConnect_; }
  bool stayOpen() const { return stayOpen_; }
  QString hideLabelKey() const;
  int secondsLeft() const { return secondsLeft_; }
  bool counting() const { return countdownTimer_.isActive(); }
  QVariantList tiles() const;
  bool hasHeaderItem() const { return headerItem_.has_value(); }
  QVariantMap headerItemMap() const { return headerItem_.value_or(QVariantMap()); }
  bool headerAnchored() const;
  double anchorHeight() const { return anchorHeight_; }

  // The show-on-connect box (ticked: not shown) and its label.
  Q_INVOKABLE void setHideOnConnect(const QVariant& ticked);
  Q_INVOKABLE void toggleShowOnConnect();
  // The stay-open box and its label.
  Q_INVOKABLE void setStayOpen(const QVariant& ticked);
  Q_INVOKABLE void toggleStayOpen();
  Q_INVOKABLE void openTile(int index);
  // The header banner's close action; the anchored banner's height.
  Q_INVOKABLE void onHeaderAdClosed() { rebuild(); }
  Q_INVOKABLE void measureHeaderBanner(double height);

 signals:
  void anchorHeightChanged();

 private:
  void rebuild() override;
  void chooseHeaderItem();
  void startCountdown();
  void onCountdownTick();
  void saveShowOnConnect();
  void saveStayOpen();
  void close();
  bool isMounted() const;

  bool openedOnConnect_;
  bool showOnConnect_ = true;
  bool stayOpen_ = false;
  int secondsLeft_ = kCountdownSeconds;
  Timer countdownTimer_;
  std::optional<QVariantMap> headerItem_;
  double anchorHeight_ = 0;
  Timer headerRetryTimer_;
  bool closed_ = false;
};

void registerTopSitesScreen();
// Pushes the page in its after-connect form.
void openTopSitesOnConnect(ScreenContext* context);

}  // namespace morvaleq
