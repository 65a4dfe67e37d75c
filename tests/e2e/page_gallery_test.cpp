// Every page of the whole app as a person sees it, in both languages, with the
// stand-in's demo account signed in and signed out, at the window's size:
// each route's first screen, scrolled through, and every dialog, sheet or
// panel that a tap on it brings up. Each is saved as a picture under
// gallery/ in the build folder, and the drawn window is checked: nothing
// past its edges, no text that paints nothing, no texts over each other, no
// picture that did not load, no QML warning.
#include <QElapsedTimer>
#include <QQmlEngine>
#include <QRegularExpression>

#include "lib/account/user_service.h"
#include "lib/menus/menu_registry.h"
#include "lib/ui/dialog_service.h"
#include "lib/ui/overlay_entries.h"
#include "tests/e2e/whole_app_fixture.h"
#include "tests/support/drawn_check.h"

using namespace morvaleq;
using namespace morvaleq::testing;

namespace {

// Runs one parameterised test for each language, sign-in state and page. The page table drives it:
// allCases crosses the table with the variants, and the test body looks its page up again by name.
// A case starts the app, signs in if its variant asks for it, then visit opens the page, looks at
// it, and reopens it from the home page before each tap that applies. Every look goes through the
// same steps: grab a picture, check the drawn window, scroll on, then report faults and drained
// QML warnings together. Steps depend on settleQuietly between them, because a picture taken while
// requests or images are pending would show a half-filled page.
constexpr const char* kDemoName = "demo@morvaleq.example";
constexpr const char* kDemoPassword = "demo1234";
constexpr int kWindowWidth = 420;
constexpr int kWindowHeight = 720;
// A page longer than this many windows is looked at only this far.
constexpr int kMostScreensPerPage = 6;

// The sign-in states in which an opener applies; visit skips an opener whose state is not the
// variant's.
enum class Signed { Out, In, Both };

// A tap on a page's first screen and what it brings up.
struct Opener {
  // objectNames tapped in turn, comma-separated; a trailing "*" takes the
  // first shown whose name begins so, and "@route" the contact tile of a route.
  const char* tap;
  const char* shows;  // objectName of the dialog, sheet or panel it brings up
  // Openers that leave this out are tried in both states, so a tap target that exists only for
  // signed-in users has to say Signed::In or the signed-out case fails on a missing item.
  Signed when = Signed::Both;
  // Closed with its own button (true): for a dialog whose dismissal lets its work go on.
  bool closeWithButton = false;
};

struct Page {
  // Has to be unique, since pageNamed returns the first match; two entries may share a route, as
  // paymentPending and paymentPendingUsdt do. It also becomes part of the test's name, so it may
  // hold only letters, digits and underscores.
  const char* name;  // in the pictures' names
  const char* route;
  QVariantMap params;
  const char* screen;          // objectName of the screen the route opens
  // Null means that both states land on `screen`. The login, code and register routes give
  // accountScreen here, because a signed-in user is sent on to the account page.
  const char* signedInScreen;  // where a signed-in user lands instead, when elsewhere
  std::vector<Opener> openers;
};

QVariantMap map(std::initializer_list<std::pair<const char*, QVariant>> entries) {
  QVariantMap values;
  for (const auto& [key, value] : entries) values.insert(QString::fromLatin1(key), value);
  return values;
}

// Every route of the route table, with the parameters a visit there carries.
const std::vector<Page>& pages() {
  // Built on first use and kept for the whole run, so the references that pageNamed hands out stay
  // valid.
  static const std::vector<Page> all{
      // A first start: the init screen asks for the privacy consent.
      {"init", "init", {}, "initScreen", nullptr, {}},
      {"home",
       "home",
       {},
       "homeScreen",
       nullptr,
       {{"homeLoginButton", "guestTrialButton", Signed::Out},
        {"connectButton", "popupDialog"},
        {"checkInButton", "popupDialog"}}},
      {"login",
       "login",
       {},
       "loginScreen",
       "accountScreen",
       {{"usernameRecoveryLink", "popupDialog", Signed::Out}, {"loginButton", "popupDialog", Signed::Out}}},
      {"code",
       "code",
       {},
       "codeRequestScreen",
       "accountScreen",
       {{"codeSubmitButton", "popupDialog", Signed::Out}}},
      {"register",
       "register",
       {},
       "registerScreen",
       "accountScreen",
       {{"registerSubmitButton", "popupDialog", Signed::Out}}},
      {"nodes",
       "nodes",
       {},
       "nodesScreen",
       nullptr,
       {{"nodesCountryButton", "confirmDialog"},
        {"nodeRegion_*", "popupDialog", Signed::Both, true},
        // The demo account's plan takes in every region: a test over the longest list.
        {"nodesTab_2,nodeRegion_*", "popupDialog", Signed::In, true},
        {"nodesTab_2,nodeRegion_*", "popupDialog", Signed::Out},
        {"nodesTab_1", "nodeTree_regular"},
        {"nodesTab_2", "nodeTree_vip"}}},
      {"menu", "menu", {}, "menuScreen", nullptr, {}},
      {"account",
       "account",
       {},
       "accountScreen",
       nullptr,
       {{"deleteAccountButton", "confirmDialog", Signed::In},
        {"statusPlanButton", "statusPlanValue", Signed::In},
        {"orderRowTap", "confirmDialog", Signed::In}}},
      {"store",
       "store",
       {},
       "storeScreen",
       nullptr,
       {{"storeTab_1", "vipPlanList"}, {"checkoutButton", "paymentMethodSheet", Signed::In}}},
      {"paymentPending",
       "paymentPending",
       map({{"oid", "P20001"},
            {"method", "alipay"},
            {"amount", "2500"},
            {"expire", "30"},
            {"payurl", "https://pay.morvaleq.example/checkout/P20001"},
            {"mode", "qrcode"}}),
       "paymentPendingScreen",
       nullptr,
       {}},
      {"paymentPendingUsdt",
       "paymentPending",
       map({{"oid", "P20002"},
            {"method", "usdt"},
            {"amount", "3980"},
            {"expire", "30"},
            {"payurl", "TQmvqStandInDemoWalletAddr0000001"}}),
       "paymentPendingScreen",
       nullptr,
       {}},
      {"paymentStatus", "paymentStatus", {}, "paymentStatusScreen", nullptr, {}},
      {"paymentStatusSuccess",
       "paymentStatus",
       map({{"status", "success"}}),
       "paymentStatusScreen",
       nullptr,
       {}},
      {"redeem", "redeem", {}, "redeemCodeScreen", nullptr, {{"redeemButton", "popupDialog"}}},
      {"share",
       "share",
       {},
       "shareScreen",
       nullptr,
       {{"shareButton", "shareActions", Signed::In}, {"redeemButton", "confirmDialog", Signed::In}}},
      {"shareHistory", "shareHistory", {}, "pointsHistoryScreen", nullptr, {}},
      {"refer", "refer", {}, "referScreen", nullptr, {}},
      {"contact",
       "contact",
       {},
       "contactScreen",
       nullptr,
       {{"@notice", "popupDialog"}, {"@backupDomain", "backupDomainPanel"}}},
      {"faq", "faq", {}, "faqScreen", nullptr, {{"faqEntryHeader", "faqEntryBody"}}},
      {"topSites", "topSites", {}, "topSitesScreen", nullptr, {}},
      {"setting", "setting", {}, "settingsScreen", nullptr, {{"settingsRoutingModeSwitch", "popupDialog"}}},
      {"languages", "languages", {}, "languagesScreen", nullptr, {}},
      {"country",
       "country",
       {},
       "countryScreen",
       nullptr,
       {{"countryAutomaticSwitch,countryChosen", "countryPicker"}}},
      {"unbind", "unbind", {}, "deviceListScreen", nullptr, {}},
      {"about", "about", {}, "aboutScreen", nullptr, {{"aboutUpdateButton", "popupDialog"}}},
      {"notFound", "/no-such-page", {}, "notFoundPage", nullptr, {}},
  };
  return all;
}

struct Variant {
  const char* language;
  bool signedIn;
};

// Holds the page's name instead of the Page itself, which keeps the parameter small to copy and to
// print; the pointer is to a string literal of the table.
struct GalleryCase {
  Variant variant;
  const char* page;
};

// GoogleTest finds this by argument-dependent lookup, so it has to stay in the same namespace as
// GalleryCase; without it a failing case would be printed as raw bytes.
void PrintTo(const GalleryCase& galleryCase, std::ostream* out) {
  *out << galleryCase.variant.language << (galleryCase.variant.signedIn ? " signed in " : " signed out ")
       << galleryCase.page;
}

// Gives names such as zh_hans_signedIn_store, which can be picked with a test filter. GoogleTest
// demands that they be unique and free of spaces, dashes and slashes.
std::string caseName(const ::testing::TestParamInfo<GalleryCase>& info) {
  return std::string(info.param.variant.language) +
         (info.param.variant.signedIn ? "_signedIn_" : "_signedOut_") + info.param.page;
}

// The init route is left out for the signed-in variants, because it shows a first start, before
// anyone could have signed in. The 26 entries of the table thus give 26 cases for each signed-out
// variant and 25 for each signed-in one, 102 in all.
std::vector<GalleryCase> allCases() {
  std::vector<GalleryCase> cases;
  for (const Variant variant :
       {Variant{"en", false}, Variant{"en", true}, Variant{"zh_hans", false}, Variant{"zh_hans", true}})
    for (const Page& page : pages())
      if (!variant.signedIn || QLatin1String(page.route) != QLatin1String("init"))
        cases.push_back({variant, page.name});
  return cases;
}

const Page& pageNamed(const char* name) {
  for (const Page& page : pages())
    if (QLatin1String(page.name) == QLatin1String(name)) return page;
  // Reached only when a name is not in the table; throwing fails that test instead of returning a
  // dangling reference.
  throw std::invalid_argument("no such page");
}

class PageGalleryTest : public WholeAppTest, public ::testing::WithParamInterface<GalleryCase> {
 protected:
  void SetUp() override {
    WholeAppTest::SetUp();
    // Stored before the app starts, so that start-up already reads the language of the variant.
    app.preferences->values.insert(QStringLiteral("langCode"), QString::fromLatin1(variant().language));
    app.window().resize(kWindowWidth, kWindowHeight);
  }

  const Variant& variant() const { return GetParam().variant; }
  QString where() const {
    return QStringLiteral("(%1, %2)")
        .arg(QLatin1String(variant().language),
             variant().signedIn ? QStringLiteral("signed in") : QStringLiteral("signed out"));
  }
  // For example zh_hans-in-nodes-2 for the second screenful of the nodes page, signed in with the
  // Chinese texts. Language and state are in the name because all cases save into one folder.
  QString pictureName(const QString& shot) const {
    return QStringLiteral("%1-%2-%3")
        .arg(QLatin1String(variant().language),
             variant().signedIn ? QStringLiteral("in") : QStringLiteral("out"), shot);
  }

  void startAs() {
    ASSERT_NO_FATAL_FAILURE(startToHome());
    // Set once more after start-up, so that the page is laid out at the gallery's size whatever
    // start-up did to the window.
    app.window().resize(kWindowWidth, kWindowHeight);
    letOverlaysPass();
    if (variant().signedIn) {
      ASSERT_NO_FATAL_FAILURE(signIn());
    }
    settleQuietly();
    warnings.take();  // what start-up printed is the start-up's, not a page's
  }

  // A first start, before the privacy consent: the init screen with its dialog, whose consent goes home.
  void firstStart() {
    // With this key gone the init screen stops at its consent dialog; it has to be removed before
    // startApp, which runs the start-up that reads it.
    app.preferences->values.remove(QStringLiteral("privacyPolicyAgreed"));
    waitTask(startApp(), 10000);
    ASSERT_NE(app.engine().rootItem(), nullptr) << "no root view";
    // Switched off before the window is shown, so that no picture catches a page halfway through a
    // transition.
    app.engine().rootItem()->setProperty("transitions", false);
    app.window().resize(kWindowWidth, kWindowHeight);
    app.window().show();
    app.window().requestActivate();
    ASSERT_TRUE(pumpUntil([this] { return app.window().isActive(); }));
    ASSERT_TRUE(waitForItem("initScreen", 10000));
    ASSERT_TRUE(waitForItem("confirmDialog", 10000)) << "no privacy dialog on a first start";
    settleQuietly();
    // Looked at before the consent is given, since the tap below leaves the init screen for good.
    look(QStringLiteral("init"), QStringLiteral("page init"));
    click("confirmButton");
    ASSERT_TRUE(waitForItem("homeScreen", 10000)) << "the consent did not go home";
  }

  void signIn() {
    // The cast reaches signInUser on the implementation, which signs in directly without going
    // through the login page; the login page has cases of its own.
    auto users = std::dynamic_pointer_cast<UserServiceImpl>(context().userService);
    ASSERT_TRUE(users);
    QString error;
    // The failure callback writes to the local `error`, so the task has to be waited for here,
    // before that variable goes out of scope.
    waitTask(
        users->signInUser(
            QString::fromLatin1(kDemoName), QString::fromLatin1(kDemoPassword), std::nullopt,
            [](const User&) {}, [&error](std::exception_ptr failure) { error = describeException(failure); }),
        10000);
    ASSERT_TRUE(error.isEmpty()) << error.toStdString();
    ASSERT_TRUE(pumpUntil([this] { return context().userService->isSignedIn(); }));
  }

  // Until the stand-in has had no request for a while and no picture is loading.
  void settleQuietly(int timeoutMs = 4000) {
    // No request count can be -1, so the first pass always restarts the timer and the quiet time
    // is measured from there.
    qsizetype lastCount = -1;
    QElapsedTimer quiet;
    quiet.start();
    // The result is dropped on purpose: a page that keeps sending requests is looked at after the
    // timeout instead of failing here.
    pumpUntil(
        [&] {
          settleViews();
          const qsizetype count = standIn.requests().size();
          if (count != lastCount) {
            lastCount = count;
            quiet.restart();
          }
          // Both conditions are needed: a picture may still be loading after its request was
          // counted, and a finished picture may be followed by another request.
          return quiet.elapsed() > 200 && !picturesLoading();
        },
        timeoutMs);
    app.window().grabWindow();  // lays out and draws at once
    settleViews();
  }

  bool picturesLoading() {
    QList<QQuickItem*> pending{app.window().contentItem()};
    while (!pending.isEmpty()) {
      QQuickItem* item = pending.takeLast();
      // Status 2 is Image.Loading. A picture that failed has status 3 and does not hold up the
      // wait, so it is left for the drawn check to report. Hidden pictures are ignored, as they
      // may never finish loading.
      if (item->inherits("QQuickImageBase") && item->isVisible() && item->property("status").toInt() == 2)
        return true;
      pending += item->childItems();
    }
    return false;
  }

  // Resolves the three forms of a tap: "@faq" becomes contactTile_ plus the index of the tile with
  // that route, "nodeRegion_*" the first visible item whose name begins so, and anything else is a
  // plain name. Returns null when nothing matches, which the caller reports.
  QQuickItem* findShown(const QString& name) {
    if (name.startsWith(QLatin1Char('@'))) {
      const QVariantList tiles = MenuRegistry::instance().contactMenu();
      for (int i = 0; i < tiles.size(); ++i)
        if (tiles[i].toMap().value(QStringLiteral("route")).toString() == name.mid(1))
          return find(QStringLiteral("contactTile_%1").arg(i));
      return nullptr;
    }
    if (!name.endsWith(QLatin1Char('*'))) return find(name);
    const QString prefix = name.chopped(1);
    QList<QQuickItem*> pending{app.engine().rootItem()};
    while (!pending.isEmpty()) {
      QQuickItem* item = pending.takeFirst();
      // Skipping a hidden item also skips its whole subtree, so the rows of a tab that is not
      // showing cannot match. Taking from the front searches level by level, which makes the match
      // nearest the root win.
      if (!item->isVisible()) continue;
      if (item->objectName().startsWith(prefix)) return item;
      pending += item->childItems();
    }
    return nullptr;
  }

  // Back on the home page alone, with no dialog open.
  void backHome() {
    // Closing a dialog may let other work open the next one, so this repeats after the views
    // settle; the bound keeps a dialog that comes back each time from hanging the test.
    for (int i = 0; i < 10 && !context().dialogs->dialogs().isEmpty(); ++i) {
      context().dialogs->closeAll();
      settleViews();
    }
    context().router->returnHome();
    ASSERT_TRUE(pumpUntil([this] { return find("homeScreen") && !context().router->canPop(); }));
    settleQuietly();
  }

  // Goes by way of the home page each time, so that a visit does not inherit the dialogs, tabs or
  // scroll position that an earlier tap left behind.
  void open(const Page& page) {
    ASSERT_NO_FATAL_FAILURE(backHome());
    const QString route = QString::fromLatin1(page.route);
    // Nothing to push: backHome has already brought this page up.
    if (route == QLatin1String("home")) {
    } else if (route.startsWith(QLatin1Char('/'))) {
      // A leading slash marks a raw path, not a route name; this is how the table reaches the
      // not-found page, which has no name to push.
      context().router->push(route);
    } else {
      context().router->pushNamed(route, page.params);
    }
    const char* screen = variant().signedIn && page.signedInScreen ? page.signedInScreen : page.screen;
    ASSERT_TRUE(waitForItem(QString::fromLatin1(screen)))
        << "page " << page.name << " " << where().toStdString() << " did not open its screen " << screen
        << "; at " << context().router->currentPath().toStdString();
    settleQuietly();
  }

  // The flickable that scrolls most of what `items` added (all when none given).
  QQuickItem* mainScroller(const QSet<const QQuickItem*>& known) {
    QQuickItem* best = nullptr;
    qreal bestArea = 0;
    QList<QQuickItem*> pending{app.window().contentItem()};
    while (!pending.isEmpty()) {
      QQuickItem* item = pending.takeLast();
      if (!item->isVisible()) continue;
      // Children are queued before the item itself is judged, so a scroller nested inside a known
      // or unscrollable one is still found.
      pending += item->childItems();
      if (!item->inherits("QQuickFlickable") || known.contains(item)) continue;
      // The extra pixel keeps rounding in the layout from passing for scrollable content.
      if (item->property("contentHeight").toReal() <= item->height() + 1) continue;
      const qreal area = item->width() * item->height();
      if (area > bestArea) {
        best = item;
        bestArea = area;
      }
    }
    return best;
  }

  // Saves the window and checks it, then again for each screenful further down.
  void look(const QString& shot, const QString& what, const QSet<const QQuickItem*>& known = {}) {
    QStringList reported;
    // Keyed by item and problem together, so one item can still be reported for two different
    // problems.
    QSet<std::pair<const QQuickItem*, QString>> seen;  // a fault seen again further down is the same
    const auto checkNow = [&](const QString& picture) {
      saveGalleryPicture(picture);
      for (const DrawnFault& fault : checkDrawnWindow(app.window(), known)) {
        if (seen.contains({fault.source, fault.problem})) continue;
        seen.insert({fault.source, fault.problem});
        reported << QStringLiteral("%1: %2").arg(fault.item, fault.problem);
      }
    };
    checkNow(shot);
    if (QQuickItem* scroller = mainScroller(known)) {
      // Kept so that the page can be put back where it was once the lower screenfuls have been
      // looked at.
      const qreal start = scroller->property("contentY").toReal();
      // Counting starts at 2 because the first screenful is already done; with a limit of 6 this
      // scrolls at most five times and the last picture ends in -6.
      for (int screen = 2; screen <= kMostScreensPerPage; ++screen) {
        if (scroller->property("atYEnd").toBool()) break;
        // Read afresh each round, since a list may change its estimated height and origin as more
        // rows are created.
        const qreal contentHeight = scroller->property("contentHeight").toReal();
        const qreal originY = scroller->property("originY").toReal();
        // Moves on by nine tenths of the view, so that something cut at one picture's lower edge
        // appears whole in the next, and stops at the end, because setting contentY directly is
        // not held to the bounds. With a view of 600, content of 1500 and origin 0, the positions
        // are 0, 540 and 900, where 1080 would have overshot.
        const qreal next = std::min(scroller->property("contentY").toReal() + scroller->height() * 0.9,
                                    originY + contentHeight - scroller->height());
        scroller->setProperty("contentY", next);
        settleQuietly(1000);
        checkNow(QStringLiteral("%1-%2").arg(shot).arg(screen));
      }
      scroller->setProperty("contentY", start);
      settleViews();
    }
    // Taking the warnings also empties the store, so each look reports only what came up since the
    // one before.
    for (const QString& warning : warnings.take()) reported << QStringLiteral("QML warning: ") + warning;
    // One non-fatal failure lists everything found, so the remaining openers of the page are still
    // tried.
    if (!reported.isEmpty())
      ADD_FAILURE() << what.toStdString() << " " << where().toStdString() << ":\n  "
                    << reported.join(QStringLiteral("\n  ")).toStdString();
  }

  void saveGalleryPicture(const QString& shot) {
    const QString folder = QStringLiteral(MORVALEQ_BINARY_DIR "/gallery");
    QDir().mkpath(folder);
    EXPECT_TRUE(app.window().grabWindow().save(folder + QLatin1Char('/') + pictureName(shot) + ".png"));
  }

  void visit(const Page& page) {
    ASSERT_NO_FATAL_FAILURE(open(page));
    const QString name = QString::fromLatin1(page.name);
    look(name, QStringLiteral("page ") + name);
    for (const Opener& opener : page.openers) {
      // For example, a signed-in variant skips an opener marked Signed::Out: (Out == In) is false,
      // which differs from true.
      if (opener.when != Signed::Both && (opener.when == Signed::In) != variant().signedIn) continue;
      SCOPED_TRACE(opener.tap);
      ASSERT_NO_FATAL_FAILURE(open(page));
      const QStringList taps = QString::fromLatin1(opener.tap).split(QLatin1Char(','));
      QSet<const QQuickItem*> known;
      // Counted before the first tap, so that the closing loop below removes just the dialogs that
      // the taps brought up.
      const qsizetype dialogsBefore = context().dialogs->dialogs().size();
      for (const QString& tap : taps) {
        QQuickItem* target = findShown(tap);
        ASSERT_NE(target, nullptr) << "page " << page.name << " " << where().toStdString() << " shows no "
                                   << tap.toStdString();
        // Taken again before each tap, so only what the last one adds is checked. For
        // "nodesTab_2,nodeRegion_*" the rows of the tab are already known when the region is
        // tapped, and the look is about the dialog alone.
        known = itemsIn(app.window());
        // Uses the name of the item found, since click takes a plain object name and knows nothing
        // of "@" or "*".
        click(target->objectName());
        settleQuietly();
      }
      ASSERT_TRUE(waitForItem(QString::fromLatin1(opener.shows)))
          << "a tap on " << opener.tap << " of page " << page.name << " " << where().toStdString()
          << " brought up no " << opener.shows;
      settleQuietly();
      QString shot = taps.last();
      // These two marks belong to the tap notation and not in a file name: "@notice" on the
      // contact page is saved as contact-notice.
      shot.remove(QRegularExpression(QStringLiteral("[*@]")));
      look(name + QLatin1Char('-') + shot,
           QStringLiteral("page %1 after a tap on %2").arg(name, QString::fromLatin1(opener.tap)), known);
      if (opener.closeWithButton)
        while (context().dialogs->dialogs().size() > dialogsBefore) {
          // Closes from the top down and settles in between, so that the list has shrunk before
          // its size is read again. Dialogs of other openers are left to backHome, which the next
          // open calls.
          context().dialogs->topDialog()->close(true);
          settleViews();
        }
    }
  }

  QmlWarnings warnings;
};

TEST_P(PageGalleryTest, ShowsThePageWhole) {
  // This page cannot go through startAs, which carries on to the home page and so passes the
  // consent dialog that is to be shown.
  if (QLatin1String(GetParam().page) == QLatin1String("init")) {
    firstStart();
    return;
  }
  ASSERT_NO_FATAL_FAILURE(startAs());
  visit(pageNamed(GetParam().page));
}

INSTANTIATE_TEST_SUITE_P(Gallery, PageGalleryTest, ::testing::ValuesIn(allCases()), caseName);

}  // namespace
