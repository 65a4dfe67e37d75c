// Reply handling: every reply form from the stand-in, the charset and object
// rules, the host check, the local error codes with their analytics events,
// and the fetch cache.
#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include "lib/core/preferences.h"
#include "lib/server/api_errors.h"
#include "lib/server/http_client.h"
#include "tests/lib/server/server_fixture.h"

using namespace morvaleq;
using namespace morvaleq::testing;
using standin::ScriptedReply;

namespace {

class ReplyTest : public ServerTest {
 protected:
  void SetUp() override {
    ServerTest::SetUp();
    useHost(0);
  }
  // Runs one GET to its end. With rawReply set, the server's object comes back without the usual
  // "data" or "error" wrapping, whatever its status.
  ordered_json get(const char* path, bool rawReply = false) {
    GetOptions options;
    options.rawReply = rawReply;
    options.commonQuery = false;
    return run(api().sendGet(path, options));
  }
};

}  // namespace

// An object that has "data" is kept whole with its other entries, and one without it is put under
// "data". Other bodies become text under "data". An error status gathers the body's fields under
// "error", unless the body brings an "error" of its own.
TEST_F(ReplyTest, EveryReplyFormBecomesItsMap) {
  const std::string busyMessage =
      "The server could not handle the request (500 Internal Server Error). "
      "Please try again later.";
  struct Case {
    const char* name;
    ScriptedReply reply;
    bool rawReply;
    ordered_json expected;
  };
  // Only a body that is a single line from "{" to "}" is taken as an object. A trailing line
  // break, or U+2028 (the bytes e2 80 a8) inside a string, leaves it as text. Without a charset
  // the bytes are read as Latin-1, so e9 becomes c3 a9 in UTF-8. The charset parameter is found
  // whatever its case and with or without quotes.
  const Case cases[] = {
      {"empty 200", standin::replyStatus(200), false, {{"data", ordered_json::object()}}},
      {"data kept",
       standin::replyJson({{"data", {{"x", 1}}}, {"y", 2}}),
       false,
       {{"data", {{"x", 1}}}, {"y", 2}}},
      {"object wrapped", standin::replyJson({{"x", 1}}), false, {{"data", {{"x", 1}}}}},
      {"list is text",
       standin::replyBody("[1,2]", "application/json; charset=utf-8"),
       false,
       {{"data", "[1,2]"}}},
      {"line break is text",
       standin::replyBody("{\"x\":1}\n", "application/json; charset=utf-8"),
       false,
       {{"data", "{\"x\":1}\n"}}},
      {"line separator is text",
       standin::replyBody("{\"x\":\"a\xe2\x80\xa8\"}", "application/json; charset=utf-8"),
       false,
       {{"data", "{\"x\":\"a\xe2\x80\xa8\"}"}}},
      {"server error",
       standin::replyJson({{"status", "fail"}, {"reason", "x"}}, 500),
       false,
       {{"error", {{"code", 500}, {"reason", "x"}, {"message", busyMessage}, {"status", "fail"}}}}},
      {"server error, raw",
       standin::replyJson({{"status", "fail"}, {"reason", "x"}}, 500),
       true,
       {{"status", "fail"}, {"reason", "x"}}},
      {"server's own error",
       standin::replyJson({{"error", {{"code", 7}}}}, 403),
       false,
       {{"error", {{"code", 7}}}}},
      {"empty 200, raw",
       standin::replyStatus(200),
       true,
       {{"error",
         {{"code", 200},
          {"reason", "OK"},
          {"message", "The server could not handle the request (200 OK). Please try again later."}}}}},
      {"raw keeps a 404 body", standin::replyJson({{"a", 1}}, 404), true, {{"a", 1}}},
      {"latin-1 without charset",
       standin::replyBody("caf\xe9", "text/plain"),
       false,
       {{"data", "caf\xc3\xa9"}}},
      {"utf-8 named",
       standin::replyBody("{\"a\":\"\xc3\xa9\"}", "application/json;Charset=\"UTF-8\""),
       false,
       {{"data", {{"a", "\xc3\xa9"}}}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    standIn.host(0).script("/api/v1/form", c.reply);
    EXPECT_EQ(get("/api/v1/form", c.rawReply), c.expected);
    // Drops the script so that the next case is answered by its own reply on the same path.
    standIn.host(0).clearScripts();
  }
  // The 500, 403 and 404 replies are answers of the server, so none of them is logged as a local
  // error.
  EXPECT_FALSE(eventNames().contains("error_app_api"));
}

// Local errors carry a text such as "error_9500" in "error_code", unlike the numeric "code" in the
// server's own error maps. "raw" keeps the kind of the exception behind them.
TEST_F(ReplyTest, MalformedBodiesAndForeignHostsAreLocalFormatErrors) {
  struct Case {
    const char* name;
    ScriptedReply reply;
  };
  // "{not json}" has the outline of an object, so it is parsed and fails instead of passing as
  // text. The bytes ff and fe never occur in UTF-8, and e9 lies above the ASCII range. The same
  // "caf\xe9" is accepted as Latin-1 when no charset is named.
  const Case cases[] = {
      {"not JSON", standin::replyBody("{not json}", "application/json; charset=utf-8")},
      {"bad UTF-8", standin::replyBody("\xff\xfe", "text/plain; charset=utf-8")},
      {"bad ASCII", standin::replyBody("caf\xe9", "text/plain; charset=us-ascii")},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    standIn.host(0).script("/api/v1/form", c.reply);
    const ordered_json reply = get("/api/v1/form");
    EXPECT_EQ(reply["error"]["error_code"], "error_9500");
    EXPECT_EQ(reply["error"]["raw"]["type"], "FormatException");
    standIn.host(0).clearScripts();
  }

  // A reply from a host that is neither listed nor saved is never used.
  discovery().setCurrentHostList({hostUrl(1)});
  // Requests still go to host 0, which SetUp chose, while the list now names host 1 alone. The
  // reply is refused even though it was asked for raw.
  const ordered_json foreign = get("/light/link", true);
  EXPECT_EQ(foreign["error"]["error_code"], "error_9500");
  EXPECT_EQ(foreign["error"]["reason"], "Exception: Host changed");
  // The list still lacks host 0, so the saved "host" is enough by itself. The write has to be
  // finished before the next request checks it.
  waitTask(serviceLocator().get<Preferences>()->setString("host", hostUrl(0)));
  EXPECT_EQ(get("/light/link", true)["mark"], "morvaleq");
}

// Nesting 100,000 levels deep is refused as a format error, not followed to its end. The limit has
// to hold on each way a body is read, because the charset decides which way is taken.
TEST_F(ReplyTest, ADeeplyNestedReplyIsAFormatErrorAndTheNextReplyIsRead) {
  // Some 200 KB, far below the body cap.
  const QByteArray deep = QByteArray(100'000, '[') + QByteArray(100'000, ']');
  struct Case {
    const char* name;
    ScriptedReply reply;
  };
  const Case cases[] = {
      {"read from its UTF-8 bytes", standin::replyBody("{\"data\":" + deep + "}", "application/json; charset=utf-8")},
      {"read from its Latin-1 text", standin::replyBody("{\"data\":" + deep + "}", "application/json")},
      {"deep in an error reply", [&] {
         // The status is set on the finished reply, and the lambda is called in place so that the
         // case can stay in the table.
         ScriptedReply reply = standin::replyBody("{\"error\":" + deep + "}", "application/json; charset=utf-8");
         reply.status = 500;
         return reply;
       }()},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    standIn.host(0).script("/api/v1/form", c.reply);
    const ordered_json reply = get("/api/v1/form");
    // The 500 case ends here too: a body that cannot be read outweighs the status, so no map with
    // the numeric code 500 is built.
    EXPECT_EQ(reply["error"]["error_code"], "error_9500");
    EXPECT_EQ(reply["error"]["raw"]["type"], "FormatException");
    standIn.host(0).clearScripts();
  }
  // Brackets inside a text are no nesting, and the client goes on.
  standIn.host(0).script("/api/v1/form",
                         standin::replyBody("{\"data\":\"" + deep + "\"}", "application/json; charset=utf-8"));
  EXPECT_EQ(get("/api/v1/form")["data"], deep.toStdString());
  EXPECT_EQ(get("/light/link", true)["mark"], "morvaleq");
}

// A refused connection and a failed handshake differ in code and in event name: error_7400 under
// "error_app_api", error_9502 under "invalid_domain".
TEST_F(ReplyTest, ConnectionFailuresGiveTheirCodesAndCleanedEvents) {
  standIn.host(0).closePort();
  const ordered_json refused = get("/light/dispatch/v2?cmd=status");
  EXPECT_EQ(refused["error"]["error_code"], "error_7400");
  EXPECT_EQ(refused["error"]["raw"]["kind"], "client");
  // The exception's text can quote the full request address with its signed query, which must not
  // reach the reason.
  EXPECT_FALSE(QString::fromStdString(refused["error"]["reason"]).contains("timestamp"));
  QVariantMap event = lastEvent("error_app_api");
  // The event names the path and query that the caller passed, without the host.
  EXPECT_EQ(event["url"], "/light/dispatch/v2?cmd=status");
  EXPECT_EQ(event["type"], "ClientException");
  EXPECT_EQ(event["code"], "error_7400");

  // The port has to be open again, or the next request would be refused before its handshake and
  // the certificate would not be looked at.
  standIn.host(0).openPort();
  standIn.host(0).setCertificateMode(standin::CertificateMode::SelfSigned);
  const ordered_json untrusted = get("/light/link", true);
  EXPECT_EQ(untrusted["error"]["error_code"], "error_9502");
  event = lastEvent("invalid_domain");
  EXPECT_EQ(event["code"], "error_9502");
  EXPECT_EQ(event["type"], "HandshakeException");
  EXPECT_FALSE(event.contains("url"));
  // The first request was refused at the closed port, so the host's list holds nothing from it
  // either.
  EXPECT_TRUE(standIn.host(0).requests().isEmpty()) << "nothing is sent over an untrusted connection";

  // The failed handshake brought the system's roots in beside the deployment's; its own still count.
  standIn.host(0).setCertificateMode(standin::CertificateMode::Trusted);
  EXPECT_TRUE(get("/light/link", true).contains("mark"));
}

TEST_F(ReplyTest, ABodyPastTheCapFailsAsAFormatErrorWithoutWaitingForTheRest) {
  // 64 * 1024 is 65536, the number that the expected reason below spells out.
  constexpr qint64 kCap = 64 * 1024;
  DeploymentSettings::instance().override("maxReplyBodyBytes", kCap);
  const QByteArray atCap(kCap, 'a');
  // The cap is checked at three points. A complete body of 65537 bytes is one too many. An
  // announced length of 200 MiB is refused from the header, before a byte of the body comes. With
  // no length given (-1), the 131072 bytes sent have to be counted as they arrive.
  struct Case {
    const char* name;
    ScriptedReply reply;
  };
  // The unfinished replies never end: only the cap can end their requests in time.
  const Case cases[] = {
      {"whole body one byte over", standin::replyBody(atCap + 'a', "text/plain")},
      {"announced length over, nothing sent", standin::replyUnfinished({}, 200 * 1024 * 1024)},
      {"no length, more than the cap sent", standin::replyUnfinished(atCap + atCap, -1)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    standIn.host(0).script("/api/v1/form", c.reply);
    ordered_json reply = get("/api/v1/form");
    EXPECT_EQ(reply["error"]["error_code"], "error_9500");
    EXPECT_EQ(reply["error"]["raw"]["type"], "FormatException");
    EXPECT_EQ(reply["error"]["reason"], "FormatException: the reply body is larger than 65536 bytes");
    standIn.host(0).clearScripts();
  }
  EXPECT_EQ(lastEvent("error_app_api").value("code"), "error_9500");

  // The limit is inclusive: exactly 65536 bytes pass, and one more fails as in the first case
  // above.
  standIn.host(0).script("/api/v1/form", standin::replyBody(atCap, "text/plain"));
  EXPECT_EQ(get("/api/v1/form")["data"], atCap.toStdString()) << "a body of the cap's size is whole";
}

// This test sets no cap of its own, so lowering the default below the size of such a list makes it
// fail.
TEST_F(ReplyTest, ANodeListOfTwentyThousandNodesFitsUnderTheDefaultCap) {
  ordered_json nodes = ordered_json::array();
  const ordered_json& model = standIn.data().demo.nodes["vip"][0];
  for (int i = 0; i < 20000; ++i) {
    ordered_json node = model;
    node["id"] = "v-" + std::to_string(i);
    nodes.push_back(std::move(node));
  }
  const ordered_json body{{"status", "ok"}, {"node", {{"vip", std::move(nodes)}}}};
  const QByteArray text = QByteArray::fromStdString(body.dump());
  // 4 MiB over 20,000 nodes is about 210 bytes a node. If the demo node shrank below that, the
  // test would no longer prove much, so it stops here.
  ASSERT_GT(text.size(), 4 * 1024 * 1024) << "a list of realistic size";
  standIn.host(0).script("/light/dispatch/v2?cmd=nodev2",
                         standin::replyBody(text, "application/json; charset=utf-8"));
  const ordered_json lists = run(api().fetchNodes("demo-token-101", "vip"));
  EXPECT_EQ(lists["vip"].size(), 20000u);
}

// The deadline counts from the start of the request and covers its retries. A plain GET is still
// open after 59,999 ms and ends at 60,000. With a retry the steps are 500, then 59,499, then 1,
// which gives the same total.
TEST_F(ReplyTest, EveryRequestEndsAtItsDeadlineOnVirtualTime) {
  struct Case {
    const char* name;
    // Without a value the setting is left alone. A text or 0 is no usable deadline, and the
    // default of 60,000 ms applies in its place.
    std::optional<ordered_json> setting;  // "requestTimeoutMs"
    qint64 deadlineMs;
    bool post;
    bool busyFirst;  // one 503 before the hang: the retry's wait counts in
  };
  const Case cases[] = {
      {"GET, default", std::nullopt, 60 * 1000, false, false},
      {"POST, default", std::nullopt, 60 * 1000, true, false},
      {"GET with a retry", std::nullopt, 60 * 1000, false, true},
      {"setting of the deployment", 5000, 5000, true, false},
      {"no usable setting", "soon", 60 * 1000, false, false},
      {"a deadline cannot be turned off", 0, 60 * 1000, true, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    if (c.setting) DeploymentSettings::instance().override("requestTimeoutMs", *c.setting);
    if (c.busyFirst) {
      ScriptedReply busy = standin::replyStatus(503);
      // Served once, the 503 gives way to the hanging reply scripted after it, so the order of the
      // two scripts matters.
      busy.times = 1;
      standIn.host(0).script("/api/v1/slow", busy);
    }
    standIn.host(0).script("/api/v1/slow", standin::replyHang());
    // The request is started without waiting for its result, so that the test can move the clock
    // while it is open.
    Running<ordered_json> request(c.post ? api().sendPostJson("/api/v1/slow")
                                         : api().sendGet("/api/v1/slow", GetOptions{}));
    qint64 waited = 0;
    if (c.busyFirst) {
      // The retry's timer must exist before the clock moves, or the 500 ms would pass without
      // waking it. It is the next one due, well ahead of the deadline.
      ASSERT_TRUE(pumpUntil([&] { return clock->nextDueInMs() == 500; }));
      clock->advance(500);
      waited = 500;
    }
    // Waits until the request has reached the host, so that what runs out is the wait for a reply
    // and not the connecting.
    ASSERT_TRUE(pumpUntil([&] { return standIn.host(0).hangingRequests() == 1; }));
    clock->advance(c.deadlineMs - waited - 1);
    // Delivers the events that are due, so that a request ending 1 ms too early would show as
    // done.
    VirtualClock::drainEvents();
    EXPECT_FALSE(request.done());
    clock->advance(1);
    ordered_json reply = request.get();
    EXPECT_EQ(reply["error"]["error_code"], "error_9408");
    EXPECT_EQ(reply["error"]["message"], toStd(serverText("error_9408")));
    EXPECT_EQ(lastEvent("error_app_api").value("code"), "error_9408");
    // The socket closes in real time, not on the virtual clock, so the host may notice it a little
    // later.
    EXPECT_TRUE(pumpUntil([&] { return standIn.host(0).hangingRequests() == 0; }))
        << "the connection is closed, not left open";
    standIn.host(0).clearScripts();
    standIn.clearRequests();
    standIn.host(0).clearRequests();
    // A null takes the place of the case's value, so that 5000, for example, does not carry over
    // into a later case.
    DeploymentSettings::instance().override("requestTimeoutMs", ordered_json());
  }
}

namespace {

// The threads of this process whose name starts with `prefix`. A stopped
// QThread reports its end a moment before its system thread is gone.
int threadsNamedNow(const QByteArray& prefix) {
  int count = 0;
  // Linux lists each thread of the process as a directory here, with the thread's name in its
  // "comm" file.
  for (const QFileInfo& task : QDir(QStringLiteral("/proc/self/task")).entryInfoList(QDir::Dirs | QDir::NoDotAndDotDot)) {
    QFile comm(task.filePath() + QStringLiteral("/comm"));
    // A thread can end between the listing and this open. The open then fails and the thread is
    // rightly not counted.
    if (comm.open(QIODevice::ReadOnly) && comm.readAll().startsWith(prefix)) ++count;
  }
  return count;
}
int threadsNamed(const QByteArray& prefix, int expected) {
  // Gives the count up to two seconds to settle while events are handled. The result is not
  // checked, because the fresh count returned next lets a failing test show the real number.
  pumpUntil([&] { return threadsNamedNow(prefix) == expected; }, 2000);
  return threadsNamedNow(prefix);
}

}  // namespace

// The managers' HTTP threads are stopped before the process's statics go, as
// at the application's end; requests sent after that are served again.
TEST_F(ReplyTest, ShuttingTheNetworkDownStopsItsHttpThreadsAndALaterRequestIsServed) {
  // The kernel keeps only 15 characters of a thread's name, so a prefix must not be longer. This
  // one has 14.
  const QByteArray httpThread = "QNetworkAccess";
  // Those of the earlier tests' managers, the ones whose deletion no event
  // loop ran among them.
  HttpClient::shutDownThreadNetwork();
  // The later counts of 1 and 0 mean something only from an empty start, so the test stops if a
  // thread is left over.
  ASSERT_EQ(threadsNamed(httpThread, 0), 0);
  standIn.host(0).script("/api/v1/form", standin::replyBody("first", "text/plain"));
  EXPECT_EQ(get("/api/v1/form")["data"], "first");
  EXPECT_EQ(threadsNamed(httpThread, 1), 1) << "the manager stays for the next request";

  HttpClient::shutDownThreadNetwork();
  EXPECT_EQ(threadsNamed(httpThread, 0), 0);

  standIn.host(0).clearScripts();
  standIn.host(0).script("/api/v1/form", standin::replyBody("again", "text/plain"));
  // The shutdown is not final: this request gets a new manager, whose thread the next shutdown has
  // to stop as well.
  EXPECT_EQ(get("/api/v1/form")["data"], "again");
  HttpClient::shutDownThreadNetwork();
  EXPECT_EQ(threadsNamed(httpThread, 0), 0);
}

// The type is passed in and out. A type name at the start of the text is cut off, and it is added
// to the type if it differs. The address goes with its ", uri=" part, a path such as /x loses its
// query, and the bare host name becomes HOST.
TEST(CleanedErrorReason, DropsAddressesHostAndLeadingTypeName) {
  const QUrl uri("https://api.example:8443/light/link?timestamp=1&sign=abc");
  struct Case {
    QString text;
    QString reason;
    QString type;
  };
  const Case cases[] = {
      {"ClientException: Connection refused, uri=https://api.example:8443/light/link?timestamp=1&sign=abc",
       "Connection refused", "ClientException"},
      {"ClientException with SocketException: reset by api.example", "reset by HOST",
       "ClientException: ClientException with SocketException"},
      {"Exception: Host changed", "Host changed", "Exception"},
      {"FormatException: bad at /x?token=secret near", "bad at /x near", "FormatException"},
      {": leading colon only", ": leading colon only", "Exception"},
  };
  for (const Case& c : cases) {
    // The part before the first ": " is the type handed in. In the second case "ClientException"
    // goes in, and the longer name found in the text is appended to it. The last text has no name
    // before its colon, so both text and type stay as they are.
    QString type = c.type.section(": ", 0, 0);
    EXPECT_EQ(cleanedErrorReason(c.text, uri, &type), c.reason) << c.text.toStdString();
    EXPECT_EQ(type, c.type) << c.text.toStdString();
  }
}

TEST(ApiErrors, TextFormsAndTheirCodes) {
  // With both parts given, the reason comes first and the message follows the arrow.
  EXPECT_STREQ(ApiException("m", "r").what(), "ApiException: r -> m");
  EXPECT_STREQ(ApiException("m").what(), "ApiException: m");
  // A numeric reason is turned into text, and the missing message is filled in from the server
  // text for error_503.
  EXPECT_EQ(apiExceptionText(apiExceptionFromError({{"reason", 5}})),
            "ApiException: 5 -> " + serverText("error_503"));
  EXPECT_STREQ(PlainError("gone").what(), "Exception: gone");
  EXPECT_STREQ(PlainError().what(), "Exception");
  // The text decides between client errors: this one gives error_7408, while the refused
  // connection in the test above gave error_7400.
  EXPECT_EQ(LocalError::fromException(std::make_exception_ptr(ClientError("Socket operation timed out")))
                .errorCode(),
            "error_7408");
  // An exception of a type without a code of its own falls back to error_9500.
  EXPECT_EQ(LocalError::fromException(std::make_exception_ptr(std::logic_error("x"))).errorCode(),
            "error_9500");
  const LocalError tls{LocalErrorKind::Tls, "HandshakeException", "HandshakeException: x"};
  // The kind survives the way through JSON, so the code worked out afterwards is the same. JSON
  // that is not a map gives no error object at all.
  EXPECT_EQ(LocalError::fromJson(tls.toJson())->errorCode(), "error_9502");
  EXPECT_FALSE(LocalError::fromJson("text"));
}

// ------------------------------------------------------------------ fetch cache

class FetchCacheTest : public ServerTest {
 protected:
  void SetUp() override {
    ServerTest::SetUp();
    // Fetch times are recorded only while the hosts are ready, so without this markFetched would
    // do nothing.
    discovery().setHostsReady(true);
  }
  // One minute in microseconds, the unit of the clock's and the cache's times. maxAgeMs is in
  // milliseconds, so the two must not be mixed.
  static constexpr qint64 kMinute = 60LL * 1000 * 1000;
};

// A fetch in progress rules out another one. Otherwise the last fetch is compared with the
// server's time for the key, and the options decide what happens when that time is unknown.
TEST_F(FetchCacheTest, NeedsFetchFollowsProgressFetchTimesAndServerTimes) {
  const qint64 now = clock->nowMicros();
  struct Case {
    const char* name;
    std::optional<qint64> fetched;   // "node_list" in "en"
    std::optional<qint64> modified;  // absent: no entry; kNone: known without time
    bool inProgress;
    NeedsFetchOptions options;
    bool expected;
  };
  // Stands for an entry that exists but holds no time, which the cache keeps apart from having no
  // entry.
  const qint64 kNone = -1;
  NeedsFetchOptions plain, noCompare, noServerTime, maxAge, zh, suffix;
  noCompare.compareModified = false;
  noServerTime.requireServerTime = false;
  maxAge.requireServerTime = false;
  maxAge.maxAgeMs = 60 * 1000;
  // Fetch times are kept for each language. The table's times are stored under "en", so this
  // language has never been fetched.
  zh.forLanguage = "zh_hans";
  suffix.keySuffix = "_HK";
  // With a maximum age of 60,000 ms, a fetch 30 seconds old still counts and one 2 minutes old
  // does not. Without a maximum age or a required server time, even a fetch made just now is
  // repeated.
  const Case cases[] = {
      {"never fetched, server time known", std::nullopt, now, false, plain, true},
      {"in progress", std::nullopt, std::nullopt, true, plain, false},
      {"fetched before the server time", now - kMinute, now, false, plain, true},
      {"fetched after the server time", now, now - kMinute, false, maxAge, false},
      {"server time required but unknown", now, std::nullopt, false, plain, false},
      {"known without time", now - 10 * kMinute, kNone, false, plain, false},
      {"no server time, no max age", now, std::nullopt, false, noServerTime, true},
      {"max age not passed", now - 30 * 1000 * 1000, std::nullopt, false, maxAge, false},
      {"max age passed", now - 2 * kMinute, std::nullopt, false, maxAge, true},
      {"no comparing", now, now + kMinute, false, noCompare, true},
      {"other language never fetched", now, std::nullopt, false, zh, true},
      {"suffix never fetched", now, std::nullopt, false, suffix, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Entries left by the case before would otherwise stand in for those that this case leaves
    // out.
    api().clearFetchState();
    if (c.fetched) api().fetchTimes["en"]["node_list"] = *c.fetched;
    if (c.modified)
      api().lastModifiedTimes["node_list"] = *c.modified == kNone ? std::optional<qint64>() : c.modified;
    if (c.inProgress) api().fetchInProgress["node_list"] = true;
    EXPECT_EQ(api().needsFetch("node_list", c.options), c.expected);
  }
}

TEST_F(FetchCacheTest, MarkFetchedRecordsOnlyWhileHostsAreReady) {
  api().markFetched("config");
  MarkFetchedOptions zh;
  zh.forLanguage = "zh_hans";
  api().markFetched("config", zh);
  EXPECT_EQ(api().fetchTimeMicros("config", "en"), clock->nowMicros());
  EXPECT_TRUE(api().fetchTimeMicros("config", "zh_hans"));
  MarkFetchedOptions clearAll;
  clearAll.clearAll = true;
  // clearAll turns the call round: it removes the key's times in both languages and records no new
  // one.
  api().markFetched("config", clearAll);
  EXPECT_FALSE(api().fetchTimeMicros("config", "en"));
  EXPECT_FALSE(api().fetchTimeMicros("config", "zh_hans"));

  discovery().setHostsReady(false);
  api().markFetched("config");
  // The entry was cleared just above, so its absence shows that this call recorded nothing.
  EXPECT_FALSE(api().fetchTimeMicros("config", "en"));
}

TEST_F(FetchCacheTest, ServerTimesOnlyMoveForwardAndAnUnusableOneSticks) {
  // Numbers are milliseconds and are stored as microseconds, so 1000 becomes 1,000,000. The date
  // text is read as UTC and gives 1,700,000,000 seconds. An unusable value for a key not yet
  // known, such as "soon" or a list, adds no entry.
  api().recordLastModified({{"a", 1000}, {"b", "2023-11-14 22:13:20"}, {"c", "soon"}, {"d", {1}}});
  EXPECT_EQ(api().lastModifiedTimes.value("a"), 1000 * 1000);
  EXPECT_EQ(api().lastModifiedTimes.value("b"), 1'700'000'000'000'000);
  EXPECT_FALSE(api().lastModifiedTimes.contains("c"));
  EXPECT_FALSE(api().lastModifiedTimes.contains("d"));

  // A text of digits is read as milliseconds too, here one second later than the date before.
  api().recordLastModified({{"a", 500}, {"b", "1700000001000"}});
  EXPECT_EQ(api().lastModifiedTimes.value("a"), 1000 * 1000) << "an older time changes nothing";
  EXPECT_EQ(api().lastModifiedTimes.value("b"), 1'700'000'001'000'000);

  // For a key already known, an unusable value keeps the entry but takes away its time. The later
  // 99999 would be newer than the first 1000, yet it does not bring a time back.
  api().recordLastModified({{"a", "never"}});
  ASSERT_TRUE(api().lastModifiedTimes.contains("a"));
  EXPECT_FALSE(api().lastModifiedTimes.value("a"));
  api().recordLastModified({{"a", 99999}});
  EXPECT_FALSE(api().lastModifiedTimes.value("a")) << "known without a time until cleared";

  // With the second argument true the new map replaces the whole table, so "a" and "b" are gone.
  api().recordLastModified({{"e", 1}}, true);
  EXPECT_EQ(api().lastModifiedTimes.keys(), QList<QString>{"e"});
  // Anything but a map is ignored and leaves the table as it was.
  api().recordLastModified("not a map");
  EXPECT_EQ(api().lastModifiedTimes.size(), 1);
}

TEST_F(FetchCacheTest, ANewerConfigurationTimeInAReplyStartsARefresh) {
  useHost(0);
  const qint64 serverTime = clock->nowMicros();  // the stand-in's "config" time
  GetOptions raw;
  raw.rawReply = true;

  // Fetched after the server's time: the reply only counts as a fresh fetch.
  api().fetchTimes["en"]["config"] = serverTime + 1;
  // Moves the clock on, so that the time of the fresh fetch can be told from the one set by hand.
  clock->advance(5000);
  run(api().sendGet("/light/link", raw));
  EXPECT_EQ(api().fetchTimeMicros("config", "en"), clock->nowMicros());
  EXPECT_TRUE(standIn.host(0).requests("/light/dispatch/v2").isEmpty());

  // Fetched before it: the configuration is fetched again.
  api().fetchTimes["en"]["config"] = serverTime - 1;
  api().lastModifiedTimes.clear();
  run(api().sendGet("/light/link", raw));
  // The refresh runs on after the request that set it off has returned, so the test has to wait
  // for it.
  ASSERT_TRUE(pumpUntil([&] { return standIn.host(0).requests("/light/dispatch/v2").size() == 1; }));
  EXPECT_EQ(standIn.host(0).requests("/light/dispatch/v2").front().queryValue("cmd"), "const");
  // Lets the refresh finish before the fixture is taken down. The default of true makes a missing
  // entry count as still running, so only an explicit false ends the wait.
  ASSERT_TRUE(pumpUntil([&] { return !api().fetchInProgress.value("config", true); }));
}
