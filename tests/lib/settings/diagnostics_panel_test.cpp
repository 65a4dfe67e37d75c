// The administrators' diagnostics panel against the service's stand-in: the
// facts and lists it shows, the switch of host and alias with its refusals and
// its rediscovery, the host and mirror-page tests, and that nobody but an
// administrator reaches it.
#include "lib/settings/diagnostics_panel.h"

#include <gtest/gtest.h>

#include <QJsonDocument>

#include "lib/core/app_values.h"
#include "lib/core/secure_storage.h"
#include "lib/server/host_discovery.h"
#include "lib/settings/about_screen.h"
#include "tests/lib/app/init_fixture.h"
#include "tests/support/dialog_texts.h"

using namespace morvaleq;
using namespace morvaleq::testing;
using namespace morvaleq::standin;

namespace {

// Runs the panel against the scripted hosts on a virtual clock, with an administrator signed in
// and host 0 current. A test types into the panel's fields, spawns one of its tasks without
// waiting for it, and pumps with settleUntil until a dialog or the busy flag tells that the work
// is over. It then compares four places that a switch touches: the panel's own rows and fields,
// the discovery's current host, the stored preferences and the account name of the secure storage.
// The alias and the clipboard parameters are shared by the whole process, so TearDown puts them
// back.
class DiagnosticsPanelTest : public InitStagesFixture {
 protected:
  // The panel is built last, when the router stands at "/" and host 0 is current; the first test
  // expects exactly that host and the default alias in the untouched fields.
  void SetUp() override {
    InitStagesFixture::SetUp();
    vpn.likeTheRealHost();
    setPreference("privacyPolicyAgreed", true);
    user->admin = true;
    attachRoot();
    AppRouter::completeInit();
    router().go("/");
    useHost(0);
    panel = std::make_unique<DiagnosticsPanel>(&context());
  }
  // The panel was given a pointer to the context, so it goes before the base fixture takes the
  // context down.
  void TearDown() override {
    panel.reset();
    setAppAlias(QString::fromLatin1(kDefaultAlias));
    appValues().clipboardParams.clear();
    InitStagesFixture::TearDown();
  }
  // The buttons' busy animations run on real time, and the panel is busy until they are back.
  bool settleUntil(const std::function<bool()>& done, int maxAdvances = 400) {
    return settleOnVirtualTime(*clock, done, maxAdvances, 100, [this] {
      return awaitingStandIn() || panel->switchButtonController()->running() ||
             panel->mirrorButtonController()->running();
    });
  }
  QString text(const QString& key) { return context().localizer->translate(key); }
  // Empty when no dialog is open, which is why the waits below can use a non-empty title as the
  // sign that a dialog has appeared.
  QString topTitle() {
    OpenDialog* dialog = dialogs().topDialog();
    return dialog ? dialog->model().value("title").toString() : QString();
  }
  QStringList listTitles() {
    QStringList titles;
    for (const QVariant& list : panel->hostLists()) titles << list.toMap().value("title").toString();
    return titles;
  }
  // A host without a row gives an empty map, whose "status" equals neither 1 nor -1, so a wait on
  // it simply goes on until the row appears.
  QVariantMap resultOf(const QString& host) {
    for (const QVariant& row : panel->hostResults())
      if (row.toMap().value("host") == host) return row.toMap();
    return {};
  }
  // The count is a running total over the three hosts, so a test compares it with the total taken
  // before its action.
  int hostTests() {
    int count = 0;
    for (int i = 0; i < 3; ++i) count += int(standIn.host(i).requests("/light/link").size());
    return count;
  }

  std::unique_ptr<DiagnosticsPanel> panel;
};

TEST_F(DiagnosticsPanelTest, ShowsTheFactsAndListsWithTheirFallbacks) {
  const QStringList facts = panel->factRows();
  ASSERT_EQ(facts.size(), 6);
  EXPECT_EQ(facts[0], "Core ==> N/A") << "before the version lookup";
  EXPECT_EQ(facts[3], "Channel ==> morvaleq");
  EXPECT_EQ(panel->clipboardRows(), QStringList{"-- No Data --"});
  // Put straight into the shared values, with no call to the panel between: clipboardRows() reads
  // them afresh.
  appValues().clipboardParams.insert("ref", "spring");
  EXPECT_EQ(panel->clipboardRows(), QStringList{"ref ==> spring"});
  EXPECT_EQ(listTitles(),
            (QStringList{"Domain List", "Needle List", "Default Domain List", "Default Needle List"}))
      << "no channel list in this build";
  EXPECT_EQ(panel->backendUrlField(), hostUrl(0));
  EXPECT_EQ(panel->appAliasField(), "morvaleq");

  // The core answers nothing: the row keeps "N/A".
  panel->onShown();
  // Lets the version lookup started by onShown() come to its end; read before that, the row would
  // only show its value from before the lookup.
  VirtualClock::drainEvents();
  EXPECT_EQ(panel->factRows()[0], "Core ==> N/A");
  EXPECT_TRUE(panel->refreshRunning());

  // Nothing of the signed-in account shows.
  signIn(QStringLiteral("tok-secret-5"));
  // Everything the panel shows is joined into one text, the nested lists as JSON, so the token
  // would be found at whatever depth it appeared.
  const QString shown = (panel->factRows() + panel->clipboardRows() + panel->deviceInfoRows()).join('\n') +
                        QJsonDocument::fromVariant(panel->hostLists() + panel->hostResults()).toJson();
  EXPECT_FALSE(shown.contains("tok-secret-5"));
}

TEST_F(DiagnosticsPanelTest, HostTestsShowTheirResultsAndTheRefreshStopsWhenNoneRuns) {
  // The two hosts are set up to end apart: host 2 refuses the connection at once, while host 1
  // holds its answer back long enough for its row to be seen in the running state.
  standIn.host(1).script("/light/link", replyDelay(2000));
  standIn.host(2).closePort();
  panel->onShown();
  panel->retestHost(hostUrl(1));
  panel->retestHost(hostUrl(2));
  ASSERT_TRUE(pumpUntil([&] { return resultOf(hostUrl(2)).value("status") == -1; }));
  // Status 0 is a test still running, 1 a success and -1 a failure. A running row already has its
  // start time, but its duration stays empty until the answer comes.
  EXPECT_EQ(resultOf(hostUrl(1)).value("status"), 0);
  EXPECT_EQ(resultOf(hostUrl(1)).value("duration"), "");
  EXPECT_FALSE(resultOf(hostUrl(1)).value("start").toString().isEmpty());
  EXPECT_EQ(topTitle(), hostUrl(2)) << "the failure shows under the host";

  ASSERT_TRUE(settleUntil([&] { return resultOf(hostUrl(1)).value("status") == 1; }));
  EXPECT_TRUE(resultOf(hostUrl(1)).value("duration").toString().endsWith("ms"));
  // The refresh does not stop with the last answer but at its next period, when it finds no test
  // running.
  clock->advance(DiagnosticsPanel::kRefreshPeriodMs);
  VirtualClock::drainEvents();
  EXPECT_FALSE(panel->refreshRunning());
}

TEST_F(DiagnosticsPanelTest, ATypedHostWithMarkBecomesCurrentAndTheAliasSwitchesTheStore) {
  signIn(QStringLiteral("tok-admin"));
  // The blanks around the address must be trimmed: the current host and the stored one are
  // compared below with the bare URL.
  panel->setBackendUrlField(QStringLiteral("  ") + hostUrl(2) + QStringLiteral(" "));
  panel->setAppAliasField(QStringLiteral("partner"));
  // Puts a page above the root, so that the path "/" at the end shows that the switch reset the
  // page stack.
  router().pushNamed("about");
  spawn(panel->retestHostsFromPanel());
  ASSERT_TRUE(settleUntil([&] { return topTitle() == text("brain_change_success_title"); }));
  EXPECT_EQ(discovery().currentHost(), hostUrl(2));
  EXPECT_TRUE(discovery().hostsReady());
  EXPECT_EQ(storedPreferences().value("host"), hostUrl(2));
  EXPECT_EQ(appAlias(), "partner");
  EXPECT_EQ(storedPreferences().value("app"), "partner");
  // The secure storage takes its account name from the alias, "partner" giving
  // "partner_app_config_service", so the storage registered after the switch must be one made for
  // the new alias.
  EXPECT_EQ(serviceLocator().get<SecureStorage>()->options().accountName, "partner_app_config_service");
  // Exactly one fetch, with the token from before the switch: the reload happens once and keeps
  // the account signed in.
  EXPECT_EQ(orders->fetches, (QList<std::optional<QString>>{QStringLiteral("tok-admin")}));
  EXPECT_EQ(router().currentPath(), "/");
}

// The rows keep the order the facts came in, from one rebuild to the next:
// the hosts in the order they were first tested (a later test of a host keeps
// its place), the attribution in the order it was pasted.
TEST_F(DiagnosticsPanelTest, ResultsAndClipboardRowsKeepTheirOrder) {
  QStringList tested;
  // Twelve ports, because sorting by text would then show: ":10" would come before ":2", while the
  // order of testing keeps 2 before 10.
  for (int port = 1; port <= 12; ++port) tested << QStringLiteral("https://127.0.0.1:%1").arg(port);
  for (const QString& host : tested) panel->retestHost(host);
  // A second test of the first host must reuse its row; a row appended for it would make thirteen,
  // and one moved to the end would change the order.
  panel->retestHost(tested.first());
  const auto shownHosts = [&] {
    QStringList hosts;
    for (const QVariant& row : panel->hostResults()) hosts << row.toMap().value("host").toString();
    return hosts;
  };
  EXPECT_EQ(shownHosts(), tested);
  ASSERT_TRUE(pumpUntil([&] { return resultOf(tested.last()).value("status") == -1; }));
  EXPECT_EQ(shownHosts(), tested) << "answers change no place";
  dialogs().closeAll();

  appValues().clipboardParams = {{"u", "10001"}, {"source", "flyer"}, {"channel", "spring"}};
  // Overwriting "u" changes its value and not its place. Sorted keys would give channel, source, u
  // instead.
  appValues().clipboardParams.insert("u", "10002");
  EXPECT_EQ(panel->clipboardRows(), (QStringList{"u ==> 10002", "source ==> flyer", "channel ==> spring"}));
}

// The configuration refresh of the switch fails: the alias typed is taken
// back, and nothing of the reload happens.
TEST_F(DiagnosticsPanelTest, ASwitchWhoseConfigurationFailsBringsTheOldAliasBack) {
  // Each host gets the failing answer, so the refresh fails whichever of them it asks. The host
  // tests are left alone, so host 1 still passes its own.
  for (int i = 0; i < 3; ++i)
    standIn.host(i).script("/light/dispatch/v2?cmd=const",
                           replyJson({{"status", "fail"}, {"reason", "broken"}}));
  router().pushNamed("about");
  const QString aboutPath = router().currentPath();
  panel->setBackendUrlField(hostUrl(1));
  panel->setAppAliasField(QStringLiteral("partner"));
  spawn(panel->retestHostsFromPanel());
  // The title alone is not enough to wait for: the dialog could be up while the panel is still
  // working, and the alias is read right after.
  ASSERT_TRUE(settleUntil([&] { return !topTitle().isEmpty() && !panel->panelBusy(); }));
  EXPECT_EQ(topTitle(), text("brain_change_failed_title"));
  EXPECT_EQ(dialogMessageTexts(dialogs().topDialog()), QStringList{text("brain_app_invalid")});
  EXPECT_EQ(dialogs().dialogs().size(), 1) << "no success dialog";
  EXPECT_EQ(appAlias(), "morvaleq");
  EXPECT_FALSE(storedPreferences().contains("app"));
  EXPECT_EQ(serviceLocator().get<SecureStorage>()->options().accountName, "morvaleq_app_config_service");
  EXPECT_EQ(router().currentPath(), aboutPath) << "the page stack stays";
  EXPECT_EQ(discovery().currentHost(), hostUrl(1)) << "the host that answered stays current";
}

// A rediscovery in which no host answers: every failed test's message, in a
// list under the failure title.
TEST_F(DiagnosticsPanelTest, ARediscoveryThatFindsNoHostListsItsFailures) {
  // The hosts are reachable and answer "ok", but without the mark that a host test looks for, so
  // each test ends as a failure.
  for (int i = 0; i < 3; ++i) standIn.host(i).script("/light/link", replyJson({{"status", "ok"}}));
  panel->setBackendUrlField(QString());
  spawn(panel->retestHostsFromPanel());
  ASSERT_TRUE(settleUntil([&] { return !topTitle().isEmpty() && !panel->panelBusy(); }));
  OpenDialog* failure = dialogs().topDialog();
  EXPECT_EQ(topTitle(), text("brain_change_failed_title"));
  // Only the tests' messages: the dialog has none of its own.
  const QStringList listed = dialogMessageTexts(failure);
  // Checked first, because the loop below would pass on an empty list.
  EXPECT_FALSE(listed.isEmpty());
  for (const QString& message : listed) EXPECT_EQ(message, text("error_9500"));
  EXPECT_FALSE(discovery().hostsReady());
  EXPECT_EQ(panel->backendUrlField(), QString()) << "no host found to write in";
  EXPECT_EQ(appAlias(), "morvaleq");
}

TEST_F(DiagnosticsPanelTest, RefusalsChangeNothing) {
  struct Case {
    const char* name;
    QString backend;
    QString alias;
    const char* title;
  };
  standIn.host(1).script("/light/link", replyJson({{"status", "ok"}}));
  // The first case names a host that would be refused too, yet expects the alias title and no
  // request: the alias is checked before any host is tested. The other two have a valid alias and
  // end at the host, one answering without the mark and one with nothing listening.
  for (const Case& c :
       {Case{"alias_with_a_number_sign", hostUrl(1), "part#ner", "brain_app_invalid"},
        Case{"host_without_mark", hostUrl(1), "partner", "brain_change_failed_title"},
        Case{"refused_host", "https://127.0.0.1:1", "partner", "brain_change_failed_title"}}) {
    SCOPED_TRACE(c.name);
    const int testsBefore = hostTests();
    panel->setBackendUrlField(c.backend);
    panel->setAppAliasField(c.alias);
    spawn(panel->retestHostsFromPanel());
    ASSERT_TRUE(settleUntil([&] { return !panel->panelBusy(); }));
    VirtualClock::drainEvents();
    EXPECT_EQ(topTitle(), c.title[0] ? text(c.title) : QString());
    // Checked after each case and not once at the end, so a change that slips through is reported
    // under the case that made it.
    EXPECT_EQ(discovery().currentHost(), hostUrl(0));
    EXPECT_EQ(appAlias(), "morvaleq");
    if (QString(c.name).startsWith("alias")) {
      EXPECT_EQ(hostTests(), testsBefore) << "nothing was tested";
    }
    // Without this the next case could read the title of this one.
    dialogs().closeAll();
  }
}

TEST_F(DiagnosticsPanelTest, AnEmptyHostFieldSearchesTheHostsAndAnEmptyAliasIsTheDefault) {
  // An old host and alias are stored beforehand, so that their absence at the end shows a removal
  // and not merely that nothing was written.
  setPreference("host", hostUrl(0));
  setPreference("app", QStringLiteral("old"));
  setAppAlias(QStringLiteral("old"));
  panel->setBackendUrlField(QString());
  // Blanks only count as empty after trimming, which selects the default alias.
  panel->setAppAliasField(QStringLiteral("  "));
  spawn(panel->retestHostsFromPanel());
  ASSERT_TRUE(settleUntil([&] { return topTitle() == text("brain_change_success_title"); }));
  EXPECT_FALSE(panel->backendUrlField().isEmpty());
  EXPECT_EQ(panel->backendUrlField(), discovery().currentHost());
  // A host found by searching is written into the field but not into the preferences, unlike a
  // typed one, which is stored. In the same way the default alias is kept by having no "app"
  // entry.
  EXPECT_FALSE(storedPreferences().contains("host"));
  EXPECT_EQ(panel->appAliasField(), "morvaleq");
  EXPECT_EQ(appAlias(), "morvaleq");
  EXPECT_FALSE(storedPreferences().contains("app"));
  EXPECT_EQ(serviceLocator().get<SecureStorage>()->options().accountName, "morvaleq_app_config_service");
}

TEST_F(DiagnosticsPanelTest, AMirrorPageTestListsItsHostsAndAnEmptyAddressIsRefused) {
  spawn(panel->testMirrorPageUrl());
  ASSERT_TRUE(settleUntil([&] { return !topTitle().isEmpty(); }));
  EXPECT_EQ(topTitle(), "Needle Test Failed");
  dialogs().closeAll();

  const QString page = standIn.mirrorPageUrls(2).value(0);
  ASSERT_FALSE(page.isEmpty());
  spawn(panel->testMirrorPageUrl(page));
  // Read straight after the spawn, before any event is pumped, so this is the state the task sets
  // before it waits for the page. The address may stand in more than one list; one row marked as
  // testing is enough.
  bool rowTesting = false;
  for (const QVariant& list : panel->hostLists())
    for (const QVariant& row : list.toMap().value("rows").toList())
      if (row.toMap().value("url") == page) rowTesting |= row.toMap().value("testing").toBool();
  EXPECT_TRUE(rowTesting) << "the page's row shows the indicator";
  ASSERT_TRUE(pumpUntil([&] { return dialogs().topDialog() != nullptr; }));
  const QVariantList body = dialogs().topDialog()->model().value("customBody").toList();
  // With three hosts on the page, for instance, the body has five entries.
  EXPECT_EQ(body.size(), 2 + standIn.hostCount()) << "icon, address, one row per host";
}

TEST_F(DiagnosticsPanelTest, OnlyAnAdministratorGetsThePanel) {
  // The about screen gets its panel through this registered builder. It outlives the test, so it
  // is taken out again at the end.
  setDiagnosticsPanelBuilder(buildDiagnosticsPanel);
  for (const bool admin : {false, true}) {
    user->admin = admin;
    AboutScreen about(&context(), std::nullopt);
    EXPECT_EQ(about.diagnosticsState() != nullptr, admin);
    // Called directly as well, to show that the builder itself refuses and that the rule does not
    // rest on the about screen alone.
    EXPECT_EQ(buildDiagnosticsPanel(&context()).state != nullptr, admin);
  }
  setDiagnosticsPanelBuilder(nullptr);
}

}  // namespace
