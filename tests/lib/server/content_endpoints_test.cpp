// The content, region and address endpoints against the stand-in: feed
// bodies and the retry with the unhyphenated language, the country look-up
// chain over the three public services, region names and extras,
// translations and the node lists with their stored fall-backs.
#include <gtest/gtest.h>

#include "lib/core/localizer.h"
#include "lib/core/preferences.h"
#include "lib/server/api_errors.h"
#include "lib/tunnel/tunnel_controller.h"
#include "platform/core/async.h"
#include "platform/core/bounded_json.h"
#include "tests/lib/server/server_fixture.h"

using namespace morvaleq;
using namespace morvaleq::testing;
using namespace morvaleq::standin;

namespace {

class ContentEndpointsTest : public ServerTest {
 protected:
  void SetUp() override {
    ServerTest::SetUp();
    resetLocalizerState();
    useHost(0);
  }
  void TearDown() override {
    ServerTest::TearDown();
    resetLocalizerState();
  }

  StandInHost& host() { return standIn.host(0); }

  // Holds either a value or an error text, as outcome() fills it: a failed task leaves value
  // empty, so error must be looked at before value is dereferenced.
  template <typename T>
  struct Outcome {
    std::optional<T> value;
    QString error;  // empty when the task did not fail
  };
  template <typename T>
  Outcome<T> outcome(QCoro::Task<T> task) {
    try {
      return {run(std::move(task)), QString()};
    } catch (...) {
      return {std::nullopt, describeException(std::current_exception())};
    }
  }

  // No country chosen yet, as in a fresh install.
  void forgetCountry() {
    waitTask(serviceLocator().get<Preferences>()->remove("countryCode"));
    resetLocalizerState();
  }

  void store(const QString& key, const ordered_json& value) { waitTask(writeSecure(key, dumpJson(value))); }
};

TEST_F(ContentEndpointsTest, AFeedIsTakenOnlyFromAOneLineListOfObjects) {
  // One item with a field that makes the whole text nest `depth` levels.
  const auto nestedFeed = [](int depth) {
    // The list and its object already make two levels, hence depth - 2: for 4 the text is
    // [{"id":"a1","x":[[]]}]. The depth must be at least 2.
    return R"([{"id":"a1","x":)" + QByteArray(depth - 2, '[') + QByteArray(depth - 2, ']') + "}]";
  };
  struct Case {
    const char* name;
    QByteArray body;
    qsizetype items;
  };
  // A line break costs the whole feed, even where JSON allows it, and the characters U+2028 and
  // U+2029 count as one. They are E2 80 A8 and E2 80 A9 in UTF-8, so the row with U+2027 (E2 80
  // A7) and the euro sign (E2 82 AC) shows that a match on the first bytes alone would reject too
  // much. A feed that is not accepted gives an empty list, not an exception.
  const Case cases[] = {
      {"empty list", "[]", 0},
      {"one item", R"([{"id":"a1","title":"Spring offer"}])", 1},
      {"two items", R"([{"id":"a1"},{"id":"a2"}])", 2},
      {"a trailing line break", "[{\"id\":\"a1\"}]\n", 0},
      {"over two lines", "[{\"id\":\"a1\"},\n{\"id\":\"a2\"}]", 0},
      {"a carriage return", "[{\"id\":\"a1\"},\r{\"id\":\"a2\"}]", 0},
      {"a line separator in a text", "[{\"id\":\"a1\",\"t\":\"x\u2028y\"}]", 0},
      {"a paragraph separator in a text", "[{\"id\":\"a1\",\"t\":\"x\u2029y\"}]", 0},
      {"other characters of the same first bytes", "[{\"id\":\"a1\",\"t\":\"x\u2027y\u20acz\u2080\"}]", 1},
      {"not enclosed", R"({"id":"a1"})", 0},
      {"not JSON", "[not json]", 0},
      {"an element that is no object", R"([{"id":"a1"},7])", 0},
      {"a list inside data", R"({"data":[{"id":"a1"}]})", 0},
      {"a list as the text of data", R"({"data":"[{\"id\":\"a1\"}]"})", 1},
      {"nested as deep as the app reads", nestedFeed(kMaxJsonNesting), 1},
      {"nested one level deeper", nestedFeed(kMaxJsonNesting + 1), 0},
      {"nested a hundred thousand levels", nestedFeed(100'000), 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    host().clearScripts();
    host().script("/proxy/web-content/en/api/ads/feed", replyBody(c.body, "application/json; charset=utf-8"));
    const QList<ordered_json> items = run(api().fetchContentFeed("en"));
    EXPECT_EQ(items.size(), c.items);
    if (c.items > 0) {
      EXPECT_EQ(items.front()["id"], "a1");
    }
  }
  const RecordedRequest request = host().requests().back();
  EXPECT_EQ(request.signature.check, SignatureCheck::NotRequired);
  EXPECT_FALSE(request.query.contains("sign=")) << request.query.toStdString();
  EXPECT_EQ(request.queryValue("lang"), "en");
  EXPECT_EQ(request.queryValue("platform"), "macos");
}

TEST_F(ContentEndpointsTest, AHyphenatedLanguageThatIsNotFoundIsAskedOnceMoreAsItIs) {
  using Fetch = QCoro::Task<QList<ordered_json>> (ApiClient::*)(QString, bool);
  struct Case {
    const char* name;
    // The three feed methods share one signature, so a row can choose its method and the loop
    // calls it through this pointer; kind is the path segment that method must ask for.
    Fetch fetch;
    const char* kind;
    QString lang;
    bool hyphenate;
    QList<QPair<QByteArray, ScriptedReply>> scripts;
    QStringList askedLanguages;  // the language segments, in order
    bool fails;
  };
  const ScriptedReply oneItem = replyBody(R"([{"id":"x"}])", "application/json; charset=utf-8");
  const Case cases[] = {
      {"found hyphenated", &ApiClient::fetchFaqFeed, "faq", "zh_hans", true, {}, {"zh-hans"}, false},
      {"found on the second try",
       &ApiClient::fetchContentFeed,
       "ads",
       "zh_hans",
       true,
       {{"/proxy/web-content/zh-hans/api/ads/feed", replyStatus(404)},
        {"/proxy/web-content/zh_hans/api/ads/feed", oneItem}},
       {"zh-hans", "zh_hans"},
       false},
      {"not found either way",
       &ApiClient::fetchTopSitesFeed,
       "top-sites",
       "zh_hans",
       true,
       {{"/proxy/web-content/zh-hans/api/top-sites/feed", replyStatus(404)}},
       {"zh-hans", "zh_hans"},
       true},
      {"a language without _", &ApiClient::fetchFaqFeed, "faq", "fr", true, {}, {"fr"}, true},
      {"another failure",
       &ApiClient::fetchContentFeed,
       "ads",
       "zh_hans",
       true,
       {{"/proxy/web-content/zh-hans/api/ads/feed", replyStatus(500)}},
       {"zh-hans"},
       true},
      {"asked unhyphenated", &ApiClient::fetchFaqFeed, "faq", "zh_hans", false, {}, {"zh_hans"}, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    host().clearScripts();
    host().clearRequests();
    for (const auto& [route, reply] : c.scripts) host().script(route, reply);
    const QString error = outcome((api().*c.fetch)(c.lang, c.hyphenate)).error;
    EXPECT_EQ(error.startsWith("ApiException"), c.fails) << error.toStdString();
    QStringList asked;
    for (const RecordedRequest& request : host().requests()) {
      // The path starts with a slash, so the first part is empty and the language is the fourth.
      // value() gives an empty entry for a path that is too short, which fails the comparison
      // below and does not crash.
      const QList<QByteArray> parts = request.path.split('/');
      // "", "proxy", "web-content", language, "api", kind, "feed"
      asked << QString::fromLatin1(parts.value(3));
      EXPECT_EQ(parts.value(5), QByteArray(c.kind));
    }
    EXPECT_EQ(asked, c.askedLanguages);
  }
}

TEST_F(ContentEndpointsTest, TheCountryOfThePublicAddressComesFromTheDetailsOrTheTextServices) {
  struct Case {
    const char* name;
    std::optional<ScriptedReply> details, publicIp, country;
    bool tunneled;
    QString expectedCountry;  // empty: unchanged
    int askedDetails, askedPublic, askedCountry;
    bool textLookupAfter;
  };
  const QByteArray text = "text/plain; charset=utf-8";
  // The details service is asked first. If it fails, or its answer is not a several-line text with
  // a country code, the public address is fetched and then the country for it. That address
  // becomes part of a path, so "../../admin" stops the chain with askedCountry at 0. The last text
  // is trimmed but keeps its case, "  de\r\n" giving "de", and "J1" is refused. With the tunnel up
  // none of the three is asked.
  const Case cases[] = {
      {"details over several lines", {}, {}, {}, false, "JP", 1, 0, 0, false},
      {"details refused", replyStatus(500), {}, {}, false, "JP", 1, 1, 1, true},
      {"details on one line are no text",
       replyJson({{"ip", "203.0.113.7"}, {"country", "JP"}}),
       {},
       {},
       false,
       "JP",
       1,
       1,
       1,
       true},
      {"details without a country",
       replyBody("{\n\"ip\": \"203.0.113.7\"\n}\n", text),
       {},
       {},
       false,
       "JP",
       1,
       1,
       1,
       true},
      {"details with a country that is no code",
       replyBody("{\n\"country\": \"Japan\"\n}\n", text),
       {},
       {},
       false,
       "JP",
       1,
       1,
       1,
       true},
      {"no public address", replyStatus(500), replyBody("", text), {}, false, "", 1, 1, 0, true},
      {"a public address that is no address",
       replyStatus(500),
       replyBody("../../admin\n", text),
       {},
       false,
       "",
       1,
       1,
       0,
       true},
      {"country service refused", replyStatus(500), {}, replyStatus(500), false, "", 1, 1, 1, true},
      {"a country text that is no code",
       replyStatus(500),
       {},
       replyBody("J1\n", text),
       false,
       "",
       1,
       1,
       1,
       true},
      {"a lower-case code, trimmed",
       replyStatus(500),
       {},
       replyBody("  de\r\n", text),
       false,
       "de",
       1,
       1,
       1,
       true},
      {"tunnel up", {}, {}, {}, true, "", 0, 0, 0, false},
  };
  auto context = std::make_shared<ScreenContext>();
  rootNavigatorKey().setCurrentContext(context);
  TunnelController& tunnel = *serviceLocator().get<TunnelController>();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Without this the country found by one row would still be set in the next, and an empty
    // expectation could not mean that the look-up left it alone.
    forgetCountry();
    // useCountryTextLookup is kept on the localizer. A new one per row sets it back, or the rows
    // after the first refused details answer would skip the details service.
    context->localizer = std::make_shared<Localizer>();
    standIn.data().countryCode = "JP";
    tunnel.setTunneled(c.tunneled);
    struct Service {
      HostRole role;
      QByteArray route;
      const std::optional<ScriptedReply>& reply;
    };
    const Service services[] = {{HostRole::IpDetails, "/json", c.details},
                                {HostRole::PublicIp, "/", c.publicIp},
                                {HostRole::CountryByIp, "*", c.country}};
    for (const Service& service : services) {
      standIn.lookupHost(service.role).clearScripts();
      standIn.lookupHost(service.role).clearRequests();
      if (service.reply) standIn.lookupHost(service.role).script(service.route, *service.reply);
    }
    run(api().lookupCountryByIp());
    EXPECT_EQ(countryCode(), c.expectedCountry);
    EXPECT_EQ(standIn.lookupHost(HostRole::IpDetails).requests().size(), c.askedDetails);
    EXPECT_EQ(standIn.lookupHost(HostRole::PublicIp).requests().size(), c.askedPublic);
    const QList<RecordedRequest> asked = standIn.lookupHost(HostRole::CountryByIp).requests();
    ASSERT_EQ(asked.size(), c.askedCountry);
    if (!asked.isEmpty()) {
      EXPECT_EQ(asked.front().path, "/v1/ip/country/203.0.113.7");
    }
    EXPECT_EQ(context->localizer->useCountryTextLookup, c.textLookupAfter);
    for (const RecordedRequest& request : standIn.requests())
      EXPECT_FALSE(request.query.contains("device=")) << "a look-up carries no common query";
  }
  // The last row leaves the tunnel flag up on the controller from the service locator, so it is
  // taken down again before the test ends.
  tunnel.setTunneled(false);
}

TEST_F(ContentEndpointsTest, AfterOneFailureOfTheDetailsServiceOnlyTheTextServicesAreAsked) {
  // One context with one localizer serves both look-ups, since the failure is remembered there;
  // with a new localizer in between, the details service would be asked again.
  auto context = std::make_shared<ScreenContext>();
  context->localizer = std::make_shared<Localizer>();
  rootNavigatorKey().setCurrentContext(context);
  StandInHost& details = standIn.lookupHost(HostRole::IpDetails);
  details.script("/json", replyStatus(502));
  run(api().lookupCountryByIp());
  EXPECT_EQ(countryCode(), "US");

  // The details service would answer again from here on. Its request count stays at 1 all the
  // same, and SG, set only now, proves that the second look-up really asked the text services.
  details.clearScripts();
  standIn.data().countryCode = "SG";
  run(api().lookupCountryByIp());
  EXPECT_EQ(countryCode(), "SG");
  EXPECT_EQ(details.requests().size(), 1);
  EXPECT_EQ(standIn.lookupHost(HostRole::PublicIp).requests().size(), 2);
  EXPECT_EQ(standIn.lookupHost(HostRole::CountryByIp).requests().size(), 2);
}

TEST_F(ContentEndpointsTest, RegionNamesExtrasAndTranslationsComeInTheAskedLanguage) {
  const QHash<QString, QString> names = run(api().fetchNodeRegions("zh_hans"));
  EXPECT_EQ(names.value("jp_tyo"), QString::fromUtf8("日本 · 东京"));
  EXPECT_EQ(names.size(), 12);
  // Here the language is a query value and keeps its underscore, unlike in the feeds, which put it
  // into the path hyphenated. This request is signed, too.
  EXPECT_EQ(host().requests().back().queryValue("lang"), "zh_hans");
  EXPECT_EQ(host().requests().back().queryValue("source"), "app");
  EXPECT_EQ(host().requests().back().signature.check, SignatureCheck::Valid);

  const ordered_json extras = run(api().fetchRegionMiscellany());
  EXPECT_EQ(extras["hk"]["weight"], "10");
  EXPECT_EQ(host().requests().back().queryValue("lang"), "en");

  const QHash<QString, QString> translations = run(api().fetchTranslations("zh_hans"));
  EXPECT_EQ(translations.value("nodes_title"), QString::fromUtf8("节点"));
  EXPECT_EQ(host().requests().back().queryValue("lang"), "zh_hans");

  // The localizer reaches the endpoint through its server hook.
  Localizer localizer;
  run(localizer.refreshRemoteTranslations("zh_hans"));
  TranslateOptions chinese;
  chinese.lang = "zh_hans";
  EXPECT_EQ(localizer.translate("nodes_title", chinese), QString::fromUtf8("节点"));
  EXPECT_TRUE(api().fetchTimeMicros("translation", "zh_hans"));

  // One value of the wrong type fails the whole answer: 7 where a text is needed, and below a text
  // "10" where a region needs a map. These replies come last because they would spoil the good
  // fetches above.
  host().script("/api/all/translation", replyJson({{"data", {{"nodes_title", 7}}}}));
  EXPECT_TRUE(outcome(api().fetchTranslations("en")).error.contains("not a text"));
  host().script("/api/all/node_region/miscellaneous", replyJson({{"data", {{"hk", "10"}}}}));
  EXPECT_TRUE(outcome(api().fetchRegionMiscellany()).error.contains("not a map"));
}

TEST_F(ContentEndpointsTest, StoredRegionsStandInOnlyWhileNoHostIsReady) {
  // The names are stored by language and then by region, the extras by region alone. That is why
  // the row for zh_hans finds no name but still gets the weight "5".
  store("remoteRegions", {{"en", {{"hk", "Hong Kong (stored)"}}}});
  store("regionData", {{"hk", {{"weight", "5"}}}});
  struct Case {
    const char* name;
    bool hostsReady;
    QString lang;
    QString expectedName;  // of "hk"; empty with an empty map
    bool fails;
  };
  // The host answers 500 in all three rows, so only readiness decides: with no host ready the
  // stored copy is used, and a language it lacks gives an empty map and no error; with a host
  // ready the failure is passed on.
  const Case cases[] = {
      {"no host, stored language", false, "en", "Hong Kong (stored)", false},
      {"no host, language not stored", false, "zh_hans", "", false},
      {"host ready", true, "en", "", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    discovery().setHostsReady(c.hostsReady);
    host().clearScripts();
    host().script("/api/all/node_region", replyStatus(500));
    host().script("/api/all/node_region/miscellaneous", replyStatus(500));
    const auto names = outcome(api().fetchNodeRegions(c.lang));
    EXPECT_EQ(names.error.startsWith("ApiException"), c.fails) << names.error.toStdString();
    if (!c.fails) {
      EXPECT_EQ(names.value->value("hk"), c.expectedName);
      EXPECT_EQ(names.value->isEmpty(), c.expectedName.isEmpty());
    }
    const auto extras = outcome(api().fetchRegionMiscellany());
    EXPECT_EQ(extras.error.startsWith("ApiException"), c.fails) << extras.error.toStdString();
    if (!c.fails) {
      EXPECT_EQ((*extras.value)["hk"]["weight"], "5");
    }
  }
  waitTask(writeSecure("regionData", std::nullopt));
  // The last row left the host ready and its 500 replies in place. Readiness has to be taken back,
  // or the failure would be thrown in place of the empty map.
  discovery().setHostsReady(false);
  EXPECT_EQ(run(api().fetchRegionMiscellany()), ordered_json::object()) << "nothing stored";
}

TEST_F(ContentEndpointsTest, NodeListsAndTheirStoredCopy) {
  const ordered_json storedLists{{"free", {{{"id", "stored-1"}, {"region", "hk"}}}}};
  struct Case {
    const char* name;
    bool hostsReady;
    std::optional<ordered_json> stored;
    std::optional<ScriptedReply> reply;
    QString expected;  // "stored", "demo", "empty", or the start of the error
  };
  // The stored copy is used only if the request fails, no host is ready and the copy is a map. A
  // refusal is an answer, so its reason is reported although lists are stored and no host is
  // ready. A reply with "ok" but no lists counts as an empty map, while a list where the map
  // belongs is a format error.
  const Case cases[] = {
      {"the server's lists", true, storedLists, {}, "demo"},
      {"ok without lists", true, {}, replyJson({{"status", "ok"}}), "empty"},
      {"refused", false, storedLists, replyJson({{"status", "fail"}, {"reason", "invalid token"}}),
       "Exception: invalid token"},
      {"lists that are no map",
       true,
       {},
       replyJson({{"status", "ok"}, {"node", ordered_json::array()}}),
       "FormatException"},
      {"no host, stored map", false, storedLists, replyStatus(500), "stored"},
      {"no host, nothing stored", false, {}, replyStatus(500), "ApiException"},
      {"no host, stored list", false, ordered_json::array(), replyStatus(500), "ApiException"},
      {"host ready, stored map", true, storedLists, replyStatus(500), "ApiException"},
  };
  setCountryCode("de");
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    discovery().setHostsReady(c.hostsReady);
    waitTask(writeSecure("nodes", c.stored ? std::optional(dumpJson(*c.stored)) : std::nullopt));
    host().clearScripts();
    host().clearRequests();
    if (c.reply) host().script("/light/dispatch/v2?cmd=nodev2", *c.reply);
    // Left unescaped, the & and = in the token would be read as token=tok plus a parameter en=1.
    // Escaped it is tok%26en%3D1, which decodes to the same token below.
    const auto result = outcome(api().fetchNodes("tok&en=1", "free_purchased"));
    const QString& error = result.error;
    const ordered_json lists = result.value.value_or(ordered_json());
    if (QString(c.expected) == "demo") {
      EXPECT_TRUE(error.isEmpty()) << error.toStdString();
      EXPECT_EQ(lists["vip"].size(), 6u);
    } else if (QString(c.expected) == "stored") {
      EXPECT_EQ(lists, storedLists);
    } else if (QString(c.expected) == "empty") {
      EXPECT_EQ(lists, ordered_json::object());
    } else {
      EXPECT_TRUE(error.startsWith(c.expected)) << error.toStdString();
    }
    const RecordedRequest request = host().requests().value(0);
    EXPECT_TRUE(
        request.query.startsWith("cmd=nodev2&token=tok%26en%3D1&utype=free_purchased&country_code=de&"))
        << request.query.toStdString();
    EXPECT_EQ(request.queryValue("token"), "tok&en=1");
  }
}

}  // namespace
