// The request frame: the assembled URLs byte for byte on a fixed clock, their
// signatures as the stand-in checks them, POST bodies, values that cannot add
// parameters, and the retry and time-out rules on the wire.
#include <gtest/gtest.h>

#include "lib/server/api_client.h"
#include "stand-ins/service/request_signature.h"
#include "tests/lib/server/server_fixture.h"

using namespace morvaleq;
using namespace morvaleq::testing;
using standin::SignatureCheck;
using namespace morvaleq::standin;

namespace {

// The expected URLs below are put together from these three strings and compared whole, so the
// order of the parameters matters as much as their values. None of them carries a leading "?" or
// "&"; each expectation adds the separator its case needs.
const QString kHost = QStringLiteral("https://api.morvaleq.example");
const QString kCommon =
    QStringLiteral("app=morvaleq&version=1.6.0&lang=en&platform=macos&device=0f3a&channel=morvaleq");
const QString kStamp = QStringLiteral("timestamp=1700000000123");

class RequestFrameTest : public ServerTest {
 protected:
  // The base set-up runs first and this host then replaces its choice. The list and the current
  // host are both set, so a request that is not absolute gets kHost as its base. The tests of this
  // fixture check built requests and send nothing to this host.
  void SetUp() override {
    ServerTest::SetUp();
    discovery().setCurrentHostList({kHost});
    discovery().setCurrentHost(kHost);
  }

  // The signed text up to "&sign=", and whether the stand-in accepts its sign.
  static std::pair<QString, SignatureCheck> splitSigned(const QUrl& uri) {
    // The signature covers path and query, so scheme and authority are removed before the check.
    // The encoded form is pure ASCII, which is why fromLatin1 loses nothing.
    const QByteArray target = uri.toEncoded(QUrl::RemoveScheme | QUrl::RemoveAuthority);
    const auto substitution = standin::signSubstitution();
    const SignatureCheck check = standin::checkTargetSignature(target, *substitution).check;
    // The sign is the last parameter, hence the search from the end. An unsigned target gives -1
    // and is returned whole.
    const qsizetype sign = target.lastIndexOf("&sign=");
    return {QString::fromLatin1(sign < 0 ? target : target.left(sign)), check};
  }
};

}  // namespace

TEST(RequestFrameHelpers, QueryHelpersFollowTheFrameRules) {
  EXPECT_EQ(ApiClient::querySeparator("/a?b=1"), "&");
  EXPECT_EQ(ApiClient::querySeparator("/a"), "?");
  // appendQuery joins names and values as they are: the space in "x y" stays a space, so encoding
  // is left to a later step. The lead-in is written only when there is a pair to follow it, as the
  // empty map two checks below shows.
  EXPECT_EQ(ApiClient::appendQuery({{"a", "1"}, {"b", "x y"}}, "?"), "?a=1&b=x y");
  EXPECT_EQ(ApiClient::appendQuery({{"a", "1"}}, ""), "a=1");
  EXPECT_EQ(ApiClient::appendQuery({}, "&"), "");
  EXPECT_EQ(ApiClient::md5Hex(QStringLiteral("abc")), "900150983cd24fb0d6963f7d28e17f72");
  // A missing text gives an empty string, not the digest of an empty text, so the two cases stay
  // distinguishable.
  EXPECT_EQ(ApiClient::md5Hex(std::nullopt), "");
  EXPECT_EQ(ApiClient::portSuffix(QUrl("https://h.example/x")), "");
  // A port is written only when it differs from the default of its scheme: 443 for https and 80
  // for http give nothing, 8443 gives ":8443".
  EXPECT_EQ(ApiClient::portSuffix(QUrl("https://h.example:443/x")), "");
  EXPECT_EQ(ApiClient::portSuffix(QUrl("http://h.example:80")), "");
  EXPECT_EQ(ApiClient::portSuffix(QUrl("https://h.example:8443")), ":8443");
}

TEST(RequestFrameHelpers, ValuesCannotAddParametersAndEncodeLikeLiteralTextOtherwise) {
  // The constructor takes literal text: its "?" starts the query and its "#" stays, while a bare
  // "%" becomes "%25". Names and values given to addQuery also have "&", "=", "#", "?" and "+"
  // encoded, so "a&b=c#d?e+f" remains one value. The target already has a query, so the new pair
  // is joined with "&".
  RequestTarget target("/p a/%/[x]?q=\u00fc~#");
  target.addQuery("k&=", "a&b=c#d?e+f %\u4f60");
  EXPECT_EQ(target.encoded(), "/p%20a/%25/%5Bx%5D?q=%C3%BC~#&k%26%3D=a%26b%3Dc%23d%3Fe%2Bf%20%25%E4%BD%A0");
  // Without those five characters a value is byte-identical to literal text.
  const QString plain = QStringLiteral("a-b_c.d!$'()*,;:@/~ \u00e9\U0001F600");
  EXPECT_EQ(RequestTarget().appendValue(plain).encoded(), RequestTarget(plain).encoded());
  EXPECT_EQ(RequestTarget(plain).encoded(), "a-b_c.d!$'()*,;:@/~%20%C3%A9%F0%9F%98%80");
  // A "?" inside a value never starts the query.
  RequestTarget path("/x");
  // The appended "?" becomes "%3F", so the target still counts as having no query and addQuery
  // must open it with a real "?".
  path.appendValue("?y");
  path.addQuery("z", "1");
  EXPECT_EQ(path.encoded(), "/x%3Fy?z=1");
}

TEST_F(RequestFrameTest, GetTargetsAreAssembledAndSignedByteForByte) {
  // The remote value is a list of names separated by "|". "absent" has no value in clipboardParams
  // and is left out, and the second "note" adds nothing, so just two parameters are expected.
  setRemote("req_append_clipboard_data", "note|src|absent|note");
  appValues().clipboardParams = {{"note", QStringLiteral("\u4f60 ok")}, {"src", "a&b=c#d?e+f"}};
  const QString clip = QStringLiteral("note=%E4%BD%A0%20ok&src=a%26b%3Dc%23d%3Fe%2Bf");
  // Longer than the 200 characters that the "overrides" case expects to survive: 250 go in and the
  // last 50 are cut.
  const QString longChannel = QString(250, u'c');

  // The base and signedText together make up the URL without its sign. For the whole-URL lookup
  // the base is empty, so signedText holds scheme and host as well.
  struct Case {
    const char* name;
    RequestTarget path;
    GetOptions options;
    QString base;
    QString signedText;  // up to "&sign=", or the whole target when unsigned
    bool isSigned = true;
  };
  // The option sets build on one another by copying: unsignedPlain has neither common fields nor a
  // sign, and lookup adds an absolute URL to that. Changing an earlier set therefore changes the
  // later ones.
  GetOptions noCommon;
  noCommon.commonQuery = false;
  GetOptions unsignedPlain = noCommon;
  unsignedPlain.isSigned = false;
  GetOptions hostTest = noCommon;
  hostTest.absolute = true;
  hostTest.basePrefix = "https://h2.example:8443";
  GetOptions lookup = unsignedPlain;
  lookup.absolute = true;
  GetOptions longPrefix;
  // At 400 characters the prefix is longer than the whole assembled URL. The request is not
  // absolute, so the expected result is the ordinary one with kHost as its base.
  longPrefix.basePrefix = QString(400, u'x');
  GetOptions overrides;
  overrides.langOverride = "zh_hans";
  overrides.channelOverride = longChannel;

  const QString common = "?" + kCommon + "&" + clip + "&" + kStamp;
  // An empty path puts the "?" directly after the host, and a path with its own query is continued
  // with "&". The unsigned rows expect no timestamp either: the stamp comes and goes with the
  // sign.
  const Case cases[] = {
      {"empty path", "", {}, kHost, common},
      {"leading slash added", "light/dispatch/v2", {}, kHost, "/light/dispatch/v2" + common},
      {"path with a query",
       "/light/dispatch/v2?cmd=status",
       {},
       kHost,
       "/light/dispatch/v2?cmd=status&" + kCommon + "&" + clip + "&" + kStamp},
      {"no common query", "/light/link", noCommon, kHost, "/light/link?" + clip + "&" + kStamp},
      {"unsigned", "/x", unsignedPlain, kHost, "/x?" + clip, false},
      {"host test", "https://h2.example:8443/light/link", hostTest, "https://h2.example:8443",
       "/light/link?" + clip + "&" + kStamp},
      {"whole URL, unsigned", "https://ip.example/json", lookup, "", "https://ip.example/json?" + clip,
       false},
      {"prefix longer than the text", "/light/link", longPrefix, kHost, "/light/link" + common},
      {"overrides", "/a", overrides, kHost,
       "/a?app=morvaleq&version=1.6.0&lang=zh_hans&platform=macos&device=0f3a&channel=" +
           longChannel.left(200) + "&" + clip + "&" + kStamp},
      {"literal encoding", "/p a/[x]?q=\u00fc", noCommon, kHost,
       "/p%20a/%5Bx%5D?q=%C3%BC&" + clip + "&" + kStamp},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const BuiltRequest built = api().buildGet(c.path, c.options);
    EXPECT_EQ(built.base, c.base);
    const QString full = QString::fromLatin1(built.uri.toEncoded());
    // This has to stop the case, because the checks below cut off base.size() characters and would
    // compare unrelated text if the URL began differently.
    ASSERT_TRUE(full.startsWith(c.base)) << full.toStdString();
    const auto [signedText, check] = splitSigned(built.uri);
    if (c.isSigned) {
      EXPECT_EQ(full.mid(c.base.size()).section("&sign=", 0, 0), c.signedText);
      EXPECT_EQ(check, SignatureCheck::Valid);
    } else {
      // The whole remainder is compared, so a stray timestamp or sign on an unsigned request fails
      // here.
      EXPECT_EQ(full.mid(c.base.size()), c.signedText);
    }
  }
}

TEST_F(RequestFrameTest, SignaturesMatchTheOnesComputedOutside) {
  appValues().currentLanguage = "zh_hans";
  setRemote("req_append_clipboard_data", "note");
  appValues().clipboardParams = {{"note", QStringLiteral("\u4f60 ok")}};
  const BuiltRequest config = api().buildGet("/light/dispatch/v2?cmd=const&active=true", {});
  EXPECT_EQ(config.uri.toEncoded(QUrl::RemoveScheme | QUrl::RemoveAuthority),
            "/light/dispatch/v2?cmd=const&active=true&app=morvaleq&version=1.6.0&lang=zh_hans&platform=macos"
            "&device=0f3a&channel=morvaleq&note=%E4%BD%A0%20ok&timestamp=1700000000123"
            "&sign=d46cea82f767a144b65cf712da5847b8");

  // Clearing the remote configuration also removes the list of clipboard names. "note" still has
  // its value in clipboardParams but is no longer named, so it is missing from the URL expected
  // next.
  appConfig().remoteConfig.clear();
  GetOptions hostTest;
  hostTest.absolute = true;
  hostTest.commonQuery = false;
  hostTest.basePrefix = kHost;
  EXPECT_EQ(api().buildGet(kHost + "/light/link", hostTest).uri.toEncoded(),
            kHost + "/light/link?timestamp=1700000000123&sign=55224ce550c160bf6cfb31e74f769afd");
}

TEST_F(RequestFrameTest, PostBodiesCarryTheCommonFieldsAndASignOfTheirVersion) {
  setRemote("req_append_clipboard_data", "note");
  appValues().clipboardParams = {{"note", "n"}};
  // "app", "lang" and "channel" collide with common fields on purpose, and the common values must
  // win. The escaped quotes, the non-ASCII character, the null, the nested object and the fraction
  // make the signature depend on exact serialisation, which is checked on the bytes of the body.
  const ordered_json params = {{"zeta", "\u4f60\"q\\"},
                               {"app", "other"},
                               {"lang", "fr"},
                               {"channel", "x"},
                               {"nested", {{"b", 1}, {"a", {true, nullptr}}}},
                               {"amount", 12.5}};
  const auto substitution = standin::signSubstitution();
  for (int version : {2, 3}) {
    SCOPED_TRACE(version);
    PostOptions options;
    options.signVersion = version;
    const BuiltRequest built = api().buildPost("api/v2/domain/report", params, options);
    // A POST has no query: the common fields, the timestamp and the sign travel in the body. The
    // missing leading slash is added as it is for a GET.
    EXPECT_EQ(built.uri.toEncoded(), kHost + "/api/v2/domain/report");
    EXPECT_EQ(built.http.contentType, "application/json; charset=utf-8");
    const ordered_json body = ordered_json::parse(built.http.body.toStdString());
    EXPECT_EQ(body["app"], "morvaleq");
    EXPECT_EQ(body["lang"], "en");
    EXPECT_EQ(body["channel"], "morvaleq");
    EXPECT_EQ(body["platform"], "macos");
    EXPECT_EQ(body["device"], "0f3a");
    EXPECT_EQ(body["note"], "n");
    // The timestamp is a JSON number here; a string with the same digits would not compare equal.
    EXPECT_EQ(body["timestamp"], 1700000000123);
    EXPECT_EQ(standin::checkBodySignature(built.http.body, version, *substitution).check,
              SignatureCheck::Valid);
    // The other version's rule does not accept it.
    EXPECT_EQ(standin::checkBodySignature(built.http.body, 5 - version, *substitution).check,
              SignatureCheck::Invalid);
  }
  // There are no fields to sign in an array, and the answer is an empty signature instead of an
  // exception.
  ordered_json notAMap = ordered_json::array();
  EXPECT_EQ(ApiClient::requestSignature(notAMap), "");
}

TEST_F(RequestFrameTest, MalformedRequestsAreNotSentAndAnswerFormatErrors) {
  struct Case {
    const char* name;
    QString host;
    std::optional<ordered_json> substitution;
  };
  const Case cases[] = {
      {"no host yet", "", std::nullopt},
      {"not a web address", "file:///etc", std::nullopt},
      {"malformed substitution", kHost, ordered_json::parse(R"([["ab","c"]])")},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The reset removes the host that SetUp or the row before has set. Without it the row with an
    // empty host could still find one.
    discovery().reset();
    discovery().setCurrentHost(c.host);
    if (c.substitution) DeploymentSettings::instance().override("signSubstitution", *c.substitution);
    const ordered_json reply = run(api().sendGet("/light/link"));
    EXPECT_EQ(reply["error"]["error_code"], "error_9500");
    EXPECT_EQ(reply["error"]["raw"]["type"], "FormatException");
    EXPECT_FALSE(reply["error"]["message"].get<std::string>().empty());
    standIn.overrideDeploymentSettings();
  }
  EXPECT_TRUE(standIn.requests().isEmpty());
  // These failures arise while the request is being built, so they reach the caller as an error
  // reply but leave no "error_app_api" event, unlike the time-out tested further down.
  EXPECT_FALSE(eventNames().contains("error_app_api"));
}

class WireTest : public ServerTest {};

TEST_F(WireTest, TheStandInReceivesExactlyTheSignedTarget) {
  useHost(0);
  setRemote("req_append_clipboard_data", "src");
  appValues().clipboardParams = {{"src", "a&b=c#d?e+f g"}};
  // Built separately from the request that is sent. The two targets can be equal only because the
  // clock stands still between them, which gives both the same timestamp and so the same sign.
  const BuiltRequest built = api().buildGet("/light/dispatch/v2?cmd=const", {});
  GetOptions raw;
  raw.rawReply = true;
  const ordered_json reply = run(api().sendGet("/light/dispatch/v2?cmd=const", raw));
  EXPECT_EQ(reply["status"], "ok");
  ASSERT_EQ(standIn.requests().size(), 1);
  const auto request = standIn.requests().front();
  EXPECT_EQ(request.target, built.uri.toEncoded(QUrl::RemoveScheme | QUrl::RemoveAuthority));
  EXPECT_EQ(request.signature.check, SignatureCheck::Valid);
  // The value arrives decoded as the original text, so neither its "&" nor its "=" has split it
  // into further parameters.
  EXPECT_EQ(request.queryValue("src"), "a&b=c#d?e+f g");

  const ordered_json posted = run(api().sendPostJson(
      "/api/v2/domain/report", {{"hub_invalid", ordered_json::array()}}, PostOptions{true, true, 2}));
  EXPECT_EQ(posted["status"], "ok");
  EXPECT_EQ(standIn.requests().back().signature.check, SignatureCheck::Valid);
  EXPECT_EQ(standIn.requests().back().header("Content-Type"), "application/json; charset=utf-8");
}

TEST_F(WireTest, OnlyA503IsRetriedAfter500750And1125Milliseconds) {
  useHost(0);
  auto& host = standIn.host(0);
  // No count is set on this script, so it answers each of the four attempts with a 503.
  host.script("/light/link", replyStatus(503));
  GetOptions options;
  options.commonQuery = false;
  Running<ordered_json> request(api().sendGet("/light/link", options));
  // Each wait is one and a half times the one before: 500, 750, 1125.
  const qint64 waits[] = {500, 750, 1125};
  for (int retry = 0; retry < 3; ++retry) {
    ASSERT_TRUE(pumpUntil([&] { return host.requests().size() == retry + 1; }));
    // The wait starts when the 503 has arrived.
    ASSERT_TRUE(pumpUntil([&] { return clock->nextDueInMs() == waits[retry]; }));
    // The clock stops one millisecond short of the wait and the event queue is emptied, so a retry
    // that is due too early would already show in the count. The last millisecond then releases
    // it.
    clock->advance(waits[retry] - 1);
    VirtualClock::drainEvents();
    EXPECT_EQ(host.requests().size(), retry + 1) << "retried too early";
    clock->advance(1);
  }
  const ordered_json reply = request.get();
  const auto requests = host.requests();
  ASSERT_EQ(requests.size(), 4);
  for (int i = 1; i < 4; ++i) {
    // The distances are exact because the arrival times are read from the virtual clock.
    EXPECT_EQ(requests[i].receivedMs - requests[i - 1].receivedMs, waits[i - 1]);
    EXPECT_EQ(requests[i].target, requests[0].target) << "a retry resends the same signed URL";
  }
  // The fourth 503 is not retried again but handed to the caller, with the HTTP status as a number
  // in "code".
  EXPECT_EQ(reply["error"]["code"], 503);

  host.clearRequests();
  host.clearScripts();
  host.script("/light/link", replyStatus(500));
  // A 500 is final at once: the single recorded request shows that no retry followed.
  EXPECT_EQ(run(api().sendGet("/light/link", options))["error"]["code"], 500);
  EXPECT_EQ(host.requests().size(), 1);
}

TEST_F(WireTest, TheTimeOutCoversRetriesAndGivesItsOwnCode) {
  useHost(0);
  auto& host = standIn.host(0);
  ScriptedReply busy = replyStatus(503);
  // The scripts are used in order. The 503 is spent after one answer, so the retry meets the reply
  // that hangs.
  busy.times = 1;
  host.script("/api/v1/slow", busy);
  host.script("/api/v1/slow", replyHang());
  GetOptions options;
  options.timeoutMs = 1000;
  Running<ordered_json> request(api().sendGet("/api/v1/slow?cmd=probe", options));
  // Two timers are due at this point, the deadline of the whole call and the 500 ms wait before
  // the retry. Waiting for both makes sure that the next step fires the retry.
  ASSERT_TRUE(pumpUntil([&] { return host.requests().size() == 1 && clock->pendingTimers() == 2; }));
  clock->advance(500);
  ASSERT_TRUE(pumpUntil([&] { return host.hangingRequests() == 1; }));
  // 500 + 499 = 999 ms have now passed since the call began, one short of its 1000 ms. The second
  // attempt has had just 499 ms, so a deadline that started anew with each attempt would not end
  // the call at the next millisecond.
  clock->advance(499);
  VirtualClock::drainEvents();
  EXPECT_FALSE(request.done());
  clock->advance(1);
  const ordered_json reply = request.get();
  EXPECT_EQ(reply["error"]["error_code"], "error_9408");
  EXPECT_EQ(reply["error"]["raw"]["type"], "TimeoutException");
  EXPECT_TRUE(pumpUntil([&] { return host.hangingRequests() == 0; })) << "the hanging request is given up";
  const QVariantMap event = lastEvent("error_app_api");
  // The event names the path as the caller gave it, without the parameters added for sending, and
  // the host in a field of its own.
  EXPECT_EQ(event["url"], "/api/v1/slow?cmd=probe");
  EXPECT_EQ(event["code"], "error_9408");
  EXPECT_EQ(event["type"], "TimeoutException");
  EXPECT_EQ(event["host"], hostUrl(0));
}

// The requests of a thread share its network manager, and nothing else: no
// cookie goes from one reply to a later request, and a request that ends
// early, or whose handshake fails and is retried with other trust, leaves
// another one in flight to its reply.
TEST_F(WireTest, RequestsShareNoCookiesAndOneEndingEndsNoOther) {
  useHost(0);
  ScriptedReply marked = replyJson({{"status", "ok"}});
  // The path "/" covers the second request, so a shared cookie store would send this cookie back.
  marked.headers = {{"Set-Cookie", "session=abc; Path=/"}};
  standIn.host(0).script("/light/link", marked);
  run(api().sendGet("/light/link"));
  run(api().sendGet("/light/link"));
  ASSERT_EQ(standIn.host(0).requests().size(), 2);
  EXPECT_EQ(standIn.host(0).requests().back().header("Cookie"), "");
  standIn.host(0).clearScripts();

  struct Case {
    const char* name;
    bool untrusted;  // else the request hangs until its deadline
    const char* code;
  };
  const Case cases[] = {
      {"its deadline passes", false, "error_9408"},
      {"its handshake fails under both trusts", true, "error_9502"},
  };
  // Longer than the 1000 ms deadline of the request that ends early, so the other one is still
  // waiting when that happens.
  constexpr qint64 kOtherDelayMs = 2000;
  GetOptions absolute;
  absolute.absolute = true;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The long request goes to the second host, so that the first can change its certificate or
    // hang without touching it.
    standIn.host(1).script("/light/link", replyDelay(kOtherDelayMs));
    Running<ordered_json> other(api().sendGet(hostUrl(1) + "/light/link", absolute));
    // The other request must have reached its server before the early one starts; otherwise the
    // test would not show what happens to a request in flight.
    ASSERT_TRUE(pumpUntil([&] { return standIn.host(1).parkedRequests() == 1; }));

    GetOptions early;
    early.timeoutMs = 1000;
    qint64 waited = 0;
    if (c.untrusted) {
      standIn.host(0).setCertificateMode(CertificateMode::SelfSigned);
      EXPECT_EQ(run(api().sendGet("/light/link", early))["error"]["error_code"], c.code);
    } else {
      standIn.host(0).script("/api/v1/slow", replyHang());
      Running<ordered_json> ending(api().sendGet("/api/v1/slow", early));
      ASSERT_TRUE(pumpUntil([&] { return standIn.host(0).hangingRequests() == 1; }));
      clock->advance(*early.timeoutMs);
      // Only the deadline row moves the clock. The remaining delay is then 2000 - 1000 = 1000 ms,
      // against the full 2000 ms in the handshake row.
      waited = *early.timeoutMs;
      EXPECT_EQ(ending.get()["error"]["error_code"], c.code);
    }
    VirtualClock::drainEvents();
    EXPECT_FALSE(other.done());
    clock->advance(kOtherDelayMs - waited);
    const ordered_json reply = other.get();
    EXPECT_FALSE(reply.contains("error")) << reply.dump();
    // One request means that the reply belongs to the original attempt and not to one sent again
    // after an interruption.
    EXPECT_EQ(standIn.host(1).requests().size(), 1);
    standIn.host(0).setCertificateMode(CertificateMode::Trusted);
    standIn.host(0).clearScripts();
    standIn.host(1).clearScripts();
    standIn.clearRequests();
    standIn.host(1).clearRequests();
  }
}
