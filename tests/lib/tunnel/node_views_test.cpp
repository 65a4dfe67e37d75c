// The node tree, the selected-node card and the nodes screen over a node
// service with lists of the test's own: the region order and grouping, the
// labels, what a tap tests, the tabs and their labels, the country button and
// dialog, and the card's badges, auto-selection and route.
#include <gtest/gtest.h>

#include "lib/core/app_config.h"
#include "lib/server/host_discovery.h"
#include "lib/tunnel/node_tree.h"
#include "lib/tunnel/nodes_screen.h"
#include "lib/tunnel/selected_node_card.h"
#include "tests/lib/home/home_fixture.h"

using namespace morvaleq;
using namespace morvaleq::testing;

namespace {

// The id doubles as the name and, with a suffix, as the host, so a row's label is the id and the
// expected strings below can be written with ids alone.
ordered_json nodeJson(const std::string& id, const std::string& region, bool disabled = false) {
  return ordered_json{{"id", id},         {"name", id},        {"host", id + ".example"}, {"ip", "10.0.0.1"},
                      {"port", "443"},    {"region", region},  {"disable", disabled}};
}

class NodeViewsTest : public HomeTest {
 protected:
  // The fakes go in before a test builds a tree, screen or card, so a tap or an automatic
  // selection ends up in the recorded runs and not in real probes. Hosts are declared ready for
  // the same reason: no test here waits for discovery.
  NodeViewsTest() {
    setRegionTests(tests);
    HostDiscovery::instance().setHostsReady(true);
    context()->orderService = orders;
  }
  // Both the region tests and the host discovery are reached through globals that outlive the
  // fixture, so they are put back here; otherwise the next test in the process would start with
  // this one's fake and ready state.
  ~NodeViewsTest() override {
    HostDiscovery::instance().reset();
    setRegionTests(nullptr);
  }

  // Rebuilding and notifying are two steps. Views that already exist follow the new lists through
  // the notification, as the tabs test relies on when it calls this a second time with a screen
  // open.
  void lists(const ordered_json& json) {
    nodes->rebuildNodeLists(json);
    nodes->notifyListeners();
  }
  // "label" of every row, groups as "label[child, child]".
  static QStringList labels(const QVariantList& rows) {
    QStringList found;
    for (const QVariant& value : rows) {
      const QVariantMap row = value.toMap();
      const QString kind = row.value("kind").toString();
      if (kind == "divider") {
        found << "---";
      } else if (kind == "group") {
        // Children go through the same function, so nesting shows as brackets within brackets: a
        // country with one region and one node reads "us[us_west[w1]]". A group's own flags are
        // not printed, which is why tests read "expanded" from the rows themselves.
        found << row.value("label").toString() + "[" + labels(row.value("children").toList()).join(", ") + "]";
      } else {
        // A star marks a selected plain row, so one string comparison checks both the order of the
        // rows and the selection.
        found << row.value("label").toString() + (row.value("selected").toBool() ? "*" : "");
      }
    }
    return found;
  }
  // Replaces the whole order list with one order in the state "Enable"; its other fields keep
  // their defaults.
  void activeOrder() {
    Access order;
    order.state = QStringLiteral("Enable");
    orders->orders = {order};
  }

  // The fixture keeps its own share of the fake, so a test can read the recorded runs after
  // handing it to the global setter.
  std::shared_ptr<FakeRegionTests> tests = std::make_shared<FakeRegionTests>();
  std::shared_ptr<FakeOrderService> orders = std::make_shared<FakeOrderService>();
};

TEST(RegionOrder, WeightsFirstThenNamesAndUnweightedLast) {
  // The table covers three situations: different weights (jp 1, us 2), equal weights (HK_1 and
  // hk_2, both 5), and a region with no entry, sg.
  const QHash<QString, qint64> weights{{"us", 2}, {"jp", 1}, {"HK_1", 5}, {"hk_2", 5}};
  QStringList regions{"sg", "us", "jp"};
  std::stable_sort(regions.begin(), regions.end(),
                   [&](const QString& a, const QString& b) { return compareRegions(a, b, weights) < 0; });
  // The smaller weight comes first, so jp with 1 precedes us with 2, and sg, which has no weight,
  // goes last although it stood first in the input.
  EXPECT_EQ(regions, QStringList({"jp", "us", "sg"}));
  // Equal weights fall back to the names. Both directions are checked because a sort needs a
  // comparison that changes sign when its arguments are swapped.
  EXPECT_LT(compareRegions("HK_1", "hk_2", weights), 0);
  EXPECT_GT(compareRegions("hk_2", "HK_1", weights), 0);
  EXPECT_GT(compareRegions("sg", "jp", weights), 0);
  EXPECT_LT(compareRegions("jp", "sg", weights), 0);
}

TEST(NodeRowLabels, NameIdOrAddressThenProviderAndDisabled) {
  Node bare;
  bare.ip = QStringLiteral("10.1.1.1");
  // With nothing but an address the label is the address; once an id is set below, the id takes
  // its place, and a name goes before both.
  EXPECT_EQ(nodeRowLabel(bare), "10.1.1.1");
  bare.id = QStringLiteral("n-7");
  EXPECT_EQ(nodeRowLabel(bare), "n-7");
  Node full = bare;
  full.name = QStringLiteral("Osaka 1");
  full.provider = QStringLiteral("X");
  full.disable = true;
  EXPECT_EQ(nodeRowLabel(full), "Osaka 1 (X) (disabled)");
  // A provider set to an empty string still prints its brackets, while the bare node above, whose
  // provider was never set, shows none.
  full.provider = QString();
  full.disable = false;
  EXPECT_EQ(nodeRowLabel(full), "Osaka 1 ()");
}

TEST_F(NodeViewsTest, TheTreeGroupsRegionsByCountryAndShowsAdministratorsEveryNode) {
  // The three situations are a country with two enabled regions (us), a country with a single
  // enabled region (jp), and countries whose nodes are disabled, with one region (kr) and with two
  // (de).
  lists({{"free",
          {nodeJson("w1", "us_west"), nodeJson("e1", "us_east"), nodeJson("j1", "jp"), nodeJson("k1", "kr", true),
           nodeJson("d1", "de_fra", true), nodeJson("d2", "de_ber", true)}}});
  NodeTree tree(context(), "free");
  // Without weights the regions keep the lists' order; a country without enabled nodes shows no row.
  EXPECT_EQ(labels(tree.rows()), QStringList({"us[us_west, us_east]", "jp"}));

  // The same tree is asked again after the flag changes: rows() works from the current user, so no
  // new tree is needed. The user's rows stay on top, and the divider and the node groups follow
  // them.
  users->admin = true;
  // A country with one region skips the country level, so j1 sits directly under "jp", while us
  // and de keep one group per region. Disabled nodes appear in this part and carry their mark.
  EXPECT_EQ(labels(tree.rows()),
            QStringList({"us[us_west, us_east]", "jp", "---", "us[us_west[w1], us_east[e1]]", "jp[j1]",
                         "kr[k1 (disabled)]", "de[de_fra[d1 (disabled)], de_ber[d2 (disabled)]]"}));
}

TEST_F(NodeViewsTest, TheTreeMarksTheSelectionAndExpandsItsGroup) {
  lists({{"free", {nodeJson("w1", "us_west"), nodeJson("w2", "us_west"), nodeJson("e1", "us_east")}},
         {"vip", {nodeJson("v1", "us_west")}}});
  Node selected = nodeFromJson(nodeJson("w2", "us_west"), QStringLiteral("free"));
  // No notification follows here, because the trees are built afterwards and read the selection
  // from the service when rows() is called.
  nodes->setSelection(NodeSelection{QStringLiteral("free"), QStringLiteral("us_west"), selected});
  users->admin = true;
  NodeTree free(context(), "free");
  const QVariantList rows = free.rows();
  // The selection shows twice: on its region in the upper part and on the node w2 in the lower
  // one. Its neighbour w1, in the same region, stays unmarked.
  EXPECT_EQ(labels(rows), QStringList({"us[us_west*, us_east]", "---", "us[us_west[w1, w2*], us_east[e1]]"}));
  EXPECT_TRUE(rows[0].toMap().value("expanded").toBool());
  // Index 2 is the administrator's country group: row 0 is the user's country group and row 1 the
  // divider.
  const QVariantList nested = rows[2].toMap().value("children").toList();
  EXPECT_TRUE(nested[0].toMap().value("expanded").toBool()) << "the selected region's own group";
  EXPECT_FALSE(nested[1].toMap().value("expanded").toBool());

  NodeTree vip(context(), "vip");
  // Both lists have a region us_west, so comparing regions alone would put a star here. The
  // selection belongs to "free", and the type has to match too.
  EXPECT_EQ(labels(vip.rows()).value(0), "us_west") << "another type's selection marks nothing";
}

TEST_F(NodeViewsTest, ATapTestsTheRegionOrTheOneNodeAndLogsTheType) {
  // Two nodes are enabled and the third is disabled, so a test of the region and a test of the
  // disabled node can be told apart by their node counts and ids.
  lists({{"regular", {nodeJson("a", "jp"), nodeJson("b", "jp"), nodeJson("c", "jp", true)}}});
  NodeTree tree(context(), "regular");
  tree.tapRegion("jp");
  // The index counts the disabled node as well: position 2 is c, the third node of the list.
  tree.tapNode("jp", 2);
  settle();
  ASSERT_EQ(tests->regionRuns.size(), 2);
  // The region's run leaves out the disabled c and tests a and b. The tap on the node itself,
  // checked below, does run it although it is disabled.
  EXPECT_EQ(tests->regionRuns[0].nodes.size(), 2);
  EXPECT_EQ(tests->regionRuns[0].type, "regular");
  EXPECT_FALSE(tests->regionRuns[0].silent);
  ASSERT_EQ(tests->regionRuns[1].nodes.size(), 1);
  EXPECT_EQ(tests->regionRuns[1].nodes[0].id, "c");
  // A region tap and a node tap log the same two parameters; the node's id is not among them.
  const QVariantMap logged{{"type", "regular"}, {"region", "jp"}};
  int selects = 0;
  for (const auto& [name, parameters] : app.analytics->events) {
    // Other events may have been recorded on the way, so the loop compares and counts the
    // selections and passes over the rest.
    if (name != "node_select") continue;
    ++selects;
    EXPECT_EQ(parameters, logged);
  }
  EXPECT_EQ(selects, 2);
}

TEST_F(NodeViewsTest, TheTabsFollowTheSignUpNodesAndTheAdministrator) {
  const auto types = [](const QList<NodesTab>& tabs) {
    QStringList found;
    for (const NodesTab& tab : tabs) found << tab.type;
    return found;
  };
  // The first argument decides which free type opens the row of tabs; the second appends the other
  // free type at the end. The regular and vip tabs therefore keep the places 1 and 2 in all four
  // combinations.
  EXPECT_EQ(types(nodesTabs(false, false)), QStringList({"free", "regular", "vip"}));
  EXPECT_EQ(types(nodesTabs(true, false)), QStringList({"free_signup", "regular", "vip"}));
  EXPECT_EQ(types(nodesTabs(true, true)), QStringList({"free_signup", "regular", "vip", "free"}));
  EXPECT_EQ(types(nodesTabs(false, true)), QStringList({"free", "regular", "vip", "free_signup"}));
  // No type and "free_signup" both lead to the first tab, the one that holds whichever free type
  // the user gets.
  EXPECT_EQ(nodesTabIndexForType(std::nullopt), 0);
  EXPECT_EQ(nodesTabIndexForType(QStringLiteral("regular")), 1);
  EXPECT_EQ(nodesTabIndexForType(QStringLiteral("vip")), 2);
  EXPECT_EQ(nodesTabIndexForType(QStringLiteral("free_signup")), 0);

  // A new user's free tab turns to the sign-up nodes as soon as a refresh brings some.
  users->newUser = true;
  lists({{"free", {nodeJson("f", "jp")}}});
  NodesScreen screen(context(), 0);
  EXPECT_EQ(screen.tabs().value(0).toMap().value("type"), "free");
  // The screen is the one built above. The notification inside lists() makes it work out its tabs
  // again, so a user already on the screen sees the change.
  lists({{"free", {nodeJson("f", "jp")}}, {"free_signup", {nodeJson("s", "jp")}}});
  EXPECT_EQ(screen.tabs().value(0).toMap().value("type"), "free_signup");
  EXPECT_EQ(screen.tabs().value(0).toMap().value("label"),
            context()->localizer->translateFirst({"node_free_signup", "node_free"}));
  // Trees and tabs run in parallel, so the first tree has to change its type together with the
  // first tab; otherwise the tab's label and its rows would belong to different lists.
  EXPECT_EQ(qobject_cast<NodeTree*>(screen.trees().value(0))->type(), "free_signup");
  // The text keys sit one step above the type names: the regular tab uses node_vip and the vip tab
  // node_svip. The card's badges follow the same mapping.
  EXPECT_EQ(screen.tabs().value(1).toMap().value("label"), text("node_vip"));
  EXPECT_EQ(screen.tabs().value(2).toMap().value("label"), text("node_svip"));
}

TEST(CountryButton, HiddenForTheListedCountriesOrAll) {
  // The setting is a list of codes separated by "|", compared without regard to case, with "all"
  // as a special word. An empty setting hides the button only when the country is empty too.
  struct Case {
    const char* name;
    QString hidden;
    QString country;
    bool expected;
  } cases[] = {
      {"all, in lower case", "all", "DE", true},
      {"a listed code in another case", "cn|Us", "us", true},
      {"an unlisted code", "cn|us", "DE", false},
      {"nothing listed and no country", "", "", true},
      {"nothing listed, a country", "", "DE", false},
  };
  for (const Case& test : cases) EXPECT_EQ(countryButtonHidden(test.hidden, test.country), test.expected) << test.name;
}

TEST_F(NodeViewsTest, TheCountryDialogNamesTheCountryInBold) {
  Localizer& localizer = *context()->localizer;
  const auto bodyOf = [](const ConfirmDialog& dialog) {
    return dialog.body.value(0).properties.value("html").toString();
  };
  ConfirmDialog known = buildCountryLocationDialog(localizer, "DE", "Germany");
  EXPECT_EQ(known.title, text("country_title"));
  EXPECT_EQ(known.confirmLabel.value_or(""), text("country_settings"));
  EXPECT_TRUE(known.showCancel);
  const QString body = bodyOf(known);
  const QString template_ = localizer.translateFirst({"country_location_msg"});
  // The expected count comes from the template itself, so the check holds for a translation that
  // names the country once, twice or not at all.
  EXPECT_EQ(body.count("<b>Germany</b>"), template_.count("{{country}}")) << body.toStdString();
  EXPECT_FALSE(body.contains("{{country}}"));

  const ConfirmDialog unknown = buildCountryLocationDialog(localizer, "", "N/A");
  EXPECT_EQ(bodyOf(unknown).isEmpty(), false);
  // An empty country code has a template of its own, with the usual one as the second choice. The
  // test looks up the same pair in the same order to know how many names to expect.
  const QString emptyTemplate = localizer.translateFirst({"country_location_empty_msg", "country_location_msg"});
  EXPECT_EQ(bodyOf(unknown).count("<b>N/A</b>"), emptyTemplate.count("{{country}}"));
}

TEST_F(NodeViewsTest, TheCardShowsTheRegionAndItsTypeBadge) {
  lists({{"vip", {nodeJson("v", "jp_tyo")}}});
  SelectedNodeCard card(context());
  // Filling the lists selects nothing, so the card starts with its placeholder although a vip node
  // exists.
  EXPECT_FALSE(card.hasRegion());
  EXPECT_EQ(card.placeholder(), text("not_selected"));
  struct Case {
    QString type;
    QString image;
    QString badge;
  } cases[] = {
      {"vip", "assets/images/icons/vip_badge.png", text("node_svip")},
      {"regular", "assets/images/icons/regular_badge.png", text("node_vip")},
      {"free_signup", "assets/images/icons/free_badge.png", text("node_free")},
  };
  for (const Case& test : cases) {
    // The node is parsed without a type, so the expected badge can come only from the selection's
    // own type. The notification after it makes the existing card take the new selection.
    nodes->setSelection(NodeSelection{test.type, QStringLiteral("jp_tyo"), nodeFromJson(nodeJson("v", "jp_tyo"))});
    nodes->notifyListeners();
    EXPECT_TRUE(card.hasRegion());
    EXPECT_EQ(card.regionName(), "jp_tyo");
    EXPECT_EQ(card.badgeImage(), test.image) << test.type.toStdString();
    EXPECT_EQ(card.badgeText(), test.badge) << test.type.toStdString();
  }
}

TEST_F(NodeViewsTest, ANewUserWithAnActiveOrderGetsOneSilentTestOfTheFirstFreeRegion) {
  users->newUser = true;
  users->user = true;
  activeOrder();
  lists({{"free", {nodeJson("a1", "us_a"), nodeJson("a2", "us_a"), nodeJson("b1", "jp_b")}}});
  // The gate keeps the fake's run open until the test completes it. It must be set before the card
  // exists, because the card starts its test by itself; without it the waiting state could pass
  // unseen.
  tests->regionGate.emplace();
  SelectedNodeCard card(context());
  settle();
  ASSERT_EQ(tests->regionRuns.size(), 1);
  // us_a is the first region in the list, ahead of jp_b, and both of its nodes go into the single
  // run.
  EXPECT_EQ(tests->regionRuns[0].region, "us_a");
  EXPECT_EQ(tests->regionRuns[0].nodes.size(), 2);
  EXPECT_TRUE(tests->regionRuns[0].silent);
  EXPECT_TRUE(card.waiting());
  EXPECT_EQ(card.placeholder(), text("region_select"));
  tests->regionGate->complete();
  settle();
  EXPECT_EQ(card.autoSelectState(), SelectedNodeCard::AutoSelectState::Done);
  EXPECT_FALSE(card.waiting());
  // A further notification brings the card the same conditions that started the test, with still
  // no selection. The finished state has to keep it from starting a second run.
  nodes->notifyListeners();
  settle();
  EXPECT_EQ(tests->regionRuns.size(), 1) << "once per card";
}

TEST_F(NodeViewsTest, ANewUserWithoutFreeRegionsGetsNoTest) {
  users->newUser = true;
  users->user = true;
  activeOrder();
  // The only list is vip, so there is no free region to try. The card still ends in the finished
  // state, and its placeholder falls back from the waiting text to the plain one.
  lists({{"vip", {nodeJson("v", "jp")}}});
  SelectedNodeCard card(context());
  settle();
  EXPECT_TRUE(tests->regionRuns.isEmpty());
  EXPECT_EQ(card.autoSelectState(), SelectedNodeCard::AutoSelectState::Done);
  EXPECT_EQ(card.placeholder(), text("not_selected"));
}

TEST_F(NodeViewsTest, ASignUpSelectionOfAUserNoLongerNewIsDroppedAfterTheFrame) {
  users->user = true;
  lists({{"free_signup", {nodeJson("s", "jp")}}});
  nodes->setSelection(NodeSelection{QStringLiteral("free_signup"), QStringLiteral("jp"), nodeFromJson(nodeJson("s", "jp"))});
  SelectedNodeCard card(context());
  EXPECT_TRUE(nodes->hasSelection()) << "not within the frame";
  // The card drops the selection in deferred work rather than while it is being built. A delay of
  // zero lets that work come up before the result is checked.
  run(clockService().delay(0));
  settle();
  EXPECT_FALSE(nodes->hasSelection());

  // An administrator keeps it.
  users->admin = true;
  // Selecting again and notifying makes the same card repeat its check, now with the administrator
  // flag set; the delay gives a drop the same chance to happen as before.
  nodes->setSelection(NodeSelection{QStringLiteral("free_signup"), QStringLiteral("jp"), nodeFromJson(nodeJson("s", "jp"))});
  nodes->notifyListeners();
  run(clockService().delay(0));
  settle();
  EXPECT_TRUE(nodes->hasSelection());
}

TEST_F(NodeViewsTest, ATapOnTheCardOpensTheNodesScreenOnTheTypesTab) {
  // The plan is vip with thirty days left, written as days times 86,400,000 milliseconds. With
  // nothing selected the tap follows the plan's type, which is tab 2.
  signIn(30 * 86'400'000LL, QStringLiteral("vip"));
  SelectedNodeCard card(context());
  card.openNodesForType();
  settle();
  EXPECT_EQ(state->router().currentPath(), "/nodes");
  EXPECT_EQ(state->router().currentPage()->arguments().values.value("initialTab"), 2);
  state->router().pop();
  // A selection goes before the plan: the user is still on vip, but the regular selection opens
  // tab 1. The page opened by the first tap was popped so that the second starts from the card's
  // screen again.
  nodes->setSelection(NodeSelection{QStringLiteral("regular"), QStringLiteral("jp"), nodeFromJson(nodeJson("r", "jp"))});
  card.openNodesForType();
  settle();
  EXPECT_EQ(state->router().currentPage()->arguments().values.value("initialTab"), 1);
}

}  // namespace
