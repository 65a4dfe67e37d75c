// The home screen in the root view, offscreen: what it shows disconnected and
// connected, and a tap on the connect button. Screenshots go to build/.../screenshots.
#include <gtest/gtest.h>

#include <QMouseEvent>
#include <QQuickItem>
#include <QQuickWindow>
#include <QTest>
#include <cstdlib>

#include "lib/app/app_router.h"
#include "lib/app/deep_links.h"
#include "lib/app/root_app.h"
#include "lib/app/startup.h"
#include "lib/core/app_config.h"
#include "lib/home/home_screen.h"
#include "lib/home/home_screen_hooks.h"
#include "lib/server/api_errors.h"
#include "lib/tunnel/node_service.h"
#include "lib/tunnel/tunnel_controller.h"
#include "lib/ui/dialog_service.h"
#include "lib/ui/navigation.h"
#include "tests/lib/tunnel/tunnel_fixture.h"
#include "tests/support/app_state_fixture.h"
#include "tests/support/quick_view.h"
#include "tests/support/stand_in_screens.h"
#include "tests/support/wait.h"

using namespace morvaleq;
using namespace morvaleq::testing;

namespace {

// Shows the real home screen in the root view on a virtual clock, with a fake user service and a
// fake VPN host behind it. A test changes one of these, a node selection or the remote
// configuration, lets the views settle and reads the result from item properties by object name.
// Taps go through the window as real mouse events. The services are shared with the screen through
// process-wide factories, so the set-up before the root app runs and the clean-up afterwards
// belong together.
class HomeViewTest : public AppStateTest {
 protected:
  // Qt Quick takes the graphics API only before the first window exists, so it is chosen once for
  // the suite and not in the constructor.
  static void SetUpTestSuite() { QQuickWindow::setGraphicsApi(QSGRendererInterface::Software); }

  HomeViewTest() {
    resetInitCompleter();
    resetToStandInScreens();
    resetNavigationState();
    registerHomeScreen();
    AppEnvironment::installAppLook();
    app.setUpServices();
    waitTask(buildAppContext());
    host.likeTheRealHost();
    hooks.home->routeIcons = {{"menu", 0xE3DC}, {"share", 0xE593}};
    appConfig().remoteConfig.insert("home_notice_bar",
                                    QStringLiteral("New servers in Osaka and Seoul this week"));
    users->user = true;
    users->signedIn = true;
    // The LL suffix keeps the product in 64 bits. 20 days are 1,728,000,000 ms, which an int still
    // holds, but from 25 days on (2,160,000,000) it would overflow.
    users->remainingMs = 20 * 86'400'000LL;
    nodes = std::make_shared<NodeService>();
    provideNodeService(nodes);
    // Both lambdas capture the fixture, so they must not outlive it; the destructor puts default
    // factories in their place.
    stateHolderFactories().userService = [this] { return users; };
    stateHolderFactories().nodeService = [this] { return nodes; };
    runRootApp();
    app.engine().rootItem()->setProperty("transitions", false);
    app.window().show();
    AppRouter::completeInit();
    rootNavigatorKey().currentContext()->router->go("/");
    settle();
  }
  // Undoes what the constructor left in process-wide state, so that the next test starts without
  // this one's node service, screens and navigation, and without factories pointing to a destroyed
  // fixture.
  ~HomeViewTest() override {
    provideNodeService(nullptr);
    stateHolderFactories() = StateHolderFactories();
    resetScreens();
    resetInitCompleter();
    resetNavigationState();
  }

  // Settles first, so that the answer reflects the latest change, and gives null when no such item
  // is found. Look an item up again after a state change that may rebuild it.
  QQuickItem* find(const QString& name) {
    settle();
    return findItem(app.engine().rootItem(), name);
  }
  void settle() { settleViews(); }
  void screenshot(const QString& name) {
    settle();
    saveScreenshot(app.window(), name);
  }
  // Reaches the C++ object behind the page through its screenState property. The result is null
  // when the page is not there or the property holds another type.
  HomeScreen* state() {
    QQuickItem* page = find("homeScreen");
    return page ? qobject_cast<HomeScreen*>(page->property("screenState").value<QObject*>()) : nullptr;
  }

  // Member initializers run before the constructor's body, so the fake host is already on the
  // engine's messenger when setUpServices and the root app start.
  FakeVpnHost host{app.engine().messenger()};
  std::shared_ptr<FakeUserService> users = std::make_shared<FakeUserService>();
  std::shared_ptr<NodeService> nodes;
};

TEST_F(HomeViewTest, ShowsTheHomeScreenDisconnectedAndConnected) {
  ASSERT_NE(find("homeScreen"), nullptr);
  HomeScreen* home = state();
  ASSERT_NE(home, nullptr);
  auto& localizer = *rootNavigatorKey().currentContext()->localizer;
  EXPECT_EQ(find("homeStatusText")->property("text"), localizer.translate("disconnected"));
  EXPECT_NE(find("homeNoticeBar"), nullptr);
  EXPECT_NE(find("planUsageCard"), nullptr);
  EXPECT_NE(find("checkInButton"), nullptr);
  EXPECT_NE(find("homeShareButton"), nullptr);
  EXPECT_EQ(find("homeLoginButton"), nullptr) << "signed in";
  EXPECT_EQ(findItem(app.engine().rootItem(), "connectGlow", false), nullptr)
      << "no picture kept for a glow not shown";
  // The button's picture decoded at the size it is shown, not at its file's.
  QQuickItem* picture = find("connectPicture");
  ASSERT_NE(picture, nullptr);
  // An image's implicit size follows its decoded picture, so one decoded at the file's own size
  // would differ from the item's size here.
  EXPECT_EQ(QSizeF(picture->implicitWidth(), picture->implicitHeight()), picture->size());
  EXPECT_DOUBLE_EQ(find("connectButtonFace")->opacity(), 0.5);
  screenshot("home_disconnected");

  Node node;
  node.name = QStringLiteral("Tokyo 3");
  node.type = QStringLiteral("vip");
  nodes->setSelection(NodeSelection{node.type, QStringLiteral("Tokyo"), node});
  nodes->notifyListeners();
  auto tunnel = serviceLocator().get<TunnelController>();
  tunnel->setGlobalMode(false);
  // The connection arrives as a status read from the fake host, not through the button, so the tap
  // further down is the first one this test makes.
  runOnVirtualTime(*clock, tunnel->refreshStatus({.notify = true, .expected = true, .confirm = true}));
  EXPECT_EQ(find("homeStatusText")->property("text"), localizer.translate("connected"));
  // The card names the region; a region without a name of the server's is shown as it is.
  EXPECT_EQ(find("selectedNodeName")->property("text"), "Tokyo");
  // No picture of that region's flag: once it has failed the brand's flag stands in.
  pumpUntil([&] { return nodes->failedFlags().contains("tokyo"); });
  // The brand's flag is drawn at the next frame's polish.
  EXPECT_TRUE(pumpUntil([&] { return find("selectedNodeFlag")->property("status").toInt() == 1; }))
      << "Ready";
  EXPECT_NE(find("connectGlow"), nullptr);
  EXPECT_DOUBLE_EQ(find("connectButtonFace")->opacity(), 1.0);
  screenshot("home_connected");

  // A tap on the button while connected turns the tunnel off.
  QQuickItem* button = find("connectButton");
  ASSERT_NE(button, nullptr);
  // The click takes window coordinates, hence the button's centre is mapped from item to scene
  // first.
  QTest::mouseClick(&app.window(), Qt::LeftButton, {},
                    button->mapToScene(QPointF(button->width() / 2, button->height() / 2)).toPoint());
  // Waits for both conditions, as a tunnel that is down does not yet mean that the screen has
  // finished its toggle.
  pumpUntil([&] { return !tunnel->tunneled() && !home->busy(); });
  EXPECT_EQ(find("homeStatusText")->property("text"), localizer.translate("disconnected"));
}

// The card's flag is a circle: at the corners of its square the card shows
// as it does without the flag, in the middle the flag is drawn.
TEST_F(HomeViewTest, TheCardsFlagIsRound) {
  Node node;
  node.name = QStringLiteral("Dallas 1");
  node.type = QStringLiteral("regular");
  nodes->setSelection(NodeSelection{node.type, QStringLiteral("us_dal"), node});
  nodes->notifyListeners();
  QQuickItem* flag = find("selectedNodeFlag");
  ASSERT_NE(flag, nullptr);
  ASSERT_TRUE(pumpUntil([&] { return flag->property("status").toInt() == 1; })) << "Image.Ready";
  settle();
  // The scene rectangle is used directly as pixel positions in the screenshots, which holds at a
  // device pixel ratio of 1.
  const QRect box = flag->mapRectToScene(QRectF(0, 0, flag->width(), flag->height())).toRect();
  ASSERT_EQ(box.size(), QSize(40, 40));
  const QImage drawn = saveScreenshot(app.window(), "home_selected_node_card");
  // The second picture differs only by the hidden flag, so the card's own background serves as the
  // reference and no colour has to be written down here.
  flag->setVisible(false);
  const QImage bare = saveScreenshot(app.window(), "home_selected_node_card_without_flag");
  // Compares channel by channel with a tolerance of 2 and ignores alpha: 200 against 202 is near,
  // 200 against 203 is not.
  const auto near = [](QRgb a, QRgb b) {
    return std::abs(qRed(a) - qRed(b)) <= 2 && std::abs(qGreen(a) - qGreen(b)) <= 2 &&
           std::abs(qBlue(a) - qBlue(b)) <= 2;
  };
  // Two pixels in from a corner is still outside the circle: in the 40-pixel box the point (2, 2)
  // lies 17.5 pixels from the centre on both axes, about 24.7 in all, against a radius of 20.
  const int in = 2;
  for (const QPoint corner : {box.topLeft() + QPoint(in, in), box.topRight() + QPoint(-in, in),
                              box.bottomLeft() + QPoint(in, -in), box.bottomRight() + QPoint(-in, -in)}) {
    SCOPED_TRACE(QStringLiteral("%1,%2").arg(corner.x()).arg(corner.y()).toStdString());
    EXPECT_TRUE(near(drawn.pixel(corner), bare.pixel(corner)))
        << std::hex << drawn.pixel(corner) << " over " << bare.pixel(corner);
  }
  EXPECT_FALSE(near(drawn.pixel(box.center()), bare.pixel(box.center()))) << "the flag is drawn";
}

TEST_F(HomeViewTest, TheCheckInButtonItsDialogsAndTheGuestTrialSheet) {
  auto& localizer = *rootNavigatorKey().currentContext()->localizer;
  DialogService& dialogs = *rootNavigatorKey().currentContext()->dialogs;
  appConfig().remoteConfig.insert("checkin_status", QStringLiteral("on"));
  QQuickItem* icon = find("checkInIcon");
  ASSERT_NE(icon, nullptr);
  EXPECT_EQ(icon->property("codePoint"), 0xE158);
  clickItem(app.window(), find("checkInButton"));
  // The dialog alone is not enough: the check-in must also have ended before the test goes on to a
  // second one.
  ASSERT_TRUE(
      pumpUntil([&] { return dialogs.dialogs().size() == 1 && !state()->checkIn().checkInRunning(); }));
  EXPECT_EQ(dialogs.topDialog()->model().value("title"), localizer.translate("checkin_success_title"));
  EXPECT_EQ(find("checkInIcon")->property("codePoint"), 0xEF46) << "locked for a day";
  screenshot("checkin_success");
  // Closed before the next tap, because a dialog left open would already satisfy the next wait for
  // exactly one.
  dialogs.topDialog()->close(QVariant());

  // The server's refusal of a repeated check-in comes as an exception, and the screen must turn
  // this message into its own "already checked in" title.
  users->checkIn.error = std::make_exception_ptr(ApiException(QStringLiteral("already checkin")));
  clickItem(app.window(), find("checkInButton"));
  ASSERT_TRUE(
      pumpUntil([&] { return dialogs.dialogs().size() == 1 && !state()->checkIn().checkInRunning(); }));
  EXPECT_EQ(dialogs.topDialog()->model().value("title"), localizer.translate("checked_in_title"));
  screenshot("checkin_already_checked_in");
  dialogs.topDialog()->close(QVariant());

  spawn(showDialog(buildGuestTrialSheet(localizer)));
  ASSERT_NE(find("guestSheetSignUp"), nullptr);
  EXPECT_NE(find("guestSheetDivider"), nullptr);
  screenshot("guest_trial_sheet");
  // Signing up from the sheet must also close it, or it would stay over whatever comes next.
  clickItem(app.window(), find("guestSheetSignUp"));
  EXPECT_TRUE(dialogs.dialogs().isEmpty());
}

}  // namespace

TEST_F(HomeViewTest, TheLoginButtonsTipGivesWayToADialog) {
  // The login button is there for guests only, and the page learns of the change through the
  // signal, not from the field.
  users->signedIn = false;
  emit users->changed();
  QQuickItem* button = find("homeLoginButton");
  ASSERT_NE(button, nullptr);
  // The tip hangs directly under the window's content item, so it is looked for there and not with
  // find, which starts at the engine's root item.
  const auto tip = [&]() -> QQuickItem* {
    for (QQuickItem* item : app.window().contentItem()->childItems())
      if (item->objectName() == "iconButtonToolTip") return item;
    return nullptr;
  };
  const QPointF centre = button->mapToScene(QPointF(button->width() / 2, button->height() / 2));
  // A move without any button, sent straight to the window, makes the button hovered without
  // depending on where the machine's real pointer is.
  QMouseEvent move(QEvent::MouseMove, centre, app.window().mapToGlobal(centre), Qt::NoButton, Qt::NoButton,
                   Qt::NoModifier);
  QCoreApplication::sendEvent(&app.window(), &move);
  ASSERT_TRUE(pumpUntil([&] { return tip() != nullptr; }, 2000)) << "hovered";

  // The guest sheet opens under the pointer, which has not moved.
  auto& localizer = *rootNavigatorKey().currentContext()->localizer;
  spawn(showDialog(buildGuestTrialSheet(localizer)));
  ASSERT_NE(find("guestSheetSignUp"), nullptr);
  EXPECT_TRUE(pumpUntil([&] { return tip() == nullptr; }, 2000)) << "drawn over the sheet";
  screenshot("guest_trial_sheet_from_the_login_button");
  // Closing the sheet ends the dialog that the spawned task waits for, before the fixture is torn
  // down.
  rootNavigatorKey().currentContext()->dialogs->closeAll();
  settle();
}

TEST_F(HomeViewTest, TheNoticeTickerStandsStillWhileTheWindowIsHiddenOrMinimized) {
  QQuickItem* ticker = find("noticeBarText");
  ASSERT_NE(ticker, nullptr);
  EXPECT_EQ(ticker->property("text"), "New servers in Osaka and Seoul this week");
  const auto moving = [&] { return ticker->property("moving").toBool(); };
  EXPECT_TRUE(moving());
  // The offset follows the virtual clock: 1000 ms at 50 pixels a second gives exactly 50, since
  // settling the views has not moved the text beforehand.
  clock->advance(1000);
  EXPECT_EQ(ticker->property("offset"), 50) << "50 pixels a second";

  app.window().showMinimized();
  settle();
  EXPECT_FALSE(moving()) << "minimized";
  app.window().hide();
  settle();
  EXPECT_FALSE(moving()) << "hidden";
  app.window().show();
  settle();
  EXPECT_TRUE(moving());
}
