/*
 * Holds the state behind the top-sites page: the tiles, a header item from a content region shared
 * with other pages, two saved check boxes and the countdown that closes the page. Ticks,
 * translation changes and a closed banner all go through rebuild(), which chooses the header item
 * afresh and then emits changed(). The route's builder makes this object and hands it to the page
 * as its state.
 */
#include "lib/content/top_sites_screen.h"

#include "lib/content/content_feeds.h"
#include "lib/content/content_items.h"
#include "lib/content/content_store.h"
#include "lib/core/analytics_service.h"
#include "lib/core/app_config.h"
#include "lib/core/localizer.h"
#include "lib/core/preferences.h"
#include "lib/core/service_if_ready.h"
#include "lib/home/home_screen.h"
#include "lib/ui/html_content.h"
#include "lib/ui/navigation.h"
#include "lib/ui/root_navigator.h"
#include "lib/ui/screens.h"
#include "platform/core/async.h"

namespace morvaleq {

namespace {

constexpr const char* kHeaderRegion = "top_sites_header";

const FeedPage::Feed kFeed{&refreshTopSites, "top_sites", "top_sites_more", "launch_url_top_site_more"};

// Without ready preferences nothing is stored, and the choice lasts only as long as this page.
void savePreference(const char* key, bool value) {
  if (auto preferences = serviceIfReady<Preferences>())
    spawn(preferences->setBool(QString::fromLatin1(key), value));
}

// The fallback covers both preferences that are not ready and a key without a stored value.
bool preference(const char* key, bool fallback) {
  auto preferences = serviceIfReady<Preferences>();
  return preferences ? preferences->getBool(QString::fromLatin1(key)).value_or(fallback) : fallback;
}

}  // namespace

TopSitesScreen::TopSitesScreen(ScreenContext* context, bool openedOnConnect, QObject* parent)
    : FeedPage(context, kFeed, parent), openedOnConnect_(openedOnConnect) {
  showOnConnect_ = preference(kShowSitesOnConnectKey, true);
  if (openedOnConnect_) {
    // The saved choice is read only after a connect. Otherwise stayOpen_ keeps its false, and the
    // constructor starts no countdown.
    stayOpen_ = preference(kSitesStayOpenKey, false);
    if (!stayOpen_) startCountdown();
  }
  chooseHeaderItem();
}

TopSitesScreen::~TopSitesScreen() {
  // Both timers' callbacks use this object, so they are cancelled here; closed_ makes isMounted()
  // false for the rest of the tear-down.
  closed_ = true;
  countdownTimer_.cancel();
  headerRetryTimer_.cancel();
}

bool TopSitesScreen::isMounted() const { return !closed_ && context_ && context_->mounted; }

void TopSitesScreen::rebuild() {
  chooseHeaderItem();
  emit changed();
}

void TopSitesScreen::chooseHeaderItem() {
  const QString region = QString::fromLatin1(kHeaderRegion);
  // A picked item replaces the one held. With none picked, the held item is dropped once the
  // region shows nothing; while the region is showing, a held item stays, and a page without one
  // starts a single retry.
  if (const std::optional<ContentEntry> entry = pickContentItem(region)) {
    headerItem_ = contentEntryMap(*entry);
  } else if (!isContentShowing(region)) {
    headerItem_.reset();
  } else if (!headerItem_ && !headerRetryTimer_.isActive()) {
    // Another page shows the region now; try again shortly.
    headerRetryTimer_ = Timer::oneShot(kHeaderRetryMs, this, [this] { rebuild(); });
  }
}

bool TopSitesScreen::headerAnchored() const {
  return headerItem_ &&
         headerItem_->value(QStringLiteral("field_behavior")).toStringList().contains(QStringLiteral("anchor"));
}

void TopSitesScreen::measureHeaderBanner(double height) {
  // A negative height counts as 0. An unchanged height emits nothing, which keeps a layout that
  // depends on it from measuring again without end.
  const double measured = height < 0 ? 0.0 : height;
  if (measured == anchorHeight_) return;
  anchorHeight_ = measured;
  emit anchorHeightChanged();
}

QString TopSitesScreen::hideLabelKey() const {
  return openedOnConnect_ ? QStringLiteral("not_show_sites_again")
                          : QStringLiteral("not_show_sites_again_on_connect");
}

QVariantList TopSitesScreen::tiles() const {
  QVariantList tiles;
  const Localizer* texts = localizer();
  if (!texts) return tiles;
  // The list is built anew at each read, and its order is what openTile() takes its index from.
  for (const ordered_json& site : topSitesForLanguage(*texts)) {
    const QString logo = contentText(site, "field_logo").value_or(QString());
    tiles << QVariantMap{{QStringLiteral("title"), contentText(site, "title").value_or(QString())},
                         {QStringLiteral("link"), contentText(site, "field_links").value_or(QString())},
                         {QStringLiteral("logo"), logo},
                         {QStringLiteral("logoSource"), logo.isEmpty() ? QString() : cachedImageSource(logo, 0)}};
  }
  return tiles;
}

// ------------------------------------------------------------------ countdown

void TopSitesScreen::startCountdown() {
  // Each start gives the full time: a box ticked at 12 seconds and then unticked counts from 30
  // again.
  secondsLeft_ = kCountdownSeconds;
  countdownTimer_.cancel();
  countdownTimer_ = Timer::periodic(1000, this, [this] { onCountdownTick(); });
  emit changed();
}

void TopSitesScreen::onCountdownTick() {
  // While the page is not mounted the count stands still.
  if (!isMounted()) return;
  // The 30th tick brings the count to 0, and the next one closes the page, so 0 stays visible for
  // a second.
  if (secondsLeft_ > 0) {
    --secondsLeft_;
    rebuild();
    return;
  }
  countdownTimer_.cancel();
  close();
}

void TopSitesScreen::close() {
  if (!context_ || !context_->router) return;
  Navigator* router = context_->router;
  const RoutePage* page = router->currentPage();
  // Pops only while this object's page is on top, since a pop would otherwise remove the page
  // lying over it. In that case this page stays open, as its countdown has already been cancelled.
  if (page && page->state() == this && router->canPop()) router->pop();
}

// ------------------------------------------------------------------ controls

void TopSitesScreen::setHideOnConnect(const QVariant& ticked) {
  // The box says "do not show", so its value is inverted; an invalid or null value counts as
  // unticked and leaves the page showing.
  showOnConnect_ = !(ticked.isValid() && !ticked.isNull() && ticked.toBool());
  saveShowOnConnect();
}

void TopSitesScreen::toggleShowOnConnect() {
  showOnConnect_ = !showOnConnect_;
  saveShowOnConnect();
}

void TopSitesScreen::saveShowOnConnect() {
  // The view hears of the change first; storing and logging follow and are not waited for.
  emit changed();
  savePreference(kShowSitesOnConnectKey, showOnConnect_);
  logEventIfRegistered(QStringLiteral("show_sites_on_connect"), {{QStringLiteral("value"), showOnConnect_}});
}

void TopSitesScreen::setStayOpen(const QVariant& ticked) {
  stayOpen_ = ticked.isValid() && !ticked.isNull() && ticked.toBool();
  saveStayOpen();
}

void TopSitesScreen::toggleStayOpen() {
  stayOpen_ = !stayOpen_;
  saveStayOpen();
}

void TopSitesScreen::saveStayOpen() {
  if (stayOpen_) {
    countdownTimer_.cancel();
    countdownTimer_ = Timer();
  } else {
    startCountdown();
  }
  emit changed();
  savePreference(kSitesStayOpenKey, stayOpen_);
  logEventIfRegistered(QStringLiteral("sites_stay_open"), {{QStringLiteral("value"), stayOpen_}});
}

void TopSitesScreen::openTile(int index) {
  const QVariantList all = tiles();
  // The tiles were just built again, so an index from an earlier drawing may lie past their end.
  if (index < 0 || index >= all.size()) return;
  const QVariantMap tile = all.at(index).toMap();
  const QString link = tile.value(QStringLiteral("link")).toString();
  if (link.isEmpty()) return;
  LinkOptions options;
  options.type = QStringLiteral("launch_url_top_site");
  options.eventParams = {{QStringLiteral("title"), tile.value(QStringLiteral("title"))}};
  options.context = context_;
  spawn(openLink(link, options));
}

// ------------------------------------------------------------------ route

void registerTopSitesScreen() {
  registerScreen(QStringLiteral("topSites"), [](const RouteArguments& arguments) {
    // openTopSitesOnConnect() sets this argument; a route opened without it reads as false and
    // gets the page without a countdown.
    const bool onConnect = arguments.values.value(QStringLiteral("openedOnConnect")).toBool();
    auto state = std::make_unique<TopSitesScreen>(rootNavigatorKey().currentContext(), onConnect);
    ScreenPage page;
    page.source = QUrl(QStringLiteral("qrc:/lib/content/TopSitesScreen.qml"));
    page.properties.insert(QStringLiteral("objectName"), QStringLiteral("topSitesScreen"));
    // Moving the unique_ptr below leaves the object at its address, so the pointer given to QML
    // stays valid while the page owns the state.
    page.properties.insert(QStringLiteral("screenState"), QVariant::fromValue<QObject*>(state.get()));
    page.state = std::move(state);
    return page;
  });
}

void openTopSitesOnConnect(ScreenContext* context) {
  if (!context || !context->mounted || !context->router) return;
  context->router->pushNamed(QStringLiteral("topSites"), QVariantMap{{QStringLiteral("openedOnConnect"), true}});
}

}  // namespace morvaleq
