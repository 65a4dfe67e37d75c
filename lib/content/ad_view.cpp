/*
 * Shows one content entry, either as a banner inside a page or as an overlay above everything. A
 * banner starts with its first setEntry and can take further entries; an overlay gets its entry in
 * the constructor and starts there. Both count down by timer, but the end of the display time
 * closes a banner and merely makes an overlay closable. Each markContentShown for a region must be
 * matched by one markContentHidden, and hidden_ records whether that has happened. showOverlayAd
 * picks the entry, waits for its image and puts the view into the root overlay.
 */
#include "lib/content/ad_view.h"

#include <QQmlEngine>
#include <QUrl>
#include <algorithm>

#include "lib/account/user_service.h"
#include "lib/core/analytics_service.h"
#include "lib/core/app_config.h"
#include "lib/core/app_values.h"
#include "lib/core/localizer.h"
#include "lib/ui/html_content.h"
#include "lib/ui/navigation.h"
#include "lib/ui/overlay_entries.h"
#include "lib/ui/root_navigator.h"
#include "platform/core/async.h"
#include "platform/engine/engine.h"
#include "platform/plugins/image_cache.h"

namespace morvaleq {

namespace {

constexpr qint64 kSecondMs = 1000;
// Seconds per unit of a banner's display time, so an entry with 3 stays for 180 seconds by
// default.
constexpr qint64 kDefaultBannerTick = 60;
constexpr qint64 kDefaultCacheAttempts = 4;

// An integer remote value; the default when it is none.
qint64 remoteInteger(const char* key, qint64 fallback) {
  // Surrounding blanks are accepted, so " 30 " gives 30; an empty text or "2.5" gives the
  // fallback.
  const std::optional<QString> text = appConfig().remoteValue(QString::fromLatin1(key));
  if (!text) return fallback;
  bool ok = false;
  const qint64 value = text->trimmed().toLongLong(&ok);
  return ok ? value : fallback;
}

bool isImageType(const QString& type) {
  return type == QLatin1String("image_media") || type == QLatin1String("image");
}

// Null while no mounted root context exists or it has no user service. Callers then skip the
// audience check.
UserService* rootUsers() {
  ScreenContext* context = rootNavigatorKey().currentContext();
  return context && context->mounted ? context->userService.get() : nullptr;
}

// The text of the key with its "time" argument; the bare number without a translation.
QString timeLabel(const char* key, qint64 time) {
  Localizer::Options options;
  options.args.insert(QStringLiteral("time"), QString::number(time));
  options.fallback = QString::number(time);
  return localizerOf()->translate(QString::fromLatin1(key), options);
}

}  // namespace

AdView::AdView(QObject* parent) : QObject(parent) {}

// The entry must carry an item, since start() reads it at once. Members are set first because
// start() depends on overlay_.
AdView::AdView(ContentEntry entry, std::function<void()> removeOverlay, QObject* parent)
    : QObject(parent), entry_(std::move(entry)), overlay_(true), removeOverlay_(std::move(removeOverlay)) {
  start();
}

AdView::~AdView() {
  // The view leaves the screen.
  displayTimer_.cancel();
  dismissTimer_.cancel();
  disconnect(userConnection_);
  disconnect(languageConnection_);
  // Gives the region back if nothing did so before. A closed overlay or an expired banner has
  // hidden_ set already and must not be counted twice.
  if (started_ && !hidden_ && entry_) markContentHidden(entry_->region);
}

QVariantMap AdView::entryMap() const { return entry_ ? contentEntryMap(*entry_) : QVariantMap(); }

void AdView::setEntry(const QVariantMap& map) {
  if (std::optional<ContentEntry> entry = contentEntryFromMap(map)) setEntry(std::move(*entry));
}

// The first entry starts the view. Later ones replace the content: the old region is given back,
// the new one taken, and the countdown restarted.
void AdView::setEntry(ContentEntry entry) {
  if (!entry.item) return;
  if (!started_) {
    entry_ = std::move(entry);
    start();
    return;
  }
  checkLanguage();
  // The same item arriving again while it is on show keeps its running countdown; restarting it
  // would let repeated updates extend the display without end.
  if ((displayTimer_.isActive() || overlay_) && entry_ && isSameContentItem(*entry_, entry)) return;
  // checkLanguage just above, or an expired countdown, may have given the region back already.
  if (!hidden_ && entry_) markContentHidden(entry_->region);
  displayTimer_.cancel();
  startLanguage_ = appValues().currentLanguage;
  hidden_ = false;
  entry_ = std::move(entry);
  markContentShown(entry_->region);
  buildContent();
  startDisplayCountdown();
  logDisplay();
  emit changed();
}

void AdView::start() {
  started_ = true;
  startLanguage_ = appValues().currentLanguage;
  markContentShown(entry_->region);
  buildContent();
  startDisplayCountdown();
  dismissLeft_ = entry_->item->number("field_auto_dismiss_time");
  // Without a positive dismiss time an overlay stays until it is closed by hand.
  if (overlay_ && dismissLeft_ > 0)
    dismissTimer_ = Timer::periodic(kSecondMs, this, [this] { onDismissTick(); });
  logDisplay();
  // Only a banner follows changes of user and language; an overlay keeps what it was opened with.
  if (!overlay_) {
    if (UserService* users = rootUsers())
      userConnection_ = connect(users, &UserService::changed, this, &AdView::onAudienceChanged);
    if (auto localizer = localizerOf())
      languageConnection_ = connect(localizer.get(), &Localizer::changed, this, &AdView::checkLanguage);
  }
  emit changed();
}

void AdView::buildContent() {
  ContentItem& item = *entry_->item;
  // When an item carries both behaviours, full screen wins.
  if (item.hasBehavior("dialog_fullscreen"))
    dialogKind_ = DialogKind::fullScreen;
  else if (item.hasBehavior("dialog_float"))
    dialogKind_ = DialogKind::floating;
  else
    dialogKind_ = DialogKind::dialog;
  // Written into the stored item, so that later picks see a text too.
  if (isImageType(item.text("field_type")) && item.text("field_remote_media").isEmpty())
    item.fields["field_type"] = "text";
}

qint64 AdView::bannerTickSeconds() {
  // At least 1, so that a remote value of 0 or less cannot give the timer an empty period.
  return std::max<qint64>(1, remoteInteger("ads_banner_time_multiplier", kDefaultBannerTick));
}

void AdView::startDisplayCountdown() {
  displayTimer_.cancel();
  displayLeft_ = entry_->item->number("field_display_time");
  // A banner lasts at least one tick. An overlay with no display time gets no timer and can be
  // closed right away.
  if (!overlay_ && displayLeft_ < 1) displayLeft_ = 1;
  if (displayLeft_ <= 0) return;
  const qint64 period = overlay_ ? kSecondMs : bannerTickSeconds() * kSecondMs;
  displayTimer_ = Timer::periodic(period, this, [this] { onDisplayTick(); });
}

// With a display time of 2 and 60-second ticks, a banner goes from 2 to 1 after one minute and
// closes after two. An overlay ticks each second and at 0 only unlocks its close button.
void AdView::onDisplayTick() {
  --displayLeft_;
  if (overlay_) emit changed();
  if (displayLeft_ >= 1) return;
  displayTimer_.cancel();
  if (overlay_) {
    emit changed();
    return;
  }
  // The region was given back earlier, so neither the count nor closed() is repeated.
  if (hidden_) return;
  giveBack();
  emit closed();
}

void AdView::onDismissTick() {
  // Holds the count before this tick: starting from 3, the ticks see 3, 2 and 1, and the third
  // closes the overlay after 3 seconds with a duration of 0.
  const qint64 before = dismissLeft_--;
  if (before >= 2) {
    emit changed();
    return;
  }
  dismissTimer_.cancel();
  closeOverlay(0);
}

void AdView::closePressed() {
  if (!overlay_ || displayLeft_ >= 1) return;
  // Reports the seconds left until automatic dismissal; the lower bound covers overlays with no
  // dismiss time.
  closeOverlay(std::max<qint64>(0, dismissLeft_));
}

void AdView::closeOverlay(qint64 duration) {
  // The press and the dismiss timer can both lead here, and the entry outlives the call, so only
  // the first one counts.
  if (closing_) return;
  closing_ = true;
  displayTimer_.cancel();
  dismissTimer_.cancel();
  // The entry ends later, in the event loop; the region is free now.
  if (!hidden_) giveBack();
  logEvent("ad_dismiss", {{QStringLiteral("duration"), duration}});
  if (removeOverlay_) removeOverlay_();
}

void AdView::giveBack() {
  hidden_ = true;
  markContentHidden(entry_->region);
}

// Takes the banner down when its item no longer fits the user. giveBack sets hidden_, so a further
// change before the queued signal runs returns at the top and closed() is emitted once.
void AdView::onAudienceChanged() {
  if (hidden_ || !entry_) return;
  UserService* users = rootUsers();
  if (!users || matchesContentTarget(*entry_->item, users->isAdmin(), users->userTypeOf())) return;
  displayTimer_.cancel();
  giveBack();
  QPointer<AdView> self(this);
  // After the current frame.
  QMetaObject::invokeMethod(
      this, [self] { if (self) emit self->closed(); }, Qt::QueuedConnection);
}

void AdView::checkLanguage() {
  if (overlay_ || hidden_ || !entry_ || startLanguage_ == appValues().currentLanguage) return;
  giveBack();
}

void AdView::logDisplay() {
  const QString title = this->title();
  // One event for each title held in the set: a banner that shows A, B and A again reports two.
  if (loggedTitles_.contains(title)) return;
  loggedTitles_.insert(title);
  logEvent("ad_display");
}

void AdView::logEvent(const char* name, QVariantMap parameters) const {
  // Inserted last, so region and title replace values of the same name from the caller.
  parameters.insert(QStringLiteral("region"), region());
  parameters.insert(QStringLiteral("title"), title());
  logEventIfRegistered(QString::fromLatin1(name), parameters);
}

void AdView::tap() {
  if (!entry_) return;
  const QString link = entry_->item->text("field_link");
  if (!link.isEmpty()) {
    LinkOptions options;
    options.type = QStringLiteral("launch_url_ad");
    options.eventParams = {{QStringLiteral("region"), region()}, {QStringLiteral("title"), title()}};
    spawn(openLink(link, options));
  }
  // The click is logged for items without a link too.
  logEvent("ad_click_custom");
}

QString AdView::title() const { return entry_ ? entry_->item->text("title") : QString(); }

QString AdView::contentKind() const {
  if (!entry_) return {};
  const QString type = entry_->item->text("field_type");
  if (isImageType(type)) return QStringLiteral("image");
  if (type == QLatin1String("text")) return QStringLiteral("text");
  return {};
}

QString AdView::imageSource() const {
  if (contentKind() != QLatin1String("image")) return {};
  return cachedImageSource(entry_->item->text("field_remote_media"), 0);
}

QString AdView::body() const { return entry_ ? entry_->item->text("body") : QString(); }

bool AdView::anchored() const { return !overlay_ && entry_ && entry_->item->hasBehavior("anchor"); }

bool AdView::stretch() const { return anchored() || (overlay_ && dialogKind_ == DialogKind::fullScreen); }

// entry_ needs no check of its own: anchored() has tested it, and an overlay has its entry from
// construction.
bool AdView::cover() const { return stretch() && entry_->item->hasBehavior("cover"); }

bool AdView::hasLink() const { return entry_ && !entry_->item->text("field_link").isEmpty(); }

QString AdView::dialogKind() const {
  switch (dialogKind_) {
    case DialogKind::fullScreen:
      return QStringLiteral("fullscreen");
    case DialogKind::floating:
      return QStringLiteral("float");
    case DialogKind::dialog:
      break;
  }
  return QStringLiteral("dialog");
}

QString AdView::cornerText() const {
  // The dismiss count takes precedence. With 10 seconds to dismissal and 3 of display, the text
  // counts from 10 while the close icon appears after 3.
  if (dismissLeft_ >= 1) return timeLabel("ads_dismiss_time", dismissLeft_);
  if (displayLeft_ >= 1) return timeLabel("ads_display_time", displayLeft_);
  return {};
}

// The same limit as in closePressed, so the icon shows just when a press has an effect.
bool AdView::cornerCloseIcon() const { return displayLeft_ < 1; }

// ------------------------------------------------------------------ overlays

QCoro::Task<void> showOverlayAd(QString region) {
  if (!rootNavigatorKey().currentContext()) co_return;
  // Shared ownership keeps the context valid across the waits below; whether it is still mounted
  // is tested afterwards.
  const std::shared_ptr<ScreenContext> context = rootNavigatorKey().sharedContext();
  const std::optional<ContentEntry> entry = pickContentItem(region);
  if (!entry) co_return;
  const QString type = entry->item->text("field_type");
  if (isImageType(type)) {
    auto* engine = engine::Engine::instance();
    auto cache = engine ? engine->plugins().tryGet<plugins::ImageCachePlugin>() : nullptr;
    const QUrl address(entry->item->text("field_remote_media"));
    qint64 attempts = remoteInteger("ads_cache_attempts", kDefaultCacheAttempts);
    bool found = cache && cache->isCached(address);
    // With 4 attempts the cache is asked at once and then after each of three 1-second waits; the
    // last round ends without waiting. A value of 1 or less leaves just the first look. Without a
    // cache plugin the waits pass and nothing is shown.
    while (!found) {
      if (attempts >= 2) co_await clockService().delay(kSecondMs);
      if (--attempts <= 0) break;
      found = cache && cache->isCached(address);
    }
    // Nothing shown and nothing counted: the region offers the same item next time.
    if (!found) co_return;
  } else if (type != QLatin1String("text")) {
    // An item of another type has nothing to draw. It is counted as shown and hidden at once, so
    // the region does not stay occupied.
    markContentShown(region);
    markContentHidden(region);
    co_return;
  }
  QPointer<OverlayEntries> overlay = rootOverlay();
  if (!context->mounted || !overlay) co_return;
  // The view's callback needs the overlay entry, which exists only once the view has been
  // inserted. The shared holder is filled after that, and its QPointer turns null if the entry
  // goes first.
  auto holder = std::make_shared<QPointer<OverlayEntry>>();
  auto view = std::make_unique<AdView>(*entry, [overlay, holder] {
    if (overlay && *holder) overlay->remove(holder->data());
  });
  *holder = overlay->insert(QUrl(QStringLiteral("qrc:/lib/content/AdOverlay.qml")), std::move(view));
}

void registerContentViews() {
  static bool registered = false;
  // The type is registered with QML once per process, however often this is called.
  if (registered) return;
  registered = true;
  qmlRegisterType<AdView>("Morvaleq.Content", 1, 0, "AdViewState");
}

}  // namespace morvaleq
