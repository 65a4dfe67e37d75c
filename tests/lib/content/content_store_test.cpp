// The advertisement store: the stand-in's feed indexed by region with its
// links made absolute, the weighted rotation with the pictures fetched
// ahead, audience targeting, the shown counts, the item filter, link
// rewriting with and without the web domain, and feeds that fail.
#include <gtest/gtest.h>

#include "lib/content/content_items.h"
#include "tests/lib/content/content_fixture.h"

using namespace morvaleq;
using namespace morvaleq::testing;

namespace {

const QString kFooter = QStringLiteral("home_footer");

QStringList titlesOf(const QList<ContentItemPtr>& items) {
  QStringList titles;
  for (const ContentItemPtr& item : items) titles << item->text("title");
  return titles;
}

class ContentStoreTest : public ContentTest {
 protected:
  QString feedPath(const char* language = "en") {
    return QStringLiteral("/proxy/web-content/%1/api/ads/feed").arg(QLatin1String(language));
  }
  void scriptFeed(standin::ScriptedReply reply, const char* language = "en") {
    standInHost().script(feedPath(language).toUtf8(), std::move(reply));
  }
  // Takes the store's key for the language, with an underscore as in "zh_hans". A language or
  // region that is not there gives an empty list and is not added by the lookup.
  QStringList footerTitles(const char* language = "en") {
    return titlesOf(adItems().value(QString::fromLatin1(language)).value(kFooter));
  }
};

TEST_F(ContentStoreTest, TheStandInFeedIsIndexedByRegionWithItsLinksMadeAbsolute) {
  // Set before the load, because the load's warm-up chooses its pictures by the current user.
  setUser(QStringLiteral("free"));
  EXPECT_TRUE(run(refreshAdsFeed(QStringLiteral("en"))));

  // The partner item's channel and the other app's item are never stored.
  EXPECT_EQ(footerTitles(), (QStringList{"Go VIP", "Summer offer", "Operator notice"}));
  const RegionItems& regions = adItems().value("en");
  ASSERT_EQ(regions.value("top_sites_header").size(), 1);
  // Compares pointers, not contents: an item that names two regions is listed in both as the same
  // record.
  EXPECT_EQ(regions.value("top_sites_header").first(), regions.value(kFooter).at(1)) << "one shared record";
  EXPECT_EQ(titlesOf(regions.value("launch")), QStringList{"Welcome to Morvaleq"});
  EXPECT_EQ(titlesOf(regions.value("checkin")), QStringList{"Connected"});

  const ContentItem& offer = *regions.value(kFooter).at(1);
  EXPECT_EQ(offer.text("field_remote_media"), host() + "/proxy/web-content/media/banner-offer.png");
  EXPECT_EQ(offer.text("field_link"), host() + "/proxy/web-content/en/offers/summer");
  EXPECT_EQ(offer.set("field_behavior"), QStringList{""});
  EXPECT_EQ(offer.number("field_display_time"), 6);
  const ContentItem& vip = *regions.value(kFooter).at(0);
  // The body is rewritten as HTML, so the address changes inside the href and the markup around it
  // stays.
  EXPECT_TRUE(vip.text("body").contains("href=\"" + host() + "/proxy/web-content/store\""));
  EXPECT_EQ(vip.frequency, 2);
  EXPECT_TRUE(vip.hasBehavior("anchor"));

  // The warm-up fetched what a free user sees next: the offer of the header
  // region (its only item) and the picture after connecting.
  VirtualClock::drainEvents();
  // Looks for single pictures instead of comparing the whole list, so the order of the warm-up is
  // left open.
  EXPECT_TRUE(app.imageCache->fetched.contains(host() + "/proxy/web-content/media/banner-offer.png"));
  EXPECT_TRUE(app.imageCache->fetched.contains(host() + "/proxy/web-content/media/connected.png"));
  EXPECT_FALSE(app.imageCache->fetched.contains(host() + "/proxy/web-content/media/welcome.png"))
      << "the launch picture is for new users";
}

TEST_F(ContentStoreTest, TheRotationGivesEachItemItsWeightAndFetchesTheNextPictureAhead) {
  store(kFooter, {{"title", "A"}, {"field_type", "image"}, {"field_remote_media", "https://cdn.example/a.png"},
                  {"field_frequency", "2"}});
  // Has no frequency and so weighs one. With the two of "A" a round is three shows long: A, A, B.
  store(kFooter, {{"title", "B"}, {"field_type", "image_media"},
                  {"field_remote_media", "https://cdn.example/b.png"}});
  struct Step {
    const char* title;
    QStringList fetched;
  };
  const QString a = "https://cdn.example/a.png", b = "https://cdn.example/b.png";
  // Each pick fetches its own picture and then that of the show after it. At counter 0 both are
  // "A", so one fetch is enough; at 1 the next is "B", giving a and b; at 2 the round wraps,
  // giving b and a.
  const Step steps[] = {{"A", {a}}, {"A", {a, b}}, {"B", {b, a}}, {"A", {a}}, {"A", {a, b}}, {"B", {b, a}}};
  for (const Step& step : steps) {
    SCOPED_TRACE(rotationCounters().value(kFooter));
    // Cleared before the pick, so that the list holds this step's fetches and nothing from the
    // warm-up of the step before.
    app.imageCache->fetched.clear();
    const std::optional<ContentEntry> entry = pickContentItem(kFooter);
    ASSERT_TRUE(entry);
    VirtualClock::drainEvents();
    EXPECT_EQ(entry->item->text("title"), step.title);
    EXPECT_EQ(entry->region, kFooter);
    EXPECT_EQ(app.imageCache->fetched, step.fetched);
    markContentShown(kFooter);
    markContentHidden(kFooter);
  }

  // A pick that is never shown leaves the rotation where it was.
  pickContentItem(kFooter);
  pickContentItem(kFooter);
  // Six shows brought the counter to 6 and the two bare picks added nothing. Two full rounds of
  // three are over, so the next three shows start again with A, A, B.
  EXPECT_EQ(rotationCounters().value(kFooter), 6);
  EXPECT_EQ(showRound(kFooter, 3), (QStringList{"A", "A", "B"}));
}

TEST_F(ContentStoreTest, AWeightThatIsNoPositiveWholeNumberCountsAsOne) {
  store(kFooter, {{"title", "zero"}, {"field_frequency", "0"}});
  // Weights may arrive as numbers or as text; both forms appear among these items.
  store(kFooter, {{"title", "negative"}, {"field_frequency", -3}});
  store(kFooter, {{"title", "text"}, {"field_frequency", "often"}});
  store(kFooter, {{"title", "fraction"}, {"field_frequency", "1.5"}});
  store(kFooter, {{"title", "missing"}});
  store(kFooter, {{"title", "three"}, {"field_frequency", 3}});
  // This is the largest signed 64-bit number. Adding the weights of the items before it, eight in
  // total, would overflow without a cap.
  store(kFooter, {{"title", "huge"}, {"field_frequency", "9223372036854775807"}});
  // Five items count once and "three" counts three times, which makes eight shows before the turn
  // of "huge" begins.
  EXPECT_EQ(showRound(kFooter, 8),
            (QStringList{"zero", "negative", "text", "fraction", "missing", "three", "three", "three"}));
  // The huge weight is capped, so that the sums stay whole.
  EXPECT_EQ(showRound(kFooter, 2), (QStringList{"huge", "huge"}));
}

TEST_F(ContentStoreTest, AnItemTargetsTheUserTypesItNamesWithAdministratorsNarrowedOrLeftOut) {
  struct Case {
    const char* targets;  // nullptr: no "field_target"
    const char* userType;
    bool admin;
    bool shown;
  };
  // "admin" narrows and does not widen: the user has to be an administrator and the user type has
  // to be named as well, so "admin" alone does not reach a free administrator. "admin_exclude"
  // leaves administrators out and keeps the other users of the named types. Names are compared
  // with regard to case.
  const Case cases[] = {
      {"free|vip", "free", false, true},
      {"free|vip", "guest", false, false},
      {"admin|free", "free", false, false},
      {"admin|free", "free", true, true},
      {"admin", "free", true, false},
      {"admin_exclude|free", "free", true, false},
      {"admin_exclude|free", "free", false, true},
      {"Free", "free", false, false},
      {nullptr, "free", false, false},
      {nullptr, "", false, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.targets ? c.targets : "(none)") + " / " + c.userType + (c.admin ? " admin" : ""));
    // The cases share one region, so an item left from the case before could be picked in place of
    // this one.
    resetContentStore();
    ordered_json fields{{"title", "T"}};
    // A null is set on purpose. The key then exists, and store() does not fill in its default
    // target, which would match a free user.
    fields["field_target"] = c.targets ? ordered_json(c.targets) : ordered_json();
    const ContentItemPtr item = store(kFooter, fields);
    ASSERT_TRUE(item) << "an item without a target is stored";
    // Checks the rule twice: here with the user passed in, and below through a pick, which takes
    // the user from the context's service.
    EXPECT_EQ(matchesContentTarget(*item, c.admin, QString::fromLatin1(c.userType)), c.shown);
    setUser(QString::fromLatin1(c.userType), c.admin);
    EXPECT_EQ(pickContentItem(kFooter).has_value(), c.shown);
  }
}

TEST_F(ContentStoreTest, WithoutARootViewTheUserIsAFreeUserAndNoAdministrator) {
  // The user service keeps saying "vip" and administrator through the whole test; what changes
  // below is whether a view is there to ask it.
  setUser(QStringLiteral("vip"), true);
  store(kFooter, {{"title", "free"}, {"field_target", "free"}});
  store(kFooter, {{"title", "admins"}, {"field_target", "admin|vip"}});
  store(kFooter, {{"title", "vip"}, {"field_target", "vip"}});
  EXPECT_EQ(titlesOf(contentItemsForRegion(kFooter)), (QStringList{"admins", "vip"}));
  // A context that is set but no longer mounted counts the same as having none, which the last
  // check covers.
  context->mounted = false;
  EXPECT_EQ(titlesOf(contentItemsForRegion(kFooter)), QStringList{"free"});
  rootNavigatorKey().setCurrentContext(nullptr);
  EXPECT_EQ(titlesOf(contentItemsForRegion(kFooter)), QStringList{"free"});
}

TEST_F(ContentStoreTest, ARegionOnScreenOffersNothingUntilItIsGivenBack) {
  const QString header = QStringLiteral("top_sites_header");
  // One item in two regions, so that the state kept per region can be told from the item they
  // share.
  store(kFooter, {{"title", "both"}, {"field_region", "home_footer|top_sites_header"}});
  ASSERT_TRUE(pickContentItem(kFooter));
  markContentShown(kFooter);
  EXPECT_TRUE(isContentShowing(kFooter));
  EXPECT_FALSE(pickContentItem(kFooter)) << "one item at a time";
  // The second argument skips the check for a region on screen. Since the forced pick is not
  // marked as shown, the counter below stays at 1.
  EXPECT_TRUE(pickContentItem(kFooter, true)) << "forced";
  EXPECT_TRUE(pickContentItem(header)) << "the other region is free";
  EXPECT_EQ(rotationCounters().value(kFooter), 1);
  EXPECT_EQ(rotationCounters().value(header), 0) << "only the region shown moves on";

  markContentHidden(kFooter);
  EXPECT_FALSE(isContentShowing(kFooter));
  // With a single item of weight one the round is one show long, so a counter of 1 lands on it
  // again.
  EXPECT_EQ(pickContentItem(kFooter)->item->text("title"), "both") << "a single item comes back every time";
  // Hiding without showing first must not create a count, least of all one below zero.
  markContentHidden(QStringLiteral("launch"));
  EXPECT_FALSE(shownCounts().contains("launch")) << "a region never shown gets no entry";
  EXPECT_FALSE(pickContentItem(QStringLiteral("nowhere")));
}

TEST_F(ContentStoreTest, ItemsOfOtherTypesAppsOrChannelsAreDroppedAndSetsAreSplit) {
  struct Case {
    ordered_json fields;
    bool kept;
  };
  // Types have to match exactly, including case, while app and channel names match in any case. An
  // app list of "|" holds no names and so restricts nothing. The number 7 is read as the name of
  // some other app, so that item is dropped. Names with letters outside ASCII neither match this
  // app nor keep a later name in the list from matching.
  const Case cases[] = {
      {{{"field_type", "text"}}, true},
      {{{"field_type", "image"}}, true},
      {{{"field_type", "video"}}, false},
      {{{"field_type", "Text"}}, false},
      {ordered_json::object(), false},
      {{{"field_type", 3}}, false},
      // The type is looked for among the other keys, after and between the sets.
      {{{"field_region", "a"}, {"field_apps", ""}, {"title", "x"}, {"field_type", "image_media"}}, true},
      {{{"field_region", "a"}, {"field_type_name", "text"}}, false},
      {{{"field_type", "text"}, {"field_apps", "OtherApp"}}, false},
      {{{"field_type", "text"}, {"field_apps", "otherapp|MORVALEQ"}}, true},
      {{{"field_type", "text"}, {"field_apps", "|"}}, true},
      {{{"field_type", "text"}, {"field_exclude_channels", "partner|MorValeq"}}, false},
      {{{"field_type", "text"}, {"field_exclude_channels", "partner"}}, true},
      {{{"field_type", "text"}, {"field_apps", "Äpfel|MORVALEQ"}}, true},
      {{{"field_type", "text"}, {"field_apps", "Äpfel"}}, false},
      {{{"field_type", "text"}, {"field_apps", 7}}, false},
      {{{"field_type", "text"}, {"field_exclude_channels", "Größe|MORVALEQ"}}, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.fields.dump());
    EXPECT_EQ(storedContentItem(c.fields) != nullptr, c.kept);
  }

  // One item with a value of each kind, to see how it is stored: numbers become text where text is
  // read, and a negative time becomes 0.
  const ContentItemPtr item = storedContentItem({{"field_type", "text"},
                                                 {"title", 42},
                                                 {"field_behavior", "anchor|Cover|anchor"},
                                                 {"field_display_time", "-4"},
                                                 {"field_auto_dismiss_time", "7"},
                                                 {"field_custom", true}});
  ASSERT_TRUE(item);
  EXPECT_EQ(item->set("field_region"), QStringList{""}) << "no region: the empty one";
  // Repeated names are dropped, while the first order and the spelling are kept.
  EXPECT_EQ(item->set("field_behavior"), (QStringList{"anchor", "Cover"}));
  // A missing target gives an empty set, unlike the missing region above. Such an item is stored
  // but matches no user.
  EXPECT_EQ(item->set("field_target"), QStringList());
  EXPECT_EQ(item->number("field_display_time"), 0);
  EXPECT_EQ(item->number("field_auto_dismiss_time"), 7);
  EXPECT_EQ(item->text("title"), "42");
  EXPECT_EQ(item->fields["field_custom"], true) << "other keys pass through";
}

TEST_F(ContentStoreTest, LinksBecomeAbsoluteOnTheContentProxyOrTheOfficialWebSite) {
  struct Case {
    const char* name;
    const char* webDomain;
    const char* value;
    bool html;
    bool useWebDomain;
    QString expected;  // "H" stands for the current host
  };
  // On the web site only scheme, host and port of the domain are used: its path and user info are
  // dropped, and https is added if no scheme is given. "internal:help" becomes "/help" there, but
  // "/en/help" below the proxy's folder. In HTML the links follow the web site while pictures stay
  // on the proxy. Plain values lose tags and have references decoded once, so "&amp;amp;" ends as
  // "&amp;". HTML keeps its references, and links in another spelling are not touched.
  const Case cases[] = {
      {"path", "", "/img/a.png", false, true, "H/proxy/web-content/img/a.png"},
      {"internal", "", "internal:help/x", false, true, "H/proxy/web-content/en/help/x"},
      {"absolute", "", "https://x.example/a", false, true, "https://x.example/a"},
      {"path on the web site", "https://web.example/some/path", "/img/a.png", false, true,
       "https://web.example/img/a.png"},
      {"internal on the web site", "https://web.example/p", "internal:help", false, true,
       "https://web.example/help"},
      {"web site without scheme, with port", "web.example:8443/p", "/a", false, true, "https://web.example:8443/a"},
      {"web site with user info", "https://me:pw@web.example", "/a", false, true, "https://web.example/a"},
      {"web site not used", "https://web.example", "/a", false, false, "H/proxy/web-content/a"},
      {"reference decoded", "", "https://x.example/?a=1&amp;b=2", false, true, "https://x.example/?a=1&b=2"},
      {"references of every kind decoded", "", "/q?a=1&amp;b=&lt;2&gt;&#51;", false, true,
       "H/proxy/web-content/q?a=1&b=<2>3"},
      {"a reference's text decoded once", "", "/q?x=&amp;amp;", false, true, "H/proxy/web-content/q?x=&amp;"},
      {"tags dropped", "", "<b>/a</b>", false, true, "H/proxy/web-content/a"},
      {"html link", "https://web.example", "<a href=\"/s\">x</a>", true, true, "<a href=\"https://web.example/s\">x</a>"},
      {"html internal link", "", "<a href=\"internal:s\">x</a>", true, true,
       "<a href=\"H/proxy/web-content/en/s\">x</a>"},
      {"html picture", "https://web.example", "<img src=\"/p.png\"><img src=\"internal:q.png\">", true, true,
       "<img src=\"H/proxy/web-content/p.png\"><img src=\"H/proxy/web-content/en/q.png\">"},
      {"html links each rewritten", "", "<a href=\"/a\">1</a><a href=\"/b\">2</a><a href=\"/\">3</a>", true, true,
       "<a href=\"H/proxy/web-content/a\">1</a><a href=\"H/proxy/web-content/b\">2</a>"
       "<a href=\"H/proxy/web-content/\">3</a>"},
      {"empty", "", "", false, true, ""},
      {"html left alone", "", "<a href='/s'>x</a><a HREF=\"/s\">y</a><a href = \"/s\">z</a>&amp;", true, true,
       "<a href='/s'>x</a><a HREF=\"/s\">y</a><a href = \"/s\">z</a>&amp;"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The configuration is shared, so each case sets the domain, even when it wants none.
    appConfig().officialWebDomain = QString::fromUtf8(c.webDomain);
    QString expected = c.expected;
    expected.replace(QLatin1String("H/"), host() + "/");
    EXPECT_EQ(rewriteContentLinks(ordered_json(c.value), c.html, c.useWebDomain), expected);
  }
  // Back to no web site, so that the "internal:a" check further down is answered by the proxy.
  appConfig().officialWebDomain.clear();
  EXPECT_EQ(rewriteContentLinks(ordered_json(5)), "5");
  EXPECT_EQ(rewriteContentLinks(ordered_json(true), true), "true");
  // Null gives no value at all, which differs from the empty text an empty link gives.
  EXPECT_EQ(rewriteContentLinks(ordered_json()), std::nullopt);
  appValues().currentLanguage = QStringLiteral("zh_hans");
  // The path spells the language with a hyphen, the setting with an underscore.
  EXPECT_EQ(rewriteContentLinks(ordered_json("internal:a")), host() + "/proxy/web-content/zh-hans/a");
  appValues().currentLanguage = QStringLiteral("en");
}

TEST_F(ContentStoreTest, AFailedOrMalformedFeedKeepsTheAdvertisementsTheLanguageHad) {
  setUser(QStringLiteral("free"));
  ASSERT_TRUE(run(refreshAdsFeed(QStringLiteral("en"))));
  const QStringList loaded = footerTitles();
  // Returns false without being a failure: a load that is not due reports the same as one that
  // went wrong.
  EXPECT_FALSE(run(refreshAdsFeed(QStringLiteral("en")))) << "fresh for six hours";

  struct Case {
    const char* name;
    standin::ScriptedReply reply;
  };
  const QByteArray json = "application/json; charset=utf-8";
  // The two-line reply is well-formed JSON and is refused for its line break. In the nested one
  // the brackets balance, so it is the depth that sets it apart from a feed that loads.
  const Case cases[] = {
      {"not JSON", standin::replyBody("[{\"title\":", json)},
      {"an element that is no object", standin::replyBody("[{\"field_type\":\"text\"},3]", json)},
      {"over two lines", standin::replyBody("[{\"field_type\":\"text\"},\n{}]", json)},
      {"nested a hundred thousand levels",
       standin::replyBody(
           "[{\"field_type\":\"text\",\"x\":" + QByteArray(100'000, '[') + QByteArray(100'000, ']') + "}]",
           json)},
      {"server error", standin::replyStatus(500)},
      {"refused", standin::replyJson({{"error", {{"code", 403}, {"message", "no"}}}}, 403)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // One millisecond past the six hours. Without the step the load would not be due, and its
    // false would say nothing about the reply.
    clock->advance(6 * 3600 * 1000LL + 1);
    scriptFeed(c.reply);
    EXPECT_FALSE(run(refreshAdsFeed(QStringLiteral("en"))));
    // Compared with the titles of the first load. The replies that carry list elements name no
    // footer item, so storing one would empty this list.
    EXPECT_EQ(footerTitles(), loaded);
    EXPECT_FALSE(api().fetchInProgress.value("ads"));
  }
}

TEST_F(ContentStoreTest, AnEmptyFeedIsALanguageWithoutAdvertisements) {
  scriptFeed(standin::replyBody("[]", "application/json; charset=utf-8"));
  EXPECT_TRUE(run(refreshAdsFeed(QStringLiteral("en"))));
  // The language gets an entry even though it has no regions, so "loaded, nothing there" differs
  // from "not loaded".
  EXPECT_TRUE(adItems().contains("en"));
  EXPECT_TRUE(adItems().value("en").isEmpty());
}

TEST_F(ContentStoreTest, ALoadWhileOneRunsIsRefusedAndALanguageChangeLoadsTheNewLanguage) {
  scriptFeed(standin::replyDelay(1000));
  // Taken before the load starts, so the wait below sees this load's request whatever was sent
  // earlier.
  const qsizetype sent = standIn.requests().size();
  // Started without waiting, because the delayed reply comes only when the clock is moved further
  // down.
  Running<bool> first(refreshAdsFeed(QStringLiteral("en")));
  // The delay starts once the stand-in has the request.
  ASSERT_TRUE(pumpUntil([&] { return standIn.requests().size() > sent; }));
  VirtualClock::drainEvents();
  // Can be run to its end with the clock standing still, since it is refused without waiting for
  // the first load.
  EXPECT_FALSE(run(refreshAdsFeed(QStringLiteral("en")))) << "one load at a time";

  // The language changes while "en" loads: "en" is stored and "zh_hans" follows.
  appValues().currentLanguage = QStringLiteral("zh_hans");
  clock->advance(1000);
  EXPECT_TRUE(first.get());
  EXPECT_EQ(footerTitles("en").first(), "Go VIP");
  // No refresh was called for this language: the list was loaded by the time the English load
  // returned.
  EXPECT_EQ(footerTitles("zh_hans").first(), QString::fromUtf8("升级高级会员"));
  appValues().currentLanguage = QStringLiteral("en");
}

}  // namespace
