// What every exchange holds on the wire, whoever sends it: a connection of its
// own that carries no other request, no redirect followed from the service's
// hosts (and only a few https ones from other people's servers), and a body
// read no further than its cap when the server announces no length.
#include <gtest/gtest.h>

#include <QSet>
#include <QTcpServer>
#include <QTcpSocket>

#include "lib/server/api_client.h"
#include "stand-ins/service/endless_body_server.h"
#include "tests/lib/server/server_fixture.h"

using namespace morvaleq;
using namespace morvaleq::testing;
using namespace morvaleq::standin;

namespace {

class WireRulesTest : public ServerTest {
 protected:
  // Each request of the app as one of the senders makes it.
  std::vector<QCoro::Task<void>> everyKindOfRequest() {
    std::vector<QCoro::Task<void>> requests;
    const auto drop = [](auto task) -> QCoro::Task<void> { co_await std::move(task); };
    GetOptions raw;
    raw.rawReply = true;
    requests.push_back(drop(api().sendGet("/light/dispatch/v2?cmd=const", raw)));
    requests.push_back(drop(api().sendPostJson(
        "/api/v2/domain/report", {{"hub_invalid", ordered_json::array()}}, PostOptions{true, true, 2})));
    requests.push_back(drop(discovery().testHost(hostUrl(0), {})));
    requests.push_back(drop(discovery().testHost(hostUrl(1), {})));
    requests.push_back(drop(api().fetchContentFeed("en")));
    requests.push_back(drop(api().fetchTopSitesFeed("en")));
    requests.push_back(drop(api().fetchPublicIp()));
    requests.push_back(drop(api().countryFromIpDetails()));
    requests.push_back(drop(discovery().fetchMirrorHosts(standIn.mirrorPageUrls(0).front())));
    return requests;
  }
};

}  // namespace

// A server that keeps connections open serves a request only on a connection
// opened for it, in a burst (more requests to one host than Qt opens
// connections to it) and one after another.
TEST_F(WireRulesTest, EveryRequestGoesOnAConnectionOfItsOwn) {
  standIn.setKeepAlive(true);
  useHost(0);
  std::vector<QCoro::Task<void>> burst;
  for (int round = 0; round < 2; ++round)
    for (QCoro::Task<void>& request : everyKindOfRequest()) burst.push_back(std::move(request));
  run(whenAll(std::move(burst)));
  for (int round = 0; round < 3; ++round)
    for (QCoro::Task<void>& request : everyKindOfRequest()) run(std::move(request));

  const QList<RecordedRequest> requests = standIn.requests();
  ASSERT_GE(requests.size(), 5 * 9);
  QSet<QPair<int, int>> connections;
  for (const RecordedRequest& request : requests) {
    EXPECT_EQ(request.onConnection, 1) << request.path.toStdString() << " was request "
                                       << request.onConnection << " of connection " << request.connection;
    connections.insert({int(request.role) * 100 + request.host, request.connection});
  }
  EXPECT_EQ(connections.size(), requests.size());
}

// The service's hosts do not redirect: a 3xx is a failed request with its
// status, whatever it names, and nothing goes to where it points.
TEST_F(WireRulesTest, AServiceHostsRedirectIsAFailureAndIsNeverFollowed) {
  useHost(0);
  struct Request {
    const char* name;
    QByteArray path;  // where the redirect is scripted
    std::function<ordered_json()> send;
  };
  GetOptions raw;
  raw.rawReply = true;
  const Request requests[] = {
      {"signed GET", "/light/dispatch/v2",
       [&] { return run(api().sendGet("/light/dispatch/v2?cmd=const", raw)); }},
      {"signed POST", "/api/v2/domain/report",
       [&] {
         return run(api().sendPostJson("/api/v2/domain/report", {{"hub_invalid", ordered_json::array()}}));
       }},
      {"host test", "/light/link",
       [&] {
         discovery().setHostsReady(false);
         std::vector<PendingResult> tests =
             discovery().testHostList({}, false, true, QStringList{hostUrl(0)});
         const ordered_json result = run(std::move(tests.front())).value_or(ordered_json());
         EXPECT_FALSE(discovery().hostsReady()) << "the host is not taken";
         return result;
       }},
      {"feed", "/proxy/web-content/en/api/top-sites/feed",
       [&] {
         GetOptions feed;
         feed.isSigned = false;
         return run(api().sendGet("/proxy/web-content/en/api/top-sites/feed", feed));
       }},
  };
  struct Target {
    const char* name;
    int host;  // where the redirect points
  };
  const Target targets[] = {{"another host", 2}, {"itself", 0}};
  for (const int status : {307, 302}) {
    for (const Target& target : targets) {
      for (const Request& request : requests) {
        SCOPED_TRACE(std::to_string(status) + " to " + target.name + ", " + request.name);
        ScriptedReply redirect = replyJson({{"status", "ok"}, {"mark", 1}, {"data", {{"kv", {}}}}}, status);
        redirect.headers = {
            {"Location", hostUrl(target.host).toUtf8() + request.path + "?cmd=const&again=1"}};
        redirect.checkSignature = false;
        standIn.host(0).script(request.path, redirect);
        const ordered_json reply = request.send();
        ASSERT_TRUE(reply.contains("error")) << reply.dump();
        EXPECT_EQ(reply["error"]["code"], status) << reply.dump();
        EXPECT_FALSE(reply.contains("mark"));
        EXPECT_EQ(standIn.host(0).requests().size(), 1) << "the redirect is not followed";
        if (target.host != 0) {
          EXPECT_TRUE(standIn.host(target.host).requests().isEmpty());
        }
        discovery().setHostsReady(true);
        standIn.host(0).clearScripts();
        standIn.clearRequests();
        for (int i = 0; i < standIn.hostCount(); ++i) standIn.host(i).clearRequests();
      }
    }
  }
}

// Mirror pages and the address look-ups live on other people's servers, which
// may move a page: a few https redirects are followed, no http one, and no
// longer chain.
TEST_F(WireRulesTest, OtherServersMayRedirectAFewTimesOverHttpsOnly) {
  const QString page = standIn.mirrorPageUrls(0).front();
  const QByteArray pagePath = QUrl(page).path().toUtf8();
  StandInHost& mover = standIn.host(1);
  const auto redirectTo = [](const QString& location) {
    ScriptedReply reply = replyStatus(302);
    reply.headers = {{"Location", location.toUtf8()}};
    reply.checkSignature = false;
    return reply;
  };
  mover.script("/moved", redirectTo(page));
  EXPECT_EQ(run(discovery().fetchMirrorHosts(hostUrl(1) + "/moved")), standIn.data().mirrorHosts)
      << "a page behind one redirect is read";
  EXPECT_EQ(standIn.host(0).requests(pagePath).size(), 1);

  // A chain as long as allowed, and one step longer.
  mover.script("/step1", redirectTo(hostUrl(1) + "/step2"));
  mover.script("/step2", redirectTo(hostUrl(1) + "/step3"));
  mover.script("/step3", redirectTo(page));
  mover.script("/step0", redirectTo(hostUrl(1) + "/step1"));
  EXPECT_EQ(run(discovery().fetchMirrorHosts(hostUrl(1) + "/step1")), standIn.data().mirrorHosts);
  standIn.host(0).clearRequests();
  mover.script("/step1", redirectTo(hostUrl(1) + "/step2"));
  mover.script("/step2", redirectTo(hostUrl(1) + "/step3"));
  mover.script("/step3", redirectTo(page));
  EXPECT_TRUE(run(discovery().fetchMirrorHosts(hostUrl(1) + "/step0")).isEmpty());
  EXPECT_TRUE(standIn.host(0).requests(pagePath).isEmpty()) << "the fourth redirect is not followed";

  // Never down to http, here to a plain server that would serve the page.
  QTcpServer plain;
  ASSERT_TRUE(plain.listen(QHostAddress::LocalHost));
  int plainConnections = 0;
  QObject::connect(&plain, &QTcpServer::newConnection, [&] {
    while (QTcpSocket* socket = plain.nextPendingConnection()) {
      ++plainConnections;
      socket->deleteLater();
    }
  });
  mover.script("/down", redirectTo(QStringLiteral("http://127.0.0.1:%1/page").arg(plain.serverPort())));
  EXPECT_TRUE(run(discovery().fetchMirrorHosts(hostUrl(1) + "/down")).isEmpty());
  VirtualClock::drainEvents();
  EXPECT_EQ(plainConnections, 0);

  // A look-up behind a redirect still answers.
  StandInHost& publicIp = standIn.lookupHost(HostRole::PublicIp);
  publicIp.script("/", redirectTo(standIn.lookupUrl(HostRole::PublicIp) + "/here"));
  publicIp.script("/here", replyBody("198.51.100.7\n", "text/plain"));
  EXPECT_EQ(run(api().fetchPublicIp()), "198.51.100.7");
}

// A body without a length ends at the cap: the reply is read in small steps,
// so that what the server manages to send stays near the cap even while the
// app's thread is too busy to read.
TEST_F(WireRulesTest, AnEndlessBodyIsReadNoFurtherThanTheCap) {
  constexpr qint64 kCap = 1024 * 1024;
  constexpr qint64 kSlack = 4 * 1024 * 1024;
  DeploymentSettings::instance().override("maxReplyBodyBytes", kCap);
  EndlessBodyServer server;
  ASSERT_NE(server.port(), 0);
  GetOptions outside;
  outside.absolute = true;
  outside.isSigned = false;
  outside.commonQuery = false;
  Running<ordered_json> request(api().sendGet(server.baseUrl() + "/json", outside));
  ASSERT_TRUE(pumpUntil([&] { return server.bytesSent() > kCap / 4; }));
  server.holdWhileSending(kCap + 4 * kSlack);
  const ordered_json reply = request.get();
  EXPECT_EQ(reply["error"]["error_code"], "error_9500");
  EXPECT_EQ(reply["error"]["reason"], "FormatException: the reply body is larger than 1048576 bytes");
  EXPECT_LT(server.bytesSent(), kCap + kSlack) << "sent " << server.bytesSent();
  EXPECT_TRUE(pumpUntil([&] { return server.closedConnections() == 1; })) << "the connection is closed";
}
