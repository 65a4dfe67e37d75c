// The top-sites and FAQ feeds against the stand-in, and their pages' state:
// items normalised and filtered by language, loads when due or forced,
// malformed feeds kept out, FAQ fields and the expanded marks of a page
// start, and the top-sites countdown and check boxes on virtual time.
#include <gtest/gtest.h>

#include "lib/content/content_feeds.h"
#include "lib/content/faq_screen.h"
#include "lib/content/top_sites_screen.h"
#include "lib/core/preferences.h"
#include "lib/home/home_screen.h"
#include "lib/server/http_client.h"
#include "tests/lib/content/content_fixture.h"

using namespace morvaleq;
using namespace morvaleq::testing;

namespace {

const QByteArray kJson = "application/json; charset=utf-8";

// Keeps the order of the list, so a comparison with the result checks the order of the items as
// well as their texts.
QStringList texts(const ordered_json& items, const char* key) {
  QStringList found;
  for (const ordered_json& item : items) found << jsonText(item, key);
  return found;
}

class ContentFeedsTest : public ContentTest {
 protected:
  Localizer& localizer() { return *context->localizer; }
  void scriptFeed(const char* kind, standin::ScriptedReply reply) {
    standInHost().script(QByteArray("/proxy/web-content/en/api/") + kind + "/feed", std::move(reply));
  }
  int feedRequests(const char* kind) {
    int count = 0;
    for (const auto& request : standIn.requests())
      if (request.path.endsWith(QByteArray("/api/") + kind + "/feed")) ++count;
    return count;
  }
  Preferences& preferences() { return *serviceLocator().get<Preferences>(); }
};

TEST_F(ContentFeedsTest, TopSitesAreNormalisedAndFilteredByLanguage) {
  // Limits how many logos are fetched ahead. Six sites are listed below, but pictures are expected
  // for the first three. It has to be set before the refresh that starts the fetching.
  setRemote("top_sites_precache_images", "3");
  run(refreshTopSites(&localizer()));
  const ordered_json sites = topSitesForLanguage(localizer());
  EXPECT_EQ(texts(sites, "title"), (QStringList{"News", "Video", "Mail", "Maps", "Music", "Wiki"}))
      << "the partner site's channel is excluded";
  EXPECT_EQ(jsonText(sites[0], "field_links"), "https://news.example.com") << "only the first link";
  EXPECT_EQ(jsonText(sites[5], "field_links"), host() + "/proxy/web-content/sites/wiki");
  EXPECT_EQ(jsonText(sites[0], "field_logo"), host() + "/proxy/web-content/media/site-news.png");
  // The logo fetches are queued as events, so they have to run before the fetched list is
  // compared.
  VirtualClock::drainEvents();
  EXPECT_EQ(app.imageCache->fetched,
            (QStringList{host() + "/proxy/web-content/media/site-news.png",
                         host() + "/proxy/web-content/media/site-video.png",
                         host() + "/proxy/web-content/media/site-mail.png"}));

  appValues().currentLanguage = QStringLiteral("zh_hans");
  localizer().setLanguage(QStringLiteral("zh_hans"));
  // A language without a load of its own gives an empty list and does not fall back to the English
  // one.
  EXPECT_TRUE(topSitesForLanguage(localizer()).empty());
  run(refreshTopSites(&localizer()));
  EXPECT_EQ(jsonText(topSitesForLanguage(localizer())[0], "title"), QString::fromUtf8("新闻"));
  // Only the localizer goes back to English here, while currentLanguage stays "zh_hans". The six
  // English sites still come back, so the lookup goes by the localizer.
  localizer().setLanguage(QStringLiteral("en"));
  EXPECT_EQ(topSitesForLanguage(localizer()).size(), 6u) << "each language keeps its own list";
}

TEST_F(ContentFeedsTest, AFeedLoadsOnceUnlessForcedAndABadOneKeepsWhatTheLanguageHad) {
  run(refreshTopSites(&localizer()));
  run(refreshFaq(&localizer()));
  // Without the force argument a second refresh finds its list loaded and sends nothing, which is
  // why the counts below stay at one.
  run(refreshTopSites(&localizer()));
  run(refreshFaq(&localizer()));
  EXPECT_EQ(feedRequests("top-sites"), 1) << "loaded already";
  EXPECT_EQ(feedRequests("faq"), 1);

  struct Case {
    const char* name;
    standin::ScriptedReply reply;
    bool hangs = false;
  };
  // The first reply is well-formed JSON apart from being split over two lines, and it is refused
  // all the same. Any of these lists, if accepted, would give at most two sites and one FAQ
  // category, so the sizes checked below would change.
  const Case cases[] = {
      {"over two lines", standin::replyBody("[{\"title\":\"x\"},\n{}]", kJson)},
      {"not a list", standin::replyBody("not a list", kJson)},
      {"an element that is no object", standin::replyBody("[{\"title\":\"x\"},7]", kJson)},
      {"server error", standin::replyStatus(500)},
      {"hanging", standin::replyHang(), true},
  };
  // One request per feed was sent by the loads above. Each case adds one to both feeds, so the
  // fifth case waits for six.
  int requests = 1;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ++requests;
    for (const char* kind : {"top-sites", "faq"}) {
      standin::ScriptedReply once = c.reply;
      // The reply serves a single request, so that it does not answer for the next case. The copy
      // is needed because the cases are const and each feed gets its own.
      once.times = 1;
      scriptFeed(kind, once);
    }
    // Both loads are started without waiting for them, since a hanging one ends only when the
    // clock is moved below. They are forced, because a loaded list would otherwise send no request
    // and the wait would fail.
    Running<void> sites(refreshTopSites(&localizer(), true));
    Running<void> faq(refreshFaq(&localizer(), true));
    // The clock may move only after both requests were logged, so that the jump falls into the
    // time they are waiting.
    EXPECT_TRUE(pumpUntil([&] { return feedRequests("top-sites") == requests && feedRequests("faq") == requests; }));
    // A hanging feed ends at the request's deadline.
    if (c.hangs) clock->advance(requestTimeoutMs() + 1);
    sites.get();
    faq.get();
    EXPECT_EQ(topSitesForLanguage(localizer()).size(), 6u);
    EXPECT_EQ(faqItemsForLanguage(localizer()).size(), 2u);
    // The in-progress marks have to be cleared on the failing paths too, not just after a good
    // load.
    EXPECT_FALSE(api().fetchInProgress.value("top_sites"));
    EXPECT_FALSE(api().fetchInProgress.value("faq"));
  }
}

TEST_F(ContentFeedsTest, FaqEntriesAreGroupedByCategoryInFeedOrder) {
  run(refreshFaq(&localizer()));
  const ordered_json faq = faqItemsForLanguage(localizer());
  ASSERT_EQ(faq.size(), 2u);
  // The result is an object keyed by category. ordered_json keeps the order of insertion, so the
  // first key is the category the feed named first.
  EXPECT_EQ(faq.begin().key(), "Getting started");
  const ordered_json& started = faq["Getting started"];
  EXPECT_EQ(texts(started, "title"), (QStringList{"How do I connect?", "Why can I not reach a location?"}))
      << "the other app's entry is left out";
  // The links are a real list by now, not text. Type and size are asserted because both elements
  // are indexed below; a fragment such as "#store" stays as it is.
  const ordered_json& links = started[1]["field_links"];
  ASSERT_TRUE(links.is_array());
  ASSERT_EQ(links.size(), 2u);
  EXPECT_EQ(jsonText(links[0], "uri"), "#store");
  EXPECT_EQ(jsonText(links[1], "uri"), host() + "/proxy/web-content/contact");
  EXPECT_TRUE(jsonText(faq["Plans and payment"][2], "body").contains(host() + "/proxy/web-content/en/contact"));
}

TEST_F(ContentFeedsTest, FaqFieldsAreNormalisedOrLeftAsReceived) {
  struct Case {
    const char* key;
    ordered_json value;
    ordered_json expected;  // "H" stands for the current host
  };
  // Links are read as the inside of a list: {A},{B} becomes [A, B]. Text that already has brackets
  // therefore ends up as a list within a list, and its "/a" is not rewritten because the outer
  // element is no object. Text that does not parse stays as received.
  const Case cases[] = {
      {"title", "<a href=\"/x\">Q</a>", "<a href=\"H/proxy/web-content/x\">Q</a>"},
      {"field_category", 7, "7"},
      {"field_links", R"({"title":"A","uri":"/a"},{"title":"B"})",
       ordered_json::array({{{"title", "A"}, {"uri", "H/proxy/web-content/a"}}, {{"title", "B"}}})},
      {"field_links", R"([{"title":"A","uri":"/a"}])",
       ordered_json::array({ordered_json::array({{{"title", "A"}, {"uri", "/a"}}})})},
      {"field_links", "{not json", "{not json"},
      {"field_links", "", ""},
      {"field_apps", "Morvaleq|X", "Morvaleq|X"},
      {"expanded", true, "true"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.key) + " " + c.value.dump());
    std::string expected = c.expected.dump();
    // Works on the dumped text, so that addresses nested in lists are reached too. Only the "H" is
    // replaced and the slash stays: "H/proxy" becomes the host followed by "/proxy".
    for (size_t at = expected.find("H/"); at != std::string::npos; at = expected.find("H/", at + 1))
      expected.replace(at, 1, toStd(host()));
    const auto [key, value] = parseFaqItemField(c.key, c.value);
    EXPECT_EQ(key, c.key);
    // Comparing dumps also compares types: the text "7" is dumped with quotes, the number 7
    // without.
    EXPECT_EQ(value.dump(), expected);
  }
}

TEST_F(ContentFeedsTest, AnEntryWithoutCategoryFallsIntoTheEmptyOneAndAppsFilterOnly) {
  // Three entries, two kept: "other" is for another app and goes, while the last one stays
  // although it excludes this channel. Category "B" exists only because of that last entry.
  scriptFeed("faq", standin::replyBody(
                        R"([{"title":"first"},{"title":"other","field_category":"B","field_apps":"x"},)"
                        R"({"title":"excluded channel","field_category":"B","field_exclude_channels":"morvaleq"}])",
                        kJson));
  run(refreshFaq(&localizer()));
  const ordered_json faq = faqItemsForLanguage(localizer());
  ASSERT_EQ(faq.size(), 2u);
  EXPECT_EQ(faq.begin().key(), "");
  EXPECT_EQ(texts(faq["B"], "title"), QStringList{"excluded channel"}) << "FAQ entries ignore the channel filter";
}

TEST_F(ContentFeedsTest, TheFaqPageOpensTheEntriesItsRouteNames) {
  scriptFeed("faq", standin::replyBody(
                        R"([{"title":"How do I <b>pay</b>?"},{"title":"Can I pay &amp; redeem?"},{"body":"x"}])",
                        kJson));
  run(refreshFaq(&localizer()));
  // Building a page without a title is itself a page start, so a call first closes what an earlier
  // page left open and then reads the marks.
  const auto expanded = [&] {
    QList<bool> marks;
    for (const QVariant& category : FaqScreen(context.get(), std::nullopt, false).categories())
      for (const QVariant& entry : category.toMap().value("entries").toList())
        marks << entry.toMap().value("expanded").toBool();
    return marks;
  };
  struct Case {
    std::optional<QString> title;
    bool contain;
    QList<bool> marks;
  };
  // Titles are compared as shown text, without tags, with references decoded and without regard to
  // case. Unless "contain" is set the whole title has to match, so "pay" alone opens nothing. The
  // third entry has no title and is not matched.
  const Case cases[] = {
      {QStringLiteral("HOW DO I PAY?"), false, {true, false, false}},
      {QStringLiteral("pay"), false, {false, false, false}},
      {QStringLiteral("pay"), true, {true, true, false}},
      {QStringLiteral("can i pay & redeem?"), false, {false, true, false}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.title->toStdString());
    // A start with a title also clears older marks: the third case leaves the first two entries
    // open, yet the fourth expects just the second.
    FaqScreen page(context.get(), c.title, c.contain);
    QList<bool> marks;
    for (const QVariant& category : page.categories())
      for (const QVariant& entry : category.toMap().value("entries").toList())
        marks << entry.toMap().value("expanded").toBool();
    EXPECT_EQ(marks, c.marks);
  }
  // An entry left open stays open until a page start without a title closes it.
  FaqScreen(context.get(), QStringLiteral("pay"), true).setExpanded(0, 2, true);
  EXPECT_EQ(expanded(), (QList<bool>{false, false, false}));
}

class TopSitesPageTest : public ContentFeedsTest {
 protected:
  void SetUp() override {
    // Has to come first, because it creates the context that the router is put into. The context
    // holds a bare pointer; the navigator stays owned by the fixture.
    ContentFeedsTest::SetUp();
    routes = std::make_unique<FakeNavigator>();
    context->router = routes.get();
  }
  std::unique_ptr<FakeNavigator> routes;
};

TEST_F(TopSitesPageTest, AfterAConnectThePageCountsDownAndClosesItself) {
  // The navigator owns the page and its pop() merely counts, so this pointer can still be read
  // after the page has closed itself.
  TopSitesScreen* page = routes->open(std::make_unique<TopSitesScreen>(context.get(), true));
  EXPECT_EQ(page->hideLabelKey(), "not_show_sites_again");
  QList<int> shown;
  // Shows 30 at second 0 and 0 at second 30; the next second pops the page and ends the loop with
  // 31 values. The bound lets a page that never closes fail the size check instead of looping
  // forever.
  for (int second = 0; second <= 31 && routes->pops == 0; ++second) {
    shown << page->secondsLeft();
    clock->advance(1000);
  }
  EXPECT_EQ(shown.first(), 30);
  EXPECT_EQ(shown.last(), 0);
  EXPECT_EQ(shown.size(), 31) << "closed one second after it showed 0";
  EXPECT_EQ(routes->pops, 1);
  EXPECT_FALSE(page->counting());
}

TEST_F(TopSitesPageTest, StayOpenStopsTheCountdownAndUntickingStartsItAgain) {
  // Has to be saved before the page is made, since the page is expected not to count from its
  // first moment.
  waitTask(preferences().setBool(kSitesStayOpenKey, true));
  TopSitesScreen& page = *routes->open(std::make_unique<TopSitesScreen>(context.get(), true));
  EXPECT_TRUE(page.stayOpen());
  EXPECT_FALSE(page.counting());
  // Ten seconds more than a whole countdown, so a hidden one would have popped the page.
  clock->advance(40'000);
  EXPECT_EQ(routes->pops, 0);
  page.setStayOpen(false);
  EXPECT_TRUE(page.counting());
  EXPECT_EQ(page.secondsLeft(), 30);
  EXPECT_EQ(preferences().getBool(kSitesStayOpenKey), false);
  EXPECT_EQ(lastEvent("sites_stay_open").value("value"), false);
  clock->advance(5000);
  page.toggleStayOpen();
  EXPECT_FALSE(page.counting());
  EXPECT_EQ(preferences().getBool(kSitesStayOpenKey), true);
}

TEST_F(TopSitesPageTest, FromTheMenuThereIsNoCountdownAndTheBoxStopsTheNextOpening) {
  TopSitesScreen page(context.get(), false);
  EXPECT_EQ(page.hideLabelKey(), "not_show_sites_again_on_connect");
  EXPECT_FALSE(page.counting());
  EXPECT_TRUE(page.showOnConnect());
  // The box and the stored setting have opposite senses: ticking "hide" stores false under the
  // show key.
  page.setHideOnConnect(true);
  EXPECT_FALSE(page.showOnConnect());
  EXPECT_EQ(preferences().getBool(kShowSitesOnConnectKey), false);
  EXPECT_EQ(lastEvent("show_sites_on_connect").value("value"), false);
  page.toggleShowOnConnect();
  EXPECT_EQ(preferences().getBool(kShowSitesOnConnectKey), true);
  page.setHideOnConnect(QVariant());
  EXPECT_TRUE(page.showOnConnect()) << "nothing counts as unticked";
}

TEST_F(TopSitesPageTest, ATileOpensItsFirstLinkAndATileWithoutOneDoesNothing) {
  scriptFeed("top-sites", standin::replyBody(
                              R"([{"title":"two","field_links":"https://a.example|https://b.example"},{"title":"none"}])",
                              kJson));
  // No refresh is run here. The page loads the list itself, so the feed is scripted before it is
  // built and the test waits for loaded().
  TopSitesScreen page(context.get(), false);
  clock->advance(10);
  ASSERT_TRUE(pumpUntil([&] { return page.loaded(); }));
  ASSERT_EQ(page.tiles().size(), 2);
  page.openTile(0);
  page.openTile(1);
  // Launches are waited for before counting, so a wrong one from the second tile would show up as
  // well.
  VirtualClock::drainEvents();
  ASSERT_EQ(app.urlLauncher->launched.size(), 1);
  EXPECT_EQ(app.urlLauncher->launched.first().toString(), "https://a.example");
  EXPECT_EQ(lastEvent("launch_url_top_site").value("title"), "two");
}

}  // namespace
