// The service's stand-in itself: signature checks, scripted faults as a
// client sees them, the raw request record and the mirror pages.
#include "stand-ins/service/service_stand_in.h"

#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <QFile>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QRegularExpression>
#include <QSslSocket>
#include <QTextDocument>
#include <memory>

#include "lib/core/encrypted_storage.h"
#include "platform/core/clock.h"
#include "platform/core/deployment_settings.h"
#include "tests/support/wait.h"

using namespace morvaleq;
using namespace morvaleq::standin;
using morvaleq::testing::pumpUntil;

namespace {

// Signatures below were computed outside this code base (a short script over
// the default substitution list) for the timestamp 1700000000123.
constexpr char kLinkTarget[] = "/light/link?timestamp=1700000000123";
// This digest belongs to kLinkTarget alone. Changing a single character of that target, timestamp
// included, calls for a new digest here, because the sign covers the text.
constexpr char kLinkSign[] = "55224ce550c160bf6cfb31e74f769afd";
// The note parameter holds percent-encoded UTF-8 and an encoded space, so later tests can compare
// both the untouched target and the decoded value. The timestamp stands last because the sign has
// to follow it directly.
constexpr char kConfigTarget[] =
    "/light/dispatch/v2?cmd=const&active=true&app=morvaleq&version=1.6.0&lang=zh_hans&platform=macos"
    "&device=0f3a&channel=morvaleq&note=%E4%BD%A0%20ok&timestamp=1700000000123";
constexpr char kConfigSign[] = "d46cea82f767a144b65cf712da5847b8";

// Holds copies of what a reply carried, so it stays valid after get() or post() has destroyed the
// reply. When no HTTP answer arrived, status is 0, since the missing attribute converts to 0.
struct Result {
  QNetworkReply::NetworkError error = QNetworkReply::NoError;
  int status = 0;
  QByteArray contentType;
  QByteArray body;
  // The last argument turns parser exceptions off. A body that is not JSON becomes a null value,
  // so a look-up such as json()["mark"] yields null and the comparison fails instead of the parse
  // throwing.
  ordered_json json() const {
    auto parsed = ordered_json::parse(body.constData(), body.constData() + body.size(), nullptr, false);
    return parsed.is_discarded() ? ordered_json() : parsed;
  }
};

// Two character arrays cannot be joined with +, so the first operand of such a chain is wrapped
// here to make the whole chain a QByteArray.
QByteArray utf8(const char* text) { return QByteArray(text); }

class ServiceStandInTest : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_TRUE(standIn.start({0, 0})) << standIn.errorString().toStdString(); }
  // The settings are one instance shared by the whole process. Without this, overrides set by one
  // test would still apply in the next, also when a test stopped early at an ASSERT.
  void TearDown() override { DeploymentSettings::instance().clearOverrides(); }

  // The target must arrive already percent-encoded. Strict parsing rejects a malformed one instead
  // of repairing it, which would change the signed text without notice. Tests that need illegal
  // characters write to a socket themselves.
  QNetworkRequest request(int host, const QByteArray& target, bool trusting = true) {
    QNetworkRequest request(
        QUrl::fromEncoded(standIn.host(host).baseUrl().toLatin1() + target, QUrl::StrictMode));
    if (trusting) request.setSslConfiguration(standIn.trustingConfiguration());
    return request;
  }

  std::unique_ptr<QNetworkReply> start(const QNetworkRequest& request, const QByteArray& body = {},
                                       bool post = false) {
    QNetworkRequest copy(request);
    if (post) copy.setHeader(QNetworkRequest::ContentTypeHeader, "application/json; charset=utf-8");
    // A client that does not trust the authority gets its own manager: a
    // manager reuses a host's connection, TLS settings included.
    QNetworkAccessManager& manager =
        request.sslConfiguration().caCertificates().contains(standIn.caCertificate()) ? network
                                                                                      : untrustingNetwork;
    return std::unique_ptr<QNetworkReply>(post ? manager.post(copy, body) : manager.get(copy));
  }

  static Result finish(QNetworkReply* reply) {
    EXPECT_TRUE(pumpUntil([&] { return reply->isFinished(); })) << "no answer";
    Result result;
    result.error = reply->error();
    result.status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
    result.contentType = reply->rawHeader("Content-Type");
    // A reply that was aborted or failed may be closed, and reading a closed device only produces
    // a warning, so the body stays empty in that case.
    if (reply->isOpen()) result.body = reply->readAll();
    return result;
  }

  Result get(int host, const QByteArray& target, bool trusting = true) {
    auto reply = start(request(host, target, trusting));
    return finish(reply.get());
  }

  Result post(int host, const QByteArray& path, const QByteArray& body) {
    auto reply = start(request(host, path), body, true);
    return finish(reply.get());
  }

  // Works only for targets that already have a query, as the sign is added with "&". It must be
  // the last parameter, straight after the timestamp.
  static QByteArray signedTarget(const char* target, const char* sign) {
    return utf8(target) + "&sign=" + utf8(sign);
  }

  ScopedVirtualClock clock;
  ServiceStandIn standIn;
  QNetworkAccessManager network;
  QNetworkAccessManager untrustingNetwork;
};

TEST(RequestSignature, CanonicalTextsFollowTheWireRules) {
  // Top-level keys in UTF-16 code-unit order (U+1F600 sorts before U+FF21),
  // nested values in their own order, only quotes, backslashes and control
  // characters escaped.
  const auto body = ordered_json::parse(
      R"({"zeta":"last","app":"morvaleq","nested":{"b":1,"a":[true,null,"x\"y"]},"Upper":"\u4f60\n",)"
      R"("\ud83d\ude00":"smile","\uff21":"wide","timestamp":1700000000123})");
  EXPECT_EQ(
      canonicalBodyText(body).toStdString(),
      "{\"Upper\":\"\xe4\xbd\xa0\\n\",\"app\":\"morvaleq\",\"nested\":{\"b\":1,\"a\":[true,null,\"x\\\"y\"]},"
      "\"timestamp\":1700000000123,\"zeta\":\"last\",\"\xf0\x9f\x98\x80\":\"smile\",\"\xef\xbc\xa1\":"
      "\"wide\"}");
  const auto payment = ordered_json::parse(
      R"({"token":"abc","method":"alipay","fields":{"z":1,"a":"b"},"amount":12.5,"timestamp":1700000000123})");
  // Pairs follow each other with no separator. A top-level string loses its quotes, as in
  // method=alipay, while a nested value is written as JSON and keeps them, as in "a":"b".
  EXPECT_EQ(concatenatedBodyText(payment).toStdString(),
            R"(amount=12.5fields={"z":1,"a":"b"}method=alipaytimestamp=1700000000123token=abc)");
}

// The order of the steps matters because a later one also acts on the output of an earlier one.
// The literal 3 in the input ends as "!" too, as by then it looks the same as a former "e".
TEST(RequestSignature, SubstitutionStepsRunOneAfterAnother) {
  auto substitution = signSubstitution();
  ASSERT_TRUE(substitution);
  EXPECT_EQ(substitution->steps.size(), 11u);
  // "a" becomes "@" and then "9"; "e" becomes "3" and then "!".
  EXPECT_EQ(applySubstitution("a=e&3o", *substitution), "9_!.!0");
}

TEST(RequestSignature, TargetChecksNameTheirProblem) {
  auto substitution = signSubstitution();
  ASSERT_TRUE(substitution);
  struct Case {
    const char* name;
    QByteArray target;
    SignatureCheck check;
  };
  // Only an absent sign counts as Missing. A sign that is present is Invalid when it does not
  // match, when there is no timestamp, or when another parameter stands between timestamp and
  // sign. The second and third cases carry digests made with the substitution done wrongly or left
  // out.
  const Case cases[] = {
      {"valid", utf8(kLinkTarget) + "&sign=" + kLinkSign, SignatureCheck::Valid},
      {"steps applied at once", utf8(kLinkTarget) + "&sign=78015cea368cedaf8d034484abe3197e",
       SignatureCheck::Invalid},
      {"no substitution", utf8(kLinkTarget) + "&sign=eb327aefd091d896fd8cc512a73123b7",
       SignatureCheck::Invalid},
      {"upper-case digest", utf8(kLinkTarget) + "&sign=" + QByteArray(kLinkSign).toUpper(),
       SignatureCheck::Invalid},
      {"no sign", kLinkTarget, SignatureCheck::Missing},
      {"no timestamp", utf8("/light/link?x=1&sign=") + kLinkSign, SignatureCheck::Invalid},
      {"timestamp not last", utf8(kLinkTarget) + "&x=1&sign=" + kLinkSign, SignatureCheck::Invalid},
  };
  for (const Case& c : cases) {
    const SignatureResult result = checkTargetSignature(c.target, *substitution);
    EXPECT_EQ(result.check, c.check) << c.name;
    // The problem text is empty exactly when the check is Valid, so a refusal comes with an
    // explanation.
    EXPECT_EQ(result.problem.isEmpty(), c.check == SignatureCheck::Valid) << c.name;
  }
  // The hashed text is available even for a wrong sign, and the sign itself is not part of it.
  // Here "timestamp=" becomes "tim!st9mp_" and the final 3 of the number becomes "!".
  EXPECT_EQ(checkTargetSignature(utf8(kLinkTarget) + "&sign=x", *substitution).hashedText,
            "/light/link?tim!st9mp_170000000012!");
}

TEST(RequestSignature, MalformedSubstitutionStopsTheStart) {
  // The step's first text has two characters, which makes the list unusable. The override has to
  // be in place before start(), which reports the problem.
  DeploymentSettings::instance().override("signSubstitution", ordered_json::parse(R"([["ab","c"]])"));
  ServiceStandIn standIn;
  EXPECT_FALSE(standIn.start());
  EXPECT_FALSE(standIn.errorString().isEmpty());
  // This test has no fixture, so no TearDown clears the override. The checks above are EXPECTs,
  // which do not return early, so a failed check still leads here.
  DeploymentSettings::instance().clearOverrides();
}

TEST_F(ServiceStandInTest, SignedGetsAreAcceptedAndBadSignsRefused) {
  // The script names the path only, yet it also serves requests that add source, lang, timestamp
  // and sign.
  standIn.host(0).script("/api/all/translation", replyJson({{"data", {{"home", "Home"}}}}));
  const QByteArray apiTarget = "/api/all/translation?source=app&lang=en&timestamp=1700000000123";
  struct Case {
    const char* name;
    QByteArray target;
    int status;
    ordered_json expected;  // entries the reply must hold
    SignatureCheck check;
  };
  // The /light endpoints report a bad sign inside a 200 reply, so a client has to read the body to
  // notice it. The translation endpoint answers 403 with an error object instead.
  const ordered_json dispatchRefusal{{"status", "fail"}, {"reason", "invalid sign"}};
  const Case cases[] = {
      {"host test", signedTarget(kLinkTarget, kLinkSign), 200, {{"mark", "morvaleq"}}, SignatureCheck::Valid},
      {"configuration",
       signedTarget(kConfigTarget, kConfigSign),
       200,
       {{"status", "ok"}},
       SignatureCheck::Valid},
      {"wrong sign", signedTarget(kLinkTarget, "78015cea368cedaf8d034484abe3197e"), 200, dispatchRefusal,
       SignatureCheck::Invalid},
      {"no sign", kLinkTarget, 200, dispatchRefusal, SignatureCheck::Missing},
      {"api endpoint",
       apiTarget + "&sign=14ab80a99c9eb8ebf9699b92926ffabc",
       200,
       {{"data", {{"home", "Home"}}}},
       SignatureCheck::Valid},
      {"api endpoint, wrong sign",
       apiTarget + "&sign=" + kLinkSign,
       403,
       {{"error", {{"code", 403}, {"reason", "invalid sign"}, {"message", "invalid sign"}}}},
       SignatureCheck::Invalid},
  };
  for (const Case& c : cases) {
    // Emptying the record makes the count of 1 and the front entry below belong to this case
    // alone.
    standIn.clearRequests();
    const Result result = get(0, c.target);
    EXPECT_EQ(result.status, c.status) << c.name;
    const ordered_json reply = result.json();
    // Only the listed entries are compared, so a reply may hold more. A missing key reads as null
    // and fails against the expected value.
    for (auto it = c.expected.begin(); it != c.expected.end(); ++it)
      EXPECT_EQ(reply.value(it.key(), ordered_json()), it.value())
          << c.name << ": " << result.body.toStdString();
    // This has to be an ASSERT, because front() on an empty list is undefined.
    ASSERT_EQ(standIn.requests().size(), 1) << c.name;
    EXPECT_EQ(standIn.requests().front().signature.check, c.check) << c.name;
  }
}

TEST_F(ServiceStandInTest, SignedPostsOfBothVersionsAreChecked) {
  // The client's body in its own order; the sign covers the sorted form.
  const QByteArray report =
      "{\"zeta\":\"last\",\"app\":\"morvaleq\",\"nested\":{\"b\":1,\"a\":[true,null,\"x\\\"y\"]},\"Upper\":"
      "\"\\u4f60\\n\","
      "\"\\ud83d\\ude00\":\"smile\",\"\\uff21\":\"wide\",\"timestamp\":1700000000123,"
      "\"sign\":\"ce8577cdeee525996dce54fbb91e009e\"}";
  Result accepted = post(1, "/api/v2/domain/report", report);
  EXPECT_EQ(accepted.status, 200);
  EXPECT_EQ(accepted.json()["status"], "ok");
  EXPECT_EQ(accepted.json()["hub"].size(), 2u);
  // An accepted report is stored. The count is tested again after the refused ones, which must
  // leave it at 1.
  ASSERT_EQ(standIn.data().reports.size(), 1);
  EXPECT_EQ(standIn.data().reports.front()["zeta"], "last");

  struct Refused {
    const char* name;
    QByteArray body;
  };
  // Each variant differs from the accepted report in one respect and keeps the rest. The
  // replacements search for exact text, so an edit to the report must be repeated here; otherwise
  // the variant stays identical and is accepted.
  QByteArray reordered = report;
  reordered.replace(R"({"b":1,"a":[true,null,"x\"y"]})", R"({"a":[true,null,"x\"y"],"b":1})");
  QByteArray textStamp = report;
  textStamp.replace("1700000000123", "\"1700000000123\"");
  QByteArray unsigned_ = report;
  // The comma goes with the sign, so the remaining body is still valid JSON and is refused for the
  // missing sign alone.
  unsigned_.replace(",\"sign\":\"ce8577cdeee525996dce54fbb91e009e\"", "");
  for (const Refused& c :
       {Refused{"nested order changed", reordered}, Refused{"timestamp as text", textStamp},
        Refused{"no sign", unsigned_}, Refused{"not JSON", "timestamp=1&sign=x"}}) {
    const Result refused = post(1, "/api/v2/domain/report", c.body);
    EXPECT_EQ(refused.status, 403) << c.name;
    EXPECT_EQ(refused.json()["error"]["reason"], "invalid sign") << c.name;
  }
  EXPECT_EQ(standIn.data().reports.size(), 1);

  // Version 3 is the payment endpoint's; a version-2 sign of the same body fails there.
  standIn.host(1).script("/api/v3/pay", replyJson({{"status", "ok"}, {"order", "A1"}}));
  // The %1 marks where each sign goes. replace() changes its object in place, so each call below
  // works on a fresh copy.
  const QByteArray payment =
      R"({"token":"abc","method":"alipay","fields":{"z":1,"a":"b"},"amount":12.5,"timestamp":1700000000123,"sign":"%1"})";
  EXPECT_EQ(
      post(1, "/api/v3/pay", QByteArray(payment).replace("%1", "daf7f520f2be87c68c0f6be11646c639")).json(),
      (ordered_json{{"status", "ok"}, {"order", "A1"}}));
  // This endpoint refuses with status and reason at the top level, unlike the error object of the
  // report endpoint. The whole reply is compared, so an extra entry would fail.
  EXPECT_EQ(
      post(1, "/api/v3/pay", QByteArray(payment).replace("%1", "072f3e3e554148da6120ba35e7f8b4db")).json(),
      (ordered_json{{"status", "fail"}, {"reason", "invalid sign"}}));
}

TEST_F(ServiceStandInTest, ScriptedStatusesAndBodiesServeInOrder) {
  auto& host = standIn.host(0);
  ScriptedReply unavailable = replyStatus(503);
  // The first two requests get 503 and the third falls through to the normal answer.
  unavailable.times = 2;
  host.script("/light/link", unavailable);
  // A script can also ask for a query pair: this one serves cmd=const but not cmd=nodev2 on the
  // same path. The \xe9 byte is not valid UTF-8, so the page also shows that bodies are sent
  // unconverted.
  host.script("/light/dispatch/v2?cmd=const",
              replyBody("<p>caf\xe9</p>", "text/html; charset=iso-8859-1", 200));

  const QByteArray link = signedTarget(kLinkTarget, kLinkSign);
  EXPECT_EQ(get(0, link).status, 503);
  EXPECT_EQ(get(0, link).status, 503);
  EXPECT_EQ(get(0, link).json()["mark"], "morvaleq");  // the script is used up

  // The wildcard serves the unknown path below without any sign, but a known endpoint with a bad
  // sign still gives its own refusal.
  host.script("*", replyJson({{"anything", true}}, 418));

  const Result page = get(0, signedTarget(kConfigTarget, kConfigSign));
  EXPECT_EQ(page.body, "<p>caf\xe9</p>");
  EXPECT_EQ(page.contentType, "text/html; charset=iso-8859-1");
  const Result otherCommand = get(0, "/light/dispatch/v2?cmd=nodev2&timestamp=1&sign=x");
  EXPECT_EQ(otherCommand.json()["reason"], "invalid sign");  // the query-pair script did not match

  EXPECT_EQ(get(0, "/no/such/page").status, 418);
  EXPECT_EQ(get(1, "/no/such/page").status, 404);  // scripts belong to their host
  EXPECT_EQ(get(1, "/no/such/page").error, QNetworkReply::ContentNotFoundError);
}

TEST_F(ServiceStandInTest, DelaysRunOnTheClockService) {
  standIn.host(0).script("/light/link", replyDelay(3000));
  auto reply = start(request(0, signedTarget(kLinkTarget, kLinkSign)));
  // The request must have arrived before the clock moves. Otherwise the delay would start after
  // the advance, and 2999 + 1 ms would no longer reach its end.
  ASSERT_TRUE(pumpUntil([&] { return standIn.requests().size() == 1; }));
  clock->advance(2999);
  // Lets everything due at 2999 ms take effect first, so an answer sent too early would be noticed
  // by the next check.
  VirtualClock::drainEvents();
  EXPECT_FALSE(reply->isFinished());
  // Brings the total to exactly 3000 ms, the scripted delay.
  clock->advance(1);
  const Result result = finish(reply.get());
  EXPECT_EQ(result.json()["mark"], "morvaleq");
}

TEST_F(ServiceStandInTest, AHangMeetsTheClientsTimeOut) {
  standIn.host(0).script("/light/link", replyHang());
  auto reply = start(request(0, signedTarget(kLinkTarget, kLinkSign)));
  ASSERT_TRUE(pumpUntil([&] { return standIn.host(0).hangingRequests() == 1; }));
  // The client's own 60-second limit, on virtual time.
  Timer limit = Timer::oneShot(60000, reply.get(), [&] { reply->abort(); });
  // One millisecond short of the limit the request must still be open; the next advance reaches
  // 60000 and the abort shows as a cancelled operation.
  clock->advance(59999);
  VirtualClock::drainEvents();
  EXPECT_FALSE(reply->isFinished());
  clock->advance(1);
  EXPECT_EQ(finish(reply.get()).error, QNetworkReply::OperationCanceledError);
  EXPECT_TRUE(pumpUntil([&] { return standIn.host(0).hangingRequests() == 0; }));
}

// Whether a socket that does not share ports can bind this one on loopback.
bool portIsFree(quint16 port) {
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  // Port and address are stored in network byte order. On a little-endian machine an unconverted
  // 443 (0x01BB) would be read as 47873 (0xBB01), and another port would be tested.
  address.sin_port = htons(port);
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  // No reuse option is set on the socket, so bind fails while another socket holds the port.
  // Binding is enough for the answer; the socket never listens.
  const bool bound = ::bind(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0;
  ::close(fd);
  return bound;
}

TEST_F(ServiceStandInTest, AClosedPortRefusesUntilReopened) {
  auto& host = standIn.host(1);
  // Read before closing, so the reopened port can be compared with it.
  const quint16 port = host.port();
  host.closePort();
  EXPECT_EQ(get(1, signedTarget(kLinkTarget, kLinkSign)).error, QNetworkReply::ConnectionRefusedError);
  // A closed port refuses clients but stays reserved, which lets openPort() return to the same
  // number and keeps addresses already handed out valid.
  EXPECT_FALSE(portIsFree(port)) << "a program beside this one cannot take the port meanwhile";
  EXPECT_EQ(get(0, signedTarget(kLinkTarget, kLinkSign)).status, 200);
  ASSERT_TRUE(host.openPort());
  EXPECT_EQ(host.port(), port);
  EXPECT_EQ(get(1, signedTarget(kLinkTarget, kLinkSign)).status, 200);
}

TEST_F(ServiceStandInTest, BadCertificatesFailVerification) {
  struct Case {
    const char* name;
    CertificateMode mode;
    bool trusting;
    QNetworkReply::NetworkError error;
  };
  // Only host 0 changes its certificate, and host 1 must keep working in each round. The modes
  // after the first rely on a new handshake for the next request, not on a connection left from an
  // earlier one.
  for (const Case& c :
       {Case{"trusted", CertificateMode::Trusted, true, QNetworkReply::NoError},
        Case{"authority not trusted", CertificateMode::Trusted, false,
             QNetworkReply::SslHandshakeFailedError},
        Case{"self-signed", CertificateMode::SelfSigned, true, QNetworkReply::SslHandshakeFailedError},
        Case{"other name", CertificateMode::OtherName, true, QNetworkReply::SslHandshakeFailedError}}) {
    standIn.host(0).setCertificateMode(c.mode);
    EXPECT_EQ(get(0, signedTarget(kLinkTarget, kLinkSign), c.trusting).error, c.error) << c.name;
    EXPECT_EQ(get(1, signedTarget(kLinkTarget, kLinkSign)).error, QNetworkReply::NoError) << c.name;
  }
  // Also under the other name the authority signed it.
  standIn.host(0).setCertificateMode(CertificateMode::Trusted);
  QNetworkRequest byName(QUrl(QStringLiteral("https://localhost:%1").arg(standIn.host(0).port()) +
                              QString::fromLatin1(signedTarget(kLinkTarget, kLinkSign))));
  byName.setSslConfiguration(standIn.trustingConfiguration());
  auto reply = start(byName);
  EXPECT_EQ(finish(reply.get()).status, 200);
}

TEST_F(ServiceStandInTest, RequestsAreRecordedByteForByte) {
  // A client that writes the request itself, so nothing normalises the target.
  const QByteArray target = "/light/link?q=%zz%2b[]|\"{}^%E4%BD%A0+!*'()&timestamp=1&sign=00";
  // QNetworkAccessManager takes a QUrl, which cannot carry this target unchanged: %zz is no valid
  // escape, and the quote and braces are not legal in a URL.
  QSslSocket socket;
  socket.setSslConfiguration(standIn.trustingConfiguration());
  socket.connectToHostEncrypted(QStringLiteral("127.0.0.1"), standIn.host(1).port());
  ASSERT_TRUE(pumpUntil([&] { return socket.isEncrypted(); }));
  // The two spaces inside the header value show that it is not collapsed. The empty line ends the
  // request.
  socket.write("GET " + target + " HTTP/1.1\r\nHost: 127.0.0.1\r\nX-Trace: a  b\r\n\r\n");
  ASSERT_TRUE(pumpUntil([&] { return socket.state() == QAbstractSocket::UnconnectedState; }));
  // The sign 00 is wrong, yet the status line says 200, because this endpoint puts its refusal in
  // the body.
  EXPECT_TRUE(socket.readAll().startsWith("HTTP/1.1 200 OK\r\n"));

  ASSERT_EQ(standIn.host(1).requests().size(), 1);
  const RecordedRequest recorded = standIn.host(1).requests().front();
  EXPECT_EQ(recorded.host, 1);
  EXPECT_EQ(recorded.method, "GET");
  EXPECT_EQ(recorded.target, target);
  EXPECT_EQ(recorded.path, "/light/link");
  // The raw value runs to the next "&" with nothing decoded: %2b stays as it is and "+" does not
  // become a space.
  EXPECT_EQ(recorded.rawQueryValue("q"), QByteArray("%zz%2b[]|\"{}^%E4%BD%A0+!*'()"));
  // The header was sent as X-Trace, so the look-up by a lower-case name shows that case does not
  // matter.
  EXPECT_EQ(recorded.header("x-trace"), "a  b");
  // Virtual time moves only when a test advances it, so the times can be compared exactly.
  EXPECT_EQ(recorded.receivedMs, clock->nowMs());

  // What a network client sends arrives as it was encoded, body included.
  const QByteArray body = "{\"timestamp\":1,\"sign\":\"x\",\"t\":\"\xe4\xbd\xa0\"}";
  // The sign is wrong and the answer is ignored: refused requests are recorded as well.
  post(0, "/api/v2/domain/report", body);
  get(0, signedTarget(kConfigTarget, kConfigSign));
  const auto all = standIn.requests();
  // The list covers both hosts in order of arrival: the raw request to host 1, then the post and
  // the get to host 0.
  ASSERT_EQ(all.size(), 3);
  EXPECT_EQ(all[1].body, body);
  EXPECT_EQ(all[1].header("content-type"), "application/json; charset=utf-8");
  EXPECT_EQ(all[2].target, signedTarget(kConfigTarget, kConfigSign));
  // queryValue() decodes, turning %20 into a space and the three escaped bytes into one character,
  // while the target above keeps its encoding.
  EXPECT_EQ(all[2].queryValue("note"), QString::fromUtf8("\xe4\xbd\xa0 ok"));
}

TEST_F(ServiceStandInTest, ConfigurationCarriesLastModified) {
  // Taken before the first request. The clock stands still, so the configuration's stamp must
  // equal this value.
  const qint64 started = clock->nowMs();
  ordered_json reply = get(0, signedTarget(kConfigTarget, kConfigSign)).json();
  EXPECT_EQ(reply["status"], "ok");
  EXPECT_EQ(reply["const"]["kv"]["config_update_interval"], "15");
  EXPECT_EQ(reply["const"]["kv"]["hub_domains"], standIn.hostUrls().join('|').toStdString());
  EXPECT_EQ(reply["const"]["update"]["version"], "1.6.0");
  EXPECT_EQ(reply["last_modified"]["config"], started);

  // Moves the time on so that the new stamp can be told from the first one.
  clock->advance(90000);
  standIn.data().remoteConfig["config_update_interval"] = "20";
  // Stamps the edit with the current time, started + 90000. The host test reply below carries the
  // same stamp, so a client can see the change there too.
  standIn.data().touchConfig();
  reply = get(0, signedTarget(kConfigTarget, kConfigSign)).json();
  EXPECT_EQ(reply["const"]["kv"]["config_update_interval"], "20");
  EXPECT_EQ(reply["last_modified"]["config"], started + 90000);
  EXPECT_EQ(get(0, signedTarget(kLinkTarget, kLinkSign)).json()["last_modified"]["config"], started + 90000);

  // With no stamps at all the entry is left out of the reply, not sent as an empty object.
  standIn.data().lastModified = ordered_json::object();
  EXPECT_FALSE(get(0, signedTarget(kConfigTarget, kConfigSign)).json().contains("last_modified"));
}

// Reads a page as the app is meant to: every block between the markers, its
// HTML text, "\u" escapes decoded, non-Base64 characters dropped, decrypted
// without padding.
QStringList hostsOfMirrorPage(const QByteArray& page) {
  QStringList hosts;
  // The lazy match ends at the nearest closing marker. A greedy one would join two blocks and the
  // page between them into one. The dot also has to match line breaks, as a block may span lines.
  static const QRegularExpression block("emVxbmVlZGxl(?<needle>.*?)L3plcW5lZWRsZQ",
                                        QRegularExpression::DotMatchesEverythingOption);
  static const QRegularExpression escape(R"(\\u([0-9A-Fa-f]{4}))");
  static const QRegularExpression nonBase64("[^A-Za-z0-9+/=]");
  for (const auto& match : block.globalMatch(QString::fromUtf8(page))) {
    // Rendering as HTML drops the tags and resolves entities, so "&#61;" turns into "=" before the
    // escapes are looked at.
    QTextDocument document;
    document.setHtml(match.captured("needle"));
    QString text = document.toPlainText();
    QString decoded;
    qsizetype at = 0;
    for (const auto& unicode : escape.globalMatch(text)) {
      decoded +=
          text.mid(at, unicode.capturedStart() - at) + QChar(unicode.captured(1).toUShort(nullptr, 16));
      at = unicode.capturedEnd();
    }
    // Adds what follows the last escape, or the whole text when there was none.
    decoded += text.mid(at);
    // This must come after the decoding. Done earlier, it would remove the backslash and leave
    // "u0063", whose characters all pass as Base64.
    decoded.remove(nonBase64);
    for (const QString& host : decryptText(decoded, Padding::None).split('|'))
      if (!hosts.contains(host)) hosts << host;
  }
  return hosts;
}

TEST_F(ServiceStandInTest, MirrorPagesDecryptWithTheAppsStorageKey) {
  standIn.data().mirrorHosts = {"https://a.example", "https://b.example:8443", "https://c.example"};
  struct Page {
    const char* path;
    QByteArray shows;  // a sign of the block's form
    int blocks;
  };
  // The rows follow the order of mirrorPageUrls(), because the addresses gathered in the loop are
  // compared with it as a list.
  const Page pages[] = {{"/needle/plain.html", "<pre>emVxbmVlZGxl", 1},
                        {"/needle/entities.html", "&#61;&#61;", 1},
                        {"/needle/unicode.html", "\\u00", 1},
                        {"/needle/two-blocks.html", "&#", 2}};
  QStringList urls;
  for (const Page& p : pages) {
    urls << standIn.host(1).baseUrl() + p.path;
    const Result page = get(1, p.path);
    EXPECT_EQ(page.contentType, "text/html; charset=utf-8");
    EXPECT_EQ(hostsOfMirrorPage(page.body), standIn.data().mirrorHosts) << p.path;
    EXPECT_TRUE(page.body.contains(p.shows)) << p.path;
    EXPECT_EQ(page.body.count("emVxbmVlZGxl"), p.blocks) << p.path;
  }
  EXPECT_EQ(standIn.mirrorPageUrls(1), urls);
  const QByteArray plain = get(1, "/needle/plain.html").body;
  // Skips the 12 characters of the opening marker.
  const QByteArray encrypted = plain.mid(plain.indexOf("emVxbmVlZGxl") + 12);
  // No padding: the ciphertext is exactly as long as the plain host list.
  const QByteArray cipher =
      QByteArray::fromBase64(encrypted.left(encrypted.indexOf("L3plcW5lZWRsZQ")).mid(24));
  // The three hosts take 17, 22 and 17 bytes, plus two separators: 58 in all. Padding to 16-byte
  // blocks would give 64.
  EXPECT_EQ(cipher.size(), standIn.data().mirrorHosts.join('|').toUtf8().size());
}

TEST_F(ServiceStandInTest, DeploymentSettingsPointTheAppHere) {
  const ordered_json settings = standIn.deploymentSettings();
  EXPECT_EQ(settings["builtInHosts"].size(), 2u);
  EXPECT_EQ(settings["builtInMirrorPages"].size(), size_t(ServiceStandIn::kMirrorPagePaths.size()));
  // The pages are encrypted and the signs checked with the same values the app uses; a different
  // key or list here would make the two sides disagree.
  EXPECT_EQ(settings["storageKey"], DeploymentSettings::instance().value("storageKey"));
  EXPECT_EQ(settings["signSubstitution"], DeploymentSettings::instance().value("signSubstitution"));
  // The setting holds the path of a PEM file, not the certificate text, so the file must exist and
  // be readable.
  QFile ca(QString::fromStdString(settings["extraTrustedRootCertificates"][0].get<std::string>()));
  ASSERT_TRUE(ca.open(QIODevice::ReadOnly));
  EXPECT_EQ(QSslCertificate(ca.readAll(), QSsl::Pem), standIn.caCertificate());

  standIn.overrideDeploymentSettings();
  EXPECT_EQ(DeploymentSettings::instance().textList("builtInHosts"), standIn.hostUrls());
  // The mirror pages are taken from host 1, while the built-in hosts list both.
  EXPECT_EQ(DeploymentSettings::instance().textList("builtInMirrorPages"), standIn.mirrorPageUrls(1));
}

}  // namespace
