// The content views in the root view, offscreen: the home screen with its
// footer advertisement, an overlay advertisement, the top-sites page and the
// FAQ page. Screenshots go to build/.../screenshots.
#include <gtest/gtest.h>

#include <QBuffer>
#include <algorithm>
#include <QImage>
#include <QPainter>
#include <QQuickItem>
#include <QQuickWindow>

#include "lib/app/app_router.h"
#include "lib/app/deep_links.h"
#include "lib/app/hook_installation.h"
#include "lib/app/root_app.h"
#include "lib/app/startup.h"
#include "lib/content/ad_view.h"
#include "lib/content/content_screens.h"
#include "lib/content/content_store.h"
#include "lib/content/top_sites_screen.h"
#include "lib/home/home_screen.h"
#include "lib/home/home_screen_hooks.h"
#include "lib/tunnel/node_service.h"
#include "lib/ui/navigation.h"
#include "tests/lib/tunnel/tunnel_fixture.h"
#include "tests/support/app_state_fixture.h"
#include "tests/support/quick_view.h"
#include "tests/support/stand_in_screens.h"
#include "tests/support/wait.h"

using namespace morvaleq;
using namespace morvaleq::testing;

namespace {

// A picture of a colour with a line of text, as PNG bytes.
QByteArray picture(int width, int height, QColor color, const QString& text) {
  QImage image(width, height, QImage::Format_ARGB32);
  image.fill(color);
  QPainter painter(&image);
  painter.setPen(Qt::white);
  QFont font = painter.font();
  // A sixth of the shorter side keeps the text inside both wide and square pictures: 640 by 120
  // gives 20 pixels, 600 by 800 gives 100.
  font.setPixelSize(std::min(width, height) / 6);
  painter.setFont(font);
  painter.drawText(image.rect(), Qt::AlignCenter, text);
  // Painting has to be finished before the image is encoded below.
  painter.end();
  QByteArray bytes;
  // The buffer writes into bytes without owning it, so bytes is declared first and outlives it.
  QBuffer buffer(&bytes);
  buffer.open(QIODevice::WriteOnly);
  image.save(&buffer, "PNG");
  return bytes;
}

// Runs the real home and content screens in the root view, with fake user, host and image cache
// behind them. A test stores its content, calls start, then looks items up by name with find.
class ContentViewTest : public AppStateTest {
 protected:
  // The graphics API has to be chosen before the first QQuickWindow exists, hence once for the
  // suite and not per test. The software renderer needs no GPU.
  static void SetUpTestSuite() { QQuickWindow::setGraphicsApi(QSGRendererInterface::Software); }

  ContentViewTest() {
    resetInitCompleter();
    resetToStandInScreens();
    resetNavigationState();
    resetContentStore();
    registerHomeScreen();
    registerContentScreens();
    AppEnvironment::installAppLook();
    setHomeScreenHooks(std::make_shared<AppHomeScreenHooks>());
    app.setUpServices();
    waitTask(buildAppContext());
    host.likeTheRealHost();
    hooks.home->routeIcons = {{"menu", 0xE3DC}, {"share", 0xE593}};
    users->user = true;
    users->signedIn = true;
    // Twenty days are 1,728,000,000 milliseconds. The LL suffix makes the product 64-bit; from 25
    // days on it would no longer fit a 32-bit int.
    users->remainingMs = 20 * 86'400'000LL;
    users->userType = QStringLiteral("free");
    nodes = std::make_shared<NodeService>();
    provideNodeService(nodes);
    // Both factories capture this fixture, so they must not outlive it; the destructor replaces
    // them.
    stateHolderFactories().userService = [this] { return users; };
    stateHolderFactories().nodeService = [this] { return nodes; };
  }
  // Undoes the constructor's shared settings while the members are still alive, since users, nodes
  // and host are destroyed only after this body has run.
  ~ContentViewTest() override {
    provideNodeService(nullptr);
    stateHolderFactories() = StateHolderFactories();
    setHomeScreenHooks(nullptr);
    resetScreens();
    resetInitCompleter();
    resetNavigationState();
    resetContentStore();
  }

  // Call it after the content is stored, as the tests do. The root app has to run before its root
  // item and navigator context can be used, and initialisation is completed before the router is
  // sent to the location.
  void start(const QString& location = QStringLiteral("/")) {
    runRootApp();
    app.engine().rootItem()->setProperty("transitions", false);
    app.window().show();
    AppRouter::completeInit();
    rootNavigatorKey().currentContext()->router->go(location);
    settle();
  }
  // Files an item as English content. The region argument only fills in a missing field_region; a
  // field_region among the fields wins, and so does a given field_target over "free".
  ContentItemPtr store(const QString& region, ordered_json fields) {
    if (!fields.contains("field_region")) fields["field_region"] = toStd(region);
    if (!fields.contains("field_target")) fields["field_target"] = "free";
    ContentItemPtr item = storedContentItem(fields);
    // An item that names several regions is listed under each of them, and all the lists share the
    // one item.
    for (const QString& each : item->set("field_region")) adItems()[QStringLiteral("en")][each].append(item);
    return item;
  }
  // Enters the bytes and also marks the address as cached; the tests do this before the view that
  // shows the picture is made.
  void addPicture(const QString& address, QByteArray png) {
    app.imageCache->images.insert(address, std::move(png));
    app.imageCache->cached.insert(address);
  }

  // Settles first, so the answer reflects finished work; null means no such item. The pointer
  // belongs to the scene and may dangle once a later settle deletes the item.
  QQuickItem* find(const QString& name) {
    settle();
    return findItem(app.engine().rootItem(), name);
  }
  // Views that QML ends (a page popped, an overlay closed) go as in the event loop.
  void settle() {
    settleViews();
    // Deferred deletions are otherwise left for the event loop to carry out, so they are sent by
    // hand. The second round lets the views react to what has gone.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    settleViews();
  }
  void screenshot(const QString& name) {
    settle();
    saveScreenshot(app.window(), name);
  }

  FakeVpnHost host{app.engine().messenger()};
  std::shared_ptr<FakeUserService> users = std::make_shared<FakeUserService>();
  std::shared_ptr<NodeService> nodes;
};

TEST_F(ContentViewTest, TheHomeFooterShowsTheRegionsAdvertisement) {
  // In this region the display time of 2 is matched below by two minutes on the clock.
  store(QStringLiteral("home_footer"),
        {{"title", "Go VIP"},
         {"field_type", "text"},
         {"body", "<p style=\"text-align: center\"><b>Go VIP</b>: unlimited data on every location.</p>"},
         {"field_display_time", 2}});
  start();
  QQuickItem* view = find("adView");
  ASSERT_NE(view, nullptr);
  // The QML item carries its C++ state as a property; the cast gives null if the object is of
  // another type.
  auto* state = qobject_cast<AdView*>(view->property("adState").value<QObject*>());
  ASSERT_NE(state, nullptr);
  EXPECT_EQ(state->region(), "home_footer");
  EXPECT_EQ(state->title(), "Go VIP");
  EXPECT_TRUE(isContentShowing("home_footer"));
  EXPECT_GT(view->height(), 10);
  // Its text stands clear of the window's edges.
  QQuickItem* body = find("adTextBody");
  ASSERT_NE(body, nullptr);
  // Mapped to scene coordinates, so that the text can be compared with the window's width and with
  // the top of the view.
  const QRectF shown = body->mapRectToScene(QRectF(0, 0, body->width(), body->height()));
  EXPECT_GE(shown.left(), 12);
  EXPECT_LE(shown.right(), app.window().width() - 12);
  EXPECT_GE(shown.top() - view->mapToScene(QPointF(0, 0)).y(), 4);
  screenshot("home_footer_ad");

  // After its period the banner gives the region back and the page picks it again.
  clock->advance(2 * 60'000);
  settle();
  // The rotation counter has reached 2 with the second pick while the shown count is still 1, so
  // the two do not move together.
  EXPECT_EQ(rotationCounters().value("home_footer"), 2);
  EXPECT_EQ(shownCounts().value("home_footer"), 1);
}

TEST_F(ContentViewTest, AnAnchoredPictureBannerSitsOverTheFootOfTheHomePage) {
  const QString address = QStringLiteral("https://cdn.example/banner.png");
  addPicture(address, picture(640, 120, QColor(0xF7, 0x65, 0x25), "Summer offer"));
  // The "anchor" behaviour is what brings this picture into homeAnchorBanner; the next test leaves
  // it out and gets the picture in homeFooter.
  store(QStringLiteral("home_footer"),
        {{"title", "Summer offer"}, {"field_type", "image"}, {"field_remote_media", toStd(address)},
         {"field_behavior", "anchor"}});
  start();
  QQuickItem* anchor = find("homeAnchorBanner");
  ASSERT_NE(anchor, nullptr);
  // The banner has no height until its picture is there, so the test waits up to two seconds
  // before it checks the size.
  pumpUntil([&] { return anchor->height() > 0; }, 2000);
  EXPECT_GT(anchor->height(), 0);
  // At its own proportions a 640 by 120 picture is 90 high at a width of 480, so on a wider page
  // this limit has to hold it back.
  EXPECT_LE(anchor->height(), 90);
  EXPECT_NE(find("adPicture"), nullptr);
  screenshot("home_anchored_ad");
}

TEST_F(ContentViewTest, AFooterPictureWiderThanThePageIsShownAtItsProportions) {
  const QString address = QStringLiteral("https://cdn.example/wide.png");
  addPicture(address, picture(640, 120, QColor(0x25, 0x65, 0xF7), "Wide offer"));
  store(QStringLiteral("home_footer"),
        {{"title", "Wide offer"}, {"field_type", "image"}, {"field_remote_media", toStd(address)}});
  start();
  QQuickItem* footer = find("homeFooter");
  ASSERT_NE(footer, nullptr);
  pumpUntil([&] { return footer->height() > 0; }, 2000);
  QQuickItem* shown = find("adPicture");
  ASSERT_NE(shown, nullptr);
  // As wide as the page, and as high as the picture's own proportions make that.
  EXPECT_DOUBLE_EQ(shown->width(), footer->width());
  // The real-valued width comes first in the product, because 120 / 640 alone would be an integer
  // division giving 0. A width of 400, for example, asks for a height of 75.
  EXPECT_NEAR(footer->height(), footer->width() * 120 / 640, 1.0);
  EXPECT_NEAR(shown->height(), footer->height(), 1.0);
}

TEST_F(ContentViewTest, AnOverlayAdvertisementCoversTheWindowUntilClosed) {
  const QString address = QStringLiteral("https://cdn.example/connected.png");
  addPicture(address, picture(600, 800, QColor(0x1E, 0x88, 0xE5), "Connected"));
  store(QStringLiteral("connect"), {{"title", "Connected"},
                                    {"field_type", "image_media"},
                                    {"field_remote_media", toStd(address)},
                                    {"field_display_time", 2},
                                    {"field_auto_dismiss_time", 10}});
  start();
  // The overlay goes into the running root view, so start has to come first.
  runOnVirtualTime(*clock, showOverlayAd(QStringLiteral("connect")));
  QQuickItem* overlay = find("adOverlay");
  ASSERT_NE(overlay, nullptr);
  // The corner counts down from the automatic dismissal time of 10 while the close icon is still
  // withheld.
  EXPECT_EQ(find("adCornerText")->property("text"), "10");
  EXPECT_EQ(find("adCloseIcon"), nullptr) << "not closable yet";
  pumpUntil([&] { return find("adPicture") != nullptr; }, 2000);
  EXPECT_EQ(overlay->width(), app.window().width()) << "over the whole window";
  EXPECT_EQ(overlay->height(), app.window().height());
  QQuickItem* shown = find("adPicture");
  ASSERT_NE(shown, nullptr);
  // A window 400 wide would leave 320 for the picture.
  EXPECT_EQ(shown->width(), app.window().width() - 80) << "inset 40 on each side";
  screenshot("overlay_ad");

  // Here the display time of 2 is met by two seconds, unlike the minutes of the home footer, and
  // the advertisement becomes closable.
  clock->advance(2000);
  QQuickItem* close = find("adCloseIcon");
  ASSERT_NE(close, nullptr);
  clickItem(app.window(), find("adCornerButton"));
  // This find also runs the deferred deletions, so overlay, shown and close must not be used from
  // here on.
  EXPECT_EQ(find("adOverlay"), nullptr);
  EXPECT_FALSE(isContentShowing("connect"));
}

TEST_F(ContentViewTest, TheTopSitesPageShowsItsTilesHeaderAndCountdown) {
  // Colours and names are matched by index, so both arrays need an entry for each of the six
  // sites.
  const QString colours[] = {"#E53935", "#8E24AA", "#3949AB", "#00897B", "#FDD835", "#6D4C41"};
  const char* names[] = {"News", "Video", "Mail", "Maps", "Music", "Wiki"};
  ordered_json sites = ordered_json::array();
  for (int i = 0; i < 6; ++i) {
    const QString logo = QStringLiteral("https://cdn.example/site-%1.png").arg(i);
    addPicture(logo, picture(120, 120, QColor(colours[i]), QString::fromLatin1(names[i]).left(1)));
    // The last site has an empty link, so the page also has to cope with a tile that leads
    // nowhere.
    sites.push_back({{"title", names[i]}, {"field_logo", toStd(logo)},
                     {"field_links", i == 5 ? "" : "https://site" + std::to_string(i) + ".example"},
                     {"field_apps", ordered_json::array()}, {"field_exclude_channels", ordered_json::array()}});
  }
  store(QStringLiteral("top_sites_header"),
        {{"title", "Summer offer"}, {"field_type", "text"},
         {"body", "<p style=\"text-align: center\">Summer offer: <b>30% off</b> every plan.</p>"}});
  start();
  topSitesByLanguage().insert("en", sites);
  openTopSitesOnConnect(rootNavigatorKey().currentContext());
  settle();
  ASSERT_NE(find("topSitesScreen"), nullptr);
  EXPECT_NE(find("topSitesTiles"), nullptr);
  // The controls may come later than the tiles, so they are waited for separately.
  pumpUntil([&] { return find("topSitesControls") != nullptr; }, 3000);
  QQuickItem* countdown = find("topSitesCountdown");
  ASSERT_NE(countdown, nullptr);
  EXPECT_TRUE(countdown->property("text").toString().contains("30"));
  EXPECT_NE(find("adView"), nullptr) << "the header advertisement";
  EXPECT_TRUE(isContentShowing("top_sites_header"));
  screenshot("top_sites");

  // One second more than the 30 the countdown started with, so the page must have closed itself
  // and given up its header region.
  clock->advance(31'000);
  settle();
  EXPECT_EQ(find("topSitesScreen"), nullptr) << "closed after the countdown";
  EXPECT_FALSE(isContentShowing("top_sites_header"));
}

TEST_F(ContentViewTest, TheFaqPageShowsItsCategoriesWithTheNamedEntryOpen) {
  start();
  // An ordered object keeps its categories in the order of insertion, with "Getting started"
  // first.
  ordered_json faq = ordered_json::object();
  faq["Getting started"] = ordered_json::array(
      {{{"title", "How do I connect?"}, {"body", "<p>Pick a location and press the connect button.</p>"}},
       {{"title", "Why can I not reach a location?"},
        {"body", "<p>Free accounts reach the free locations only.</p>"},
        {"field_links", ordered_json::array({{{"title", "Open the store"}, {"uri", "#store"}}})}}});
  faq["Plans and payment"] = ordered_json::array(
      {{{"title", "How do I redeem a voucher?"}, {"body", "<p>Open <b>Redeem</b> and enter the code.</p>"}}});
  faqByLanguage().insert("en", faq);
  rootNavigatorKey().currentContext()->router->push("/faq?title=why%20can%20i%20not%20reach%20a%20location%3F");
  settle();
  ASSERT_NE(find("faqScreen"), nullptr);
  pumpUntil([&] { return find("faqCategory") != nullptr; }, 3000);
  EXPECT_NE(find("faqEntryBody"), nullptr) << "the named entry is open";
  // Only the second entry has field_links, so this button shows that the named entry is the open
  // one, not just the first.
  EXPECT_NE(find("faqLinkButton"), nullptr);
  screenshot("faq");
}

}  // namespace
