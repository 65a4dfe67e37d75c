// The whole app offscreen, through its menus: the home page shows the
// stand-in's advertisement, every entry of the side menu opens its page in
// place of the menu, the contact page's tiles open their page or dialog, and
// the settings rows open theirs.
#include <QImage>
#include <QTemporaryDir>
#include <algorithm>
#include <map>

#include "lib/account/user_service.h"
#include "lib/content/ad_view.h"
#include "lib/menus/menu_registry.h"
#include "lib/ui/dialog_service.h"
#include "platform/plugins/image_cache.h"
#include "stand-ins/service/demo_data.h"
#include "tests/e2e/whole_app_fixture.h"

using namespace morvaleq;
using namespace morvaleq::testing;

namespace {

// The page that each route of the default side menu opens.
const std::map<QString, QString>& pageOfRoute() {
  static const std::map<QString, QString> pages{
      {"account", "accountScreen"}, {"store", "storeScreen"},     {"redeem", "redeemCodeScreen"},
      {"share", "shareScreen"},     {"refer", "referScreen"},     {"contact", "contactScreen"},
      {"topSites", "topSitesScreen"}, {"setting", "settingsScreen"}, {"about", "aboutScreen"},
  };
  return pages;
}

class MenuPagesTest : public WholeAppTest {
 protected:
  // The title of the advertisement that the home page shows, empty while none.
  QString homeAdTitle() {
    for (const char* host : {"homeFooter", "homeAnchorBanner"}) {
      QQuickItem* region = find(QString::fromLatin1(host));
      QQuickItem* view = region ? findItem(region, QStringLiteral("adView")) : nullptr;
      auto* state = view ? qobject_cast<AdView*>(view->property("adState").value<QObject*>()) : nullptr;
      if (state && !state->title().isEmpty()) return state->title();
    }
    return {};
  }
  // Back on the home page from whatever is open.
  void backHome() {
    // A page may have opened a dialog of its own.
    for (int i = 0; i < 5 && context().dialogs->backOnTop(); ++i) settleViews();
    context().router->returnHome();
    ASSERT_TRUE(pumpUntil([this] { return find("homeScreen") && !context().router->canPop(); }));
  }
  void openMenu() {
    click("homeMenuButton");
    ASSERT_TRUE(waitForItem("menuScreen")) << "at " << context().router->currentPath().toStdString() << " with "
                                           << context().dialogs->dialogs().size() << " dialogs";
  }
  QString routeOnTop() {
    const RoutePage* page = context().router->currentPage();
    return page ? page->name() : QString();
  }
};

}  // namespace

TEST_F(MenuPagesTest, TheHomePageShowsTheStandInsAdvertisementAndEveryMenuEntryOpensItsPage) {
  ASSERT_NO_FATAL_FAILURE(startToHome());
  ASSERT_FALSE(context().userService->isSignedIn());

  // The stand-in's first footer advertisement for a signed-out user, from its feed.
  ASSERT_TRUE(pumpUntil([this] { return !homeAdTitle().isEmpty(); }, 5000)) << "no advertisement on the home page";
  EXPECT_EQ(homeAdTitle(), "Go VIP");
  saveScreenshot(app.window(), "e2e_home_footer_ad");

  // Every entry of the side menu, group by group, replaces the menu by its page.
  QStringList routes;
  for (const QVariant& group : MenuRegistry::instance().sideMenu())
    for (const QVariant& item : group.toList()) routes << item.toMap().value(QStringLiteral("route")).toString();
  ASSERT_TRUE(routes.contains("contact") && routes.contains("setting") && routes.contains("about"))
      << routes.join(", ").toStdString();
  for (const QString& route : std::as_const(routes)) {
    SCOPED_TRACE(route.toStdString());
    ASSERT_NO_FATAL_FAILURE(openMenu());
    click("menuEntry_" + route);
    ASSERT_TRUE(pageOfRoute().count(route)) << "an entry the stand-in's configuration does not give";
    const QString page = pageOfRoute().at(route);
    ASSERT_TRUE(waitForItem(page)) << "the entry did not open " << page.toStdString();
    EXPECT_FALSE(find("menuScreen")) << "the menu page stayed under the entry's page";
    EXPECT_EQ(routeOnTop(), route);
    if (route == QLatin1String("topSites")) {
      EXPECT_TRUE(waitForItem("topSitesBody"));
    }
    ASSERT_NO_FATAL_FAILURE(backHome());
  }

  // The last entry of a signed-out user leads to the sign-in page.
  ASSERT_NO_FATAL_FAILURE(openMenu());
  click("menuAccountEntry");
  ASSERT_TRUE(waitForItem("loginScreen"));
  EXPECT_FALSE(find("menuScreen"));
  ASSERT_NO_FATAL_FAILURE(backHome());
}

TEST_F(MenuPagesTest, TheContactTilesAndTheSettingsRowsOpenTheirPages) {
  ASSERT_NO_FATAL_FAILURE(startToHome());

  // The contact menu: the notices, the FAQ, the backup address and the links that the stand-in configures.
  ASSERT_NO_FATAL_FAILURE(openMenu());
  click("menuEntry_contact");
  ASSERT_TRUE(waitForItem("contactScreen"));
  const QVariantList tiles = MenuRegistry::instance().contactMenu();
  ASSERT_FALSE(tiles.isEmpty());
  struct Opens {
    const char* route;
    const char* item;
  };
  const Opens kOpens[] = {{"notice", "popupDialog"}, {"faq", "faqScreen"}, {"backupDomain", "backupDomainPanel"}};
  for (int i = 0; i < tiles.size(); ++i) {
    const QVariantMap tile = tiles[i].toMap();
    const QString route = tile.value(QStringLiteral("route")).toString();
    SCOPED_TRACE(route.toStdString());
    if (tile.value(QStringLiteral("external")).toBool()) {
      // A contact link opens outside the app; the page stays.
      const qsizetype opened = app.urlLauncher->launched.size();
      click(QStringLiteral("contactTile_%1").arg(i));
      ASSERT_TRUE(pumpUntil([&] { return app.urlLauncher->launched.size() > opened; }));
      EXPECT_EQ(app.urlLauncher->launched.last().toString(), route);
      EXPECT_EQ(routeOnTop(), "contact");
      continue;
    }
    const auto known = std::find_if(std::begin(kOpens), std::end(kOpens),
                                    [&](const Opens& each) { return route == QLatin1String(each.route); });
    ASSERT_NE(known, std::end(kOpens)) << "a tile the stand-in's configuration does not give";
    click(QStringLiteral("contactTile_%1").arg(i));
    ASSERT_TRUE(waitForItem(QString::fromLatin1(known->item)));
    if (route == QLatin1String("faq")) {
      context().router->pop();
    } else {
      // A dialog over the contact page; the page stays below it.
      EXPECT_EQ(routeOnTop(), "contact");
      context().dialogs->backOnTop();
    }
    ASSERT_TRUE(pumpUntil([&] { return find("contactScreen") && !find(QString::fromLatin1(known->item)); }));
  }
  ASSERT_NO_FATAL_FAILURE(backHome());

  // The settings rows: the language and country pages, and the device list.
  ASSERT_NO_FATAL_FAILURE(openMenu());
  click("menuEntry_setting");
  ASSERT_TRUE(waitForItem("settingsScreen"));
  for (const auto& [row, page] : {std::pair{"settingsLanguage", "languagesScreen"},
                                  std::pair{"settingsCountry", "countryScreen"},
                                  std::pair{"settingsDevices", "deviceListScreen"}}) {
    SCOPED_TRACE(row);
    click(QString::fromLatin1(row));
    ASSERT_TRUE(waitForItem(QString::fromLatin1(page)));
    context().router->pop();
    ASSERT_TRUE(pumpUntil([this] { return find("settingsScreen") != nullptr; }));
  }
}

namespace {

// The mean colour of a part of an image.
QColor meanColour(const QImage& image, const QRect& part) {
  qint64 red = 0, green = 0, blue = 0, count = 0;
  const QRect inside = part.intersected(image.rect());
  for (int y = inside.top(); y <= inside.bottom(); ++y)
    for (int x = inside.left(); x <= inside.right(); ++x) {
      const QColor pixel = image.pixelColor(x, y);
      red += pixel.red();
      green += pixel.green();
      blue += pixel.blue();
      ++count;
    }
  if (count == 0) return {};
  return QColor(int(red / count), int(green / count), int(blue / count));
}

}  // namespace

// The top sites' logos come from the service's host, whose certificate only
// the deployment's own authority signed: the real image cache trusts it as
// every request does, and the page shows each logo.
TEST_F(MenuPagesTest, TheTopSitesPageShowsItsLogosFromTheServicesHost) {
  QTemporaryDir cacheFolder;
  app.engine()
      .registrarForPlugin(QString::fromLatin1(plugins::ImageCachePlugin::kName))
      .publish(std::make_shared<plugins::DiskImageCache>(cacheFolder.path()));
  ASSERT_NO_FATAL_FAILURE(startToHome());
  ASSERT_NO_FATAL_FAILURE(openMenu());
  click("menuEntry_topSites");
  ASSERT_TRUE(waitForItem("topSitesBody"));

  const auto logos = [this] {
    QList<QQuickItem*> found;
    QList<QQuickItem*> pending{app.engine().rootItem()};
    while (!pending.isEmpty()) {
      QQuickItem* item = pending.takeFirst();
      if (item->objectName() == QLatin1String("topSiteLogo")) found << item;
      pending += item->childItems();
    }
    return found;
  };
  const auto ready = [](QQuickItem* logo) { return logo->property("status").toInt() == 1; };  // Image.Ready
  QList<QQuickItem*> shown;
  ASSERT_TRUE(pumpUntil(
      [&] {
        shown = logos();
        return !shown.isEmpty() && std::all_of(shown.begin(), shown.end(), ready);
      },
      10000))
      << "logos not loaded: " << std::count_if(shown.begin(), shown.end(), ready) << " of " << shown.size();
  settleViews();
  saveScreenshot(app.window(), "e2e_top_sites_logos");

  const QImage window = app.window().grabWindow();
  const qreal scale = window.width() / qreal(app.window().width());
  int checked = 0;
  for (QQuickItem* logo : std::as_const(shown)) {
    const QString source = logo->parentItem()
                               ->parentItem()
                               ->parentItem()
                               ->property("site")
                               .toMap()
                               .value(QStringLiteral("logo"))
                               .toString();
    SCOPED_TRACE(source.toStdString());
    const QString name = QUrl(source).fileName().chopped(4);  // ".png"
    const QImage expected = QImage::fromData(standin::demoPicture(name.toLatin1()));
    ASSERT_FALSE(expected.isNull());
    const QSizeF painted(logo->property("paintedWidth").toReal(), logo->property("paintedHeight").toReal());
    ASSERT_GT(painted.width(), 0);
    const QRectF box((logo->width() - painted.width()) / 2, (logo->height() - painted.height()) / 2,
                     painted.width(), painted.height());
    const QRectF onScreen = logo->mapRectToScene(box);
    const QRect pixels(QPoint(int(onScreen.left() * scale) + 2, int(onScreen.top() * scale) + 2),
                       QPoint(int(onScreen.right() * scale) - 3, int(onScreen.bottom() * scale) - 3));
    if (!window.rect().contains(pixels)) continue;  // scrolled out of the window
    const QColor drawn = meanColour(window, pixels);
    const QColor picture = meanColour(expected, expected.rect());
    EXPECT_LT(std::abs(drawn.red() - picture.red()) + std::abs(drawn.green() - picture.green()) +
                  std::abs(drawn.blue() - picture.blue()),
              30)
        << "drawn " << drawn.name().toStdString() << ", picture " << picture.name().toStdString();
    ++checked;
  }
  EXPECT_GE(checked, 3) << "logos in the window";
}
