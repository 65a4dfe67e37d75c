// The about page and the update check: the version table, the download
// link, the interactive and the silent check with their dialogs, a forced
// update that comes back, and one check at a time.
#include <gtest/gtest.h>

#include <QFile>
#include <QTemporaryDir>
#include <algorithm>
#include <functional>

#include "lib/core/app_config.h"
#include "lib/core/app_values.h"
#include "lib/menus/menu_rules.h"
#include "lib/server/host_discovery.h"
#include "lib/settings/about_screen.h"
#include "lib/settings/diagnostics_panel.h"
#include "lib/settings/update_check.h"
#include "lib/ui/dialog_service.h"
#include "platform/core/deployment_settings.h"
#include "stand-ins/service/service_stand_in.h"
#include "tests/lib/menus/page_view_fixture.h"

using namespace morvaleq;
using namespace morvaleq::testing;

namespace {

// Tests the update check from its parts up to the page: first the comparison of versions and the
// building of the download link, then the dialogs of a check and the diagnostics panel inside the
// about page. The page tests announce a version in appConfig().updateInfo, which is weighed
// against appValues().appVersion, and follow the check through the dialog on top. The isUpdating
// flag in that same object marks a check as running and stays set until its dialog is answered.
// Because a check waits for its dialog, tests start it without awaiting it and settle the app
// between steps.
TEST(UpdateVersions, AreComparedAsThreeNumbers) {
  struct Case {
    const char* a;
    const char* b;
    bool newer;
  };
  // Parts compare as numbers, so 1.10.0 is above 1.9.9. A missing or unreadable part counts as 0,
  // which makes "1.2", "1.2.x" and "1.2.0" equal; a fourth part is ignored and outer spaces do no
  // harm.
  for (const Case& c :
       {Case{"1.10.0", "1.9.9", true}, Case{"2.0", "1.99.99", true}, Case{"1.2", "1.2.0", false},
        Case{"1.2.3", "1.2.3", false}, Case{"1.2.x", "1.2.0", false}, Case{"1.3.0", "1.2.9.9", true},
        Case{" 1.3 ", "1.2", true}, Case{"0", "0.0.1", false}})
    EXPECT_EQ(isVersionNewer(c.a, c.b), c.newer) << c.a << " vs " << c.b;
  EXPECT_EQ(parseVersion("3.x.7.1"), (QVariantMap{{"major", 3}, {"minor", 0}, {"revision", 7}}));
}

TEST(UpdateLinks, NameTheLanguagesManifestAndTheVersion) {
  // The language goes into the file name before ".json", and "en" adds nothing. A link without
  // such a name, as the third one, stays without a language, and its version is joined with "&"
  // because a query is already there.
  EXPECT_EQ(updateLink("https://dl.example/app/manifest.json", "zh_hans", "2.1.0"),
            "https://dl.example/app/manifest_zh_hans.json?v=2.1.0");
  EXPECT_EQ(updateLink("https://dl.example/app/manifest.json", "en", "2.1.0"),
            "https://dl.example/app/manifest.json?v=2.1.0");
  EXPECT_EQ(updateLink("https://dl.example/get?os=mac", "zh_hans", "2.1"),
            "https://dl.example/get?os=mac&v=2.1");
  EXPECT_EQ(updateLink("", "en", "2.1"), "?v=2.1");
}

class AboutViewTest : public PageViewTest {
 protected:
  AboutViewTest() {
    registerAboutScreen();
    appValues().appVersion = QStringLiteral("1.6.0");
  }
  // These are settings of the whole process, so they are undone after each test. The builder
  // matters most: one test installs a lambda that refers to its own local variables, which must
  // not be called once that test is over.
  ~AboutViewTest() override {
    appValues().appVersion.reset();
    setDiagnosticsPanelBuilder(nullptr);
  }

  // Writes single fields into the existing object, so isUpdating survives, and so does a
  // force_version set by an earlier call when none is given now.
  void announce(const char* version, const char* forceVersion = nullptr) {
    ordered_json& info = appConfig().updateInfo;
    info["version"] = version;
    info["message"] = "Faster connects";
    info["url"] = "https://dl.example/app/manifest.json";
    if (forceVersion) info["force_version"] = forceVersion;
  }
  bool updating() { return jsonIsTrue(jsonAt(appConfig().updateInfo, "isUpdating")); }
  OpenDialog* topDialog() { return context().dialogs->topDialog(); }
  // Empty when no dialog is open, so a wait can poll it from the start.
  QString topTitle() { return topDialog() ? topDialog()->model().value("title").toString() : QString(); }
  // Scrolls the page as a person would: the item a little below the top of
  // the view, or the page's end when it is near that.
  void scrollIntoView(const QString& name) {
    constexpr qreal kAbove = 60;
    QQuickItem* item = find(name);
    ASSERT_NE(item, nullptr) << name.toStdString();
    for (QQuickItem* view = item->parentItem(); view; view = view->parentItem()) {
      if (!view->inherits("QQuickFlickable")) continue;
      // The rectangle is relative to the visible area, so the current contentY is added to get a
      // position in the content. With contentY 100 and the item 300 below the view's top, the
      // wanted contentY is 100 + 300 - 60 = 340.
      const QRectF inView = item->mapRectToItem(view, item->boundingRect());
      const qreal top = view->property("originY").toReal();
      const qreal end = top + view->property("contentHeight").toReal() - view->height();
      const qreal wanted = view->property("contentY").toReal() + inView.top() - kAbove;
      // Content shorter than the view puts end above top; the inner max keeps the bounds in order,
      // which std::clamp requires.
      view->setProperty("contentY", std::clamp(wanted, top, std::max(top, end)));
      settle();
      return;
    }
  }
  // The about page of an administrator with the real panel; the panel's state.
  DiagnosticsPanel* openAdministratorsPanel() {
    // The builder and the administrator flag have to be set before the page opens, because the
    // page decides then whether to build a panel. The result is null when no panel was found, so
    // callers assert on it first.
    setDiagnosticsPanelBuilder(buildDiagnosticsPanel);
    users->admin = true;
    startRootView();
    open("about");
    QQuickItem* panel = find("diagnosticsPanel");
    return panel ? qobject_cast<DiagnosticsPanel*>(panel->property("panelState").value<QObject*>()) : nullptr;
  }
  // Spawned and not awaited: the check stays suspended while its dialog is open, and the test has
  // to go on to answer that dialog.
  void check(bool interactive) {
    spawn(checkForUpdate({.interactive = interactive, .refreshFirst = false, .fromStart = false}));
    settle();
  }
};

TEST_F(AboutViewTest, ThePageAndItsInteractiveCheck) {
  announce("1.7.0");
  startRootView();
  open("about");
  ASSERT_NE(find("aboutScreen"), nullptr);
  EXPECT_EQ(find("aboutVersion")->property("text"),
            localizer().translate("version_current", {.args = {{"version", "1.6.0"}}}));
  EXPECT_NE(find("aboutUpdateButton"), nullptr);
  // The logo loads on its own time, so the screenshot waits until it is ready.
  ASSERT_TRUE(pumpUntil([&] {
    QQuickItem* logo = find("aboutLogo");
    return logo && logo->property("status").toInt() == 1;  // Image.Ready
  }));
  screenshot("about_page");

  click("aboutUpdateButton");
  // A progress dialog comes first, so the wait is for the title of the update dialog and not for
  // just any dialog.
  ASSERT_TRUE(pumpUntil([&] { return topTitle() == localizer().translate("update_title"); }));
  EXPECT_TRUE(app.analytics->eventNames().contains("check_update"));
  EXPECT_EQ(context().dialogs->dialogs().size(), 1) << "the progress dialog is closed";
  EXPECT_TRUE(topDialog()
                  ->model()
                  .value("messages")
                  .toList()
                  .value(0)
                  .toMap()
                  .value("text")
                  .toString()
                  .contains("Faster connects"));
  screenshot("about_update_dialog");

  // A second check while the dialog waits does nothing.
  check(true);
  EXPECT_EQ(context().dialogs->dialogs().size(), 1);
  EXPECT_TRUE(updating());

  // Closing with true accepts the update: the link is launched with the announced version, 1.7.0,
  // and not the running 1.6.0.
  topDialog()->close(true);
  settle();
  EXPECT_FALSE(updating());
  ASSERT_EQ(app.urlLauncher->launched.size(), 1);
  EXPECT_EQ(app.urlLauncher->launched[0].toString(), "https://dl.example/app/manifest.json?v=1.7.0");
  EXPECT_TRUE(app.analytics->eventNames().contains("in_app_update"));
  EXPECT_EQ(topDialog(), nullptr) << "not forced: no second round";
}

// The route table always sends a logo on its way; a page built without one
// shows none, and a wait for one would stay suspended (a leak under the
// sanitizers).
TEST_F(AboutViewTest, APageBuiltWithoutALogoShowsNoneAndWaitsForNone) {
  const ScreenBuilder* build = registeredScreen("about");
  ASSERT_NE(build, nullptr);
  RouteArguments arguments;
  arguments.routeName = QStringLiteral("about");
  // Calling the registered builder directly goes round the route table, so the arguments hold
  // nothing but the route's name.
  const ScreenPage page = (*build)(arguments);
  ASSERT_NE(page.state, nullptr);
  settle();
  EXPECT_EQ(page.state->property("logo").toString(), QString());
}

TEST_F(AboutViewTest, NoNewerVersionAndTheSilentCheck) {
  // The announced version equals the running one, so nothing is newer. An interactive check still
  // answers with a dialog, and counts as running until that is closed.
  announce("1.6.0");
  startRootView();
  check(true);
  EXPECT_EQ(topTitle(), localizer().translate("no_update_title"));
  EXPECT_TRUE(updating());
  topDialog()->close();
  settle();
  EXPECT_FALSE(updating());

  // Silent: no progress and no no-update answer, but the update dialog 300 ms on.
  check(false);
  EXPECT_EQ(topDialog(), nullptr);
  EXPECT_FALSE(updating());
  announce("1.6.1");
  check(false);
  EXPECT_EQ(topDialog(), nullptr);
  // Time is virtual, so the delayed dialog cannot appear before the clock is moved on by hand.
  clock->advance(300);
  settle();
  EXPECT_EQ(topTitle(), localizer().translate("update_title"));
}

TEST_F(AboutViewTest, AForcedUpdateComesBackAfterEveryClose) {
  // The running 1.6.0 is below the forced 1.7.0, which makes this update compulsory; 2.0.0 is
  // merely the version on offer.
  announce("2.0.0", "1.7.0");
  startRootView();
  check(true);
  ASSERT_NE(topDialog(), nullptr);
  EXPECT_FALSE(topDialog()->barrierDismissible());
  topDialog()->tapOutside();
  topDialog()->back();
  EXPECT_EQ(context().dialogs->dialogs().size(), 1) << "neither a tap outside nor the back action closes it";
  topDialog()->close();
  settle();
  ASSERT_NE(topDialog(), nullptr) << "shown again";
  EXPECT_EQ(topTitle(), localizer().translate("update_title"));

  // Once the running version is no longer below the forced one, it stops.
  appValues().appVersion = QStringLiteral("1.7.0");
  topDialog()->close();
  settle();
  EXPECT_EQ(topTitle(), localizer().translate("update_title"))
      << "2.0.0 is still newer, but no longer forced";
  topDialog()->close();
  settle();
  EXPECT_EQ(topDialog(), nullptr);
}

TEST_F(AboutViewTest, ReviewModeHidesTheUpdateButton) {
  appConfig().reviewMode = true;
  startRootView();
  open("about");
  ASSERT_NE(find("aboutScreen"), nullptr);
  EXPECT_EQ(find("aboutUpdateButton"), nullptr);
  EXPECT_EQ(find("aboutDiagnostics")->property("active"), false);
}

TEST_F(AboutViewTest, OnlyAnAdministratorGetsTheDiagnosticsPanel) {
  QTemporaryDir folder;
  // A minimal panel that declares panelState, the property through which the page hands the
  // builder's state object to the item.
  const QString qml = folder.filePath("Panel.qml");
  QFile file(qml);
  ASSERT_TRUE(file.open(QIODevice::WriteOnly));
  file.write(
      "import QtQuick\nItem { objectName: \"testPanel\"; property QtObject panelState; height: 40 }\n");
  file.close();
  int built = 0;
  QObject* state = nullptr;
  setDiagnosticsPanelBuilder([&](ScreenContext*) {
    ++built;
    auto panelState = std::make_unique<QObject>();
    // The address is noted before ownership moves into the returned view, to compare it later with
    // what the item received.
    state = panelState.get();
    return DiagnosticsPanelView{QUrl::fromLocalFile(qml), std::move(panelState)};
  });

  startRootView();
  open("about");
  EXPECT_EQ(built, 0);
  EXPECT_EQ(find("testPanel"), nullptr);
  // The page is left and opened anew, since the user's rights count when it is built.
  router().pop();

  users->admin = true;
  open("about");
  EXPECT_EQ(built, 1);
  QQuickItem* panel = find("testPanel");
  ASSERT_NE(panel, nullptr);
  EXPECT_EQ(panel->property("panelState").value<QObject*>(), state);
}

TEST_F(AboutViewTest, TheAdministratorsPanelShowsItsFactsFieldsAndAFailedHostTest) {
  DiagnosticsPanel* state = openAdministratorsPanel();
  ASSERT_NE(state, nullptr);
  EXPECT_EQ(find("factRow")->property("text"), "Core ==> N/A");
  EXPECT_EQ(find("appAliasField")->property("text"), "morvaleq");

  // A host that refuses: its result row and the failure under the host's name.
  const QString refused = QStringLiteral("https://127.0.0.1:1");
  // This goes to a real local port where no server is expected, so the test waits for the failure
  // dialog, titled with the host's address.
  state->retestHost(refused);
  ASSERT_TRUE(pumpUntil([&] { return topTitle() == refused; }));
  ASSERT_NE(find("hostResultRow"), nullptr);
  topDialog()->close();
  settle();
  scrollIntoView("diagnosticsPanel");
  screenshot("diagnostics_panel");
  scrollIntoView("backendUrlField");
  screenshot("diagnostics_panel_switch");
  scrollIntoView("hostResultRow");
  screenshot("diagnostics_panel_results");
  scrollIntoView("mirrorUrlField");
  screenshot("diagnostics_panel_mirror");
  HostDiscovery::instance().reset();
}

// The copy snack bar stands in the window wherever the panel is scrolled, and
// the host rows of the mirror-page dialog, drawn once, follow their host's test.
TEST_F(AboutViewTest, TheCopySnackStaysInTheWindowAndTheMirrorDialogsRowsShowTheirTests) {
  standin::ServiceStandIn standIn;
  ASSERT_TRUE(standIn.start({0, 0, 0})) << standIn.errorString().toStdString();
  standIn.overrideDeploymentSettings();
  DiagnosticsPanel* state = openAdministratorsPanel();
  ASSERT_NE(state, nullptr);

  state->copyHostToClipboard(standIn.host(0).baseUrl());
  settle();
  // Searched from the window's root and measured in scene coordinates, because the bar must be
  // visible in the window and not just somewhere in the scrolled page.
  QQuickItem* snack = findItem(app.window().contentItem(), "diagnosticsSnack");
  ASSERT_NE(snack, nullptr);
  const QRectF window(0, 0, app.window().width(), app.window().height());
  EXPECT_TRUE(window.contains(snack->mapRectToScene(snack->boundingRect())))
      << "drawn at " << snack->mapRectToScene(snack->boundingRect()).top() << " in a window "
      << window.height() << " high";
  screenshot("diagnostics_panel_copied");
  clock->advance(DiagnosticsPanel::kSnackMs);
  settle();
  EXPECT_EQ(findItem(app.window().contentItem(), "diagnosticsSnack"), nullptr) << "gone after 4 seconds";

  const QString host = standIn.host(1).baseUrl();
  // The host never answers its test, which keeps the row in its testing state long enough to be
  // looked at.
  standIn.host(1).script("/light/link", standin::replyHang());
  spawn(state->testMirrorPageUrl(standIn.mirrorPageUrls(2).value(0)));
  ASSERT_TRUE(pumpUntil([&] { return topDialog() != nullptr; }));
  settle();
  QQuickItem* layer = find("dialogLayer");
  ASSERT_NE(layer, nullptr);
  // The rows share one object name, so the search also compares the url. It is a std::function
  // because a lambda held in auto could not call itself by name.
  std::function<QQuickItem*(QQuickItem*)> rowOf = [&](QQuickItem* item) -> QQuickItem* {
    if (item->objectName() == QLatin1String("diagnosticsHostRow") && item->property("url") == host)
      return item;
    for (QQuickItem* child : item->childItems())
      if (QQuickItem* found = rowOf(child)) return found;
    return nullptr;
  };
  QQuickItem* row = rowOf(layer);
  ASSERT_NE(row, nullptr) << "the dialog lists the page's hosts";
  EXPECT_EQ(findItem(row, "hostRowProgress"), nullptr);
  click(findItem(row, "hostRowTest"));
  // Once the request hangs at the host, the test is surely under way. The row found earlier is
  // used again below, as it must change in place.
  ASSERT_TRUE(pumpUntil([&] { return standIn.host(1).hangingRequests() == 1; }));
  settle();
  EXPECT_NE(findItem(row, "hostRowProgress"), nullptr) << "the amber indicator while the host is tested";
  EXPECT_EQ(findItem(row, "hostRowTest"), nullptr);
  screenshot("diagnostics_mirror_dialog_testing");
  context().dialogs->closeAll();
  settle();
  // The host test went through the process-wide HostDiscovery, which is reset so that nothing of
  // it reaches later tests.
  HostDiscovery::instance().reset();
  DeploymentSettings::instance().clearOverrides();
}

}  // namespace
