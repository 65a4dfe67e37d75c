// The tray menu through the tray plug-in's interface: the items it is given
// in each state, what the desktop's clicks do, the icon, and the window title.
#include "lib/tunnel/tray_menu.h"

#include <gtest/gtest.h>

#include "lib/core/app_config.h"
#include "tests/lib/home/home_fixture.h"

using namespace morvaleq;
using namespace morvaleq::testing;

namespace {

// Shared set-up for the tray tests: a counted quit handler in place of a real quit, a text form of
// the menu, and helpers that put the tunnel state in place directly, without sending anything to
// the host.
class TrayMenuTest : public HomeTest {
 protected:
  TrayMenuTest() {
    // The handler captures this, so the destructor clears it; otherwise a later quit would write
    // to a fixture that is gone.
    setAppQuitHandler([this] { ++quits; });
  }
  ~TrayMenuTest() override { setAppQuitHandler(nullptr); }

  // Settles first so that pending menu work is in, then flattens the menu to texts: a separator
  // becomes "-", and a disabled item gets " (off)" after its label, so one list comparison covers
  // order, wording and enabled state.
  QStringList labels() {
    settle();
    QStringList found;
    for (const plugins::TrayMenuItem& item : app.tray->menu)
      found << (item.separator ? QStringLiteral("-") : item.label + (item.enabled ? "" : " (off)"));
    return found;
  }
  void refresh() { run(refreshTrayMenu()); }
  // A count of 0 gives a tunnel that is up but not confirmed; 1 or more is a confirmed connection.
  void connectTunnel(int confirmed = 1) {
    tunnel().setTunneled(true);
    tunnel().setConnectedCount(confirmed);
  }
  // Builds the expected text from the same translation key, so the tests hold whatever the wording
  // is.
  QString connectedStatus(const QString& region) {
    TranslateOptions options;
    options.args.insert("region", region);
    return context()->localizer->translate("tray_status_connected", options);
  }

  int quits = 0;
};

TEST_F(TrayMenuTest, StartUpGivesTheFixedItemsAndOneListener) {
  auto listener = std::make_shared<TrayWindowListener>();
  setUpTrayMenu(listener);
  // The second set-up brings a listener of its own; were it added as well, the click below would
  // record "hide" twice.
  setUpTrayMenu(std::make_shared<TrayWindowListener>());
  EXPECT_EQ(labels(), QStringList({"Hide", "-", "Quit"}));
  EXPECT_TRUE(app.tray->icon.endsWith("app_icon.png")) << app.tray->icon.toStdString();

  // One listener: a click on "Hide" hides the window once.
  ASSERT_TRUE(app.tray->click("Hide"));
  settle();
  EXPECT_EQ(app.windowManager->calls.count("hide"), 1);
  EXPECT_FALSE(app.windowManager->visible);
}

TEST_F(TrayMenuTest, TheMenuFollowsTheWindowAndTheTunnel) {
  const QString show = text("tray_show"), hide = text("tray_hide"), quit = text("tray_quit");
  // With the window hidden there is no "Hide" item; "Show" is offered in both states.
  app.windowManager->visible = false;
  refresh();
  EXPECT_EQ(labels(), QStringList({text("tray_status_disconnected") + " (off)", "-", show, "-", quit}));

  app.windowManager->visible = true;
  refresh();
  EXPECT_EQ(labels(), QStringList({text("tray_status_disconnected") + " (off)", "-", show, hide, "-", quit}));

  // Up but not yet confirmed counts as disconnected.
  connectTunnel(0);
  refresh();
  EXPECT_EQ(labels().value(0), text("tray_status_disconnected") + " (off)");

  connectTunnel();
  refresh();
  EXPECT_EQ(labels().value(0), connectedStatus("") + " (off)") << "no selection: an empty region";

  // The region name falls back in steps: the full code "jp_osa" has no entry, so its country part
  // "jp" gives "Japan"; "zz_nowhere" has neither and is shown as the bare code.
  struct Case {
    const char* name;
    QString region;
    QHash<QString, QString> serverNames;
    QString shown;
  } cases[] = {
      {"the server's name", "jp_tyo", {{"jp_tyo", "Japan · Tokyo"}}, "Japan · Tokyo"},
      {"the country's server name", "jp_osa", {{"jp", "Japan"}}, "Japan"},
      {"neither name nor translation", "zz_nowhere", {}, "zz_nowhere"},
  };
  // The inner map is replaced whole for the current language, so no case sees the names of the one
  // before. The tunnel stays confirmed from above throughout.
  for (const Case& test : cases) {
    // The names as a fetch of the server's region names leaves them.
    const_cast<QHash<QString, QHash<QString, QString>>&>(nodes->regionNames())[context()->localizer->language()] =
        test.serverNames;
    nodes->setSelection(NodeSelection{QStringLiteral("free"), test.region, namedNode("n", "free")});
    refresh();
    EXPECT_EQ(labels().value(0), connectedStatus(test.shown) + " (off)") << test.name;
  }
}

TEST_F(TrayMenuTest, TheDesktopsClicksShowHideAndPopUp) {
  setUpTrayMenu(std::make_shared<TrayWindowListener>());
  settle();
  app.windowManager->visible = false;
  app.tray->leftMouseDown();
  settle();
  EXPECT_TRUE(app.windowManager->visible);
  EXPECT_TRUE(app.windowManager->calls.contains("focus"));
  EXPECT_TRUE(labels().contains(text("tray_hide")));

  ASSERT_TRUE(app.tray->click(text("tray_hide")));
  settle();
  EXPECT_FALSE(app.windowManager->visible);
  EXPECT_FALSE(labels().contains(text("tray_hide")));

  // The window was hidden just before, so its staying hidden shows that neither event brings it
  // back.
  app.tray->rightMouseDown();
  app.tray->mouseUp();
  settle();
  EXPECT_EQ(app.tray->popUps, 1);
  EXPECT_FALSE(app.windowManager->visible) << "a button going up does nothing";
}

TEST_F(TrayMenuTest, QuittingWithTheTunnelUpTakesItDownFirst) {
  setUpTrayMenu(std::make_shared<TrayWindowListener>());
  // The state is set by hand, so the "off" found below can only come from quitting.
  connectTunnel();
  run(quitApp());
  EXPECT_TRUE(host.methods().contains("off"));
  EXPECT_FALSE(tunnel().tunneled());
  EXPECT_EQ(quits, 1);
}

TEST_F(TrayMenuTest, TheIconShowsAConfirmedConnection) {
  // Being up is not enough for the check mark: a count of 0 keeps the plain icon, and 1 changes
  // it. Only the end of the path is compared, so the folder does not matter.
  connectTunnel(0);
  run(updateTrayIcon());
  EXPECT_TRUE(app.tray->icon.endsWith("app_icon.png")) << app.tray->icon.toStdString();
  connectTunnel();
  run(updateTrayIcon());
  EXPECT_TRUE(app.tray->icon.endsWith("app_icon_check.png")) << app.tray->icon.toStdString();
}

TEST_F(TrayMenuTest, TheWindowTitleIsTheAppsNameAndAFailureIsIgnored) {
  updateWindowTitle(*context()->localizer);
  settle();
  EXPECT_EQ(app.windowManager->title, appDisplayName(*context()->localizer));
  app.windowManager->failTitle = true;
  // Cleared first, because the earlier update left the right title there; a title that is still
  // empty shows that the failed call wrote nothing.
  app.windowManager->title.clear();
  updateWindowTitle(*context()->localizer);
  settle();
  EXPECT_TRUE(app.windowManager->title.isEmpty());
}

}  // namespace
