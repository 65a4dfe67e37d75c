#include <gtest/gtest.h>

#include <QTcpServer>
#include <QTcpSocket>
#include <QTemporaryDir>

#include "platform/core/async.h"
#include "platform/core/clock.h"
#include "platform/core/deployment_settings.h"
#include "platform/core/web_exchange.h"
#include "platform/plugins/image_cache.h"
#include "stand-ins/service/demo_data.h"
#include "stand-ins/service/endless_body_server.h"
#include "stand-ins/service/service_stand_in.h"
#include "tests/support/wait.h"

using namespace morvaleq;
using morvaleq::testing::pumpUntil;
using morvaleq::testing::Running;
using morvaleq::testing::waitTask;

namespace {

// Answers every request with `body`, cacheable for an hour, and counts the requests.
class PictureHost {
 public:
  // With `declaresLength` false the reply carries no Content-Length, so a client learns the size
  // only when the connection closes.
  explicit PictureHost(QByteArray body, bool declaresLength = true) : body_(std::move(body)) {
    server_.listen(QHostAddress::LocalHost);
    QObject::connect(&server_, &QTcpServer::newConnection, [this, declaresLength] {
      while (QTcpSocket* socket = server_.nextPendingConnection()) {
        QObject::connect(socket, &QTcpSocket::readyRead, socket, [this, socket, declaresLength] {
          // The blank line ends the request's headers; a read that lacks it is neither counted nor
          // answered.
          if (!socket->readAll().contains("\r\n\r\n")) return;
          ++requests;
          const QByteArray length =
              declaresLength ? "Content-Length: " + QByteArray::number(body_.size()) + "\r\n" : QByteArray();
          socket->write(
              "HTTP/1.1 200 OK\r\nContent-Type: image/png\r\nCache-Control: max-age=3600\r\n"
              "Connection: close\r\n" +
              length + "\r\n" + body_);
          // Closing after the body is what marks its end when no length was sent.
          socket->disconnectFromHost();
        });
      }
    });
  }
  QUrl url(const QString& path) const {
    return QUrl(QStringLiteral("http://127.0.0.1:%1/%2").arg(server_.serverPort()).arg(path));
  }
  int requests = 0;

 private:
  QByteArray body_;
  QTcpServer server_;
};

}  // namespace

TEST(DiskImageCache, KeepsPicturesAndRefusesWhatIsTooLargeOrNotFromTheWeb) {
  QTemporaryDir folder;
  const QByteArray body(2000, 'p');
  PictureHost host(body);
  plugins::DiskImageCache cache(folder.path());
  EXPECT_EQ(waitTask(cache.fetch(host.url("a.png"), 4096)), body);
  EXPECT_EQ(waitTask(cache.fetch(host.url("a.png"), 4096)), body);
  // Two fetches of one address and a single request: the second was answered from the cache.
  EXPECT_EQ(host.requests, 1);
  // The body has 2000 bytes and the limit is 1000, so the fetch must fail, not return a shortened
  // picture.
  EXPECT_THROW(waitTask(cache.fetch(host.url("b.png"), 1000)), plugins::ImageFetchError);
  // Neither a local file nor an embedded resource may be fetched, whatever the limit allows.
  EXPECT_THROW(waitTask(cache.fetch(QUrl("file:///etc/hostname"), 4096)), plugins::ImageFetchError);
  EXPECT_THROW(waitTask(cache.fetch(QUrl("qrc:/assets/images/icon.png"), 4096)), plugins::ImageFetchError);
}

TEST(DiskImageCache, ReportsTheBytesAsTheyArriveButNeverPastTheLimit) {
  const QByteArray body(2000, 'p');
  // Run once with a declared length, which lets the cache know the size beforehand, and once
  // without, where it has to count what arrives.
  for (const bool declaresLength : {true, false}) {
    QTemporaryDir folder;
    PictureHost host(body, declaresLength);
    plugins::DiskImageCache cache(folder.path());
    QList<std::pair<qint64, qint64>> reports;
    const auto report = [&reports](qint64 received, qint64 total) { reports.append({received, total}); };
    EXPECT_EQ(waitTask(cache.fetch(host.url("a.png"), 4096, report)), body);
    ASSERT_FALSE(reports.isEmpty()) << declaresLength;
    // The final report is (2000, 2000) in both runs, so even without a declared length the total
    // is known by the end.
    EXPECT_EQ(reports.last(), std::pair(qint64(body.size()), qint64(body.size()))) << declaresLength;

    reports.clear();
    EXPECT_THROW(waitTask(cache.fetch(host.url("b.png"), 1000, report)), plugins::ImageFetchError);
    // No report may exceed 1000, though 2000 bytes are on offer. An empty list passes as well,
    // since a refused picture need not report anything.
    for (const auto& [received, total] : reports) EXPECT_LE(received, 1000) << declaresLength;
  }
}

TEST(DiskImageCache, TrustsTheRootsThatTheDeploymentNames) {
  ScopedVirtualClock clock;
  standin::ServiceStandIn standIn;
  ASSERT_TRUE(standIn.start()) << standIn.errorString().toStdString();
  const QUrl picture(standIn.host(0).baseUrl() + QStringLiteral("/proxy/web-content/media/welcome.png"));
  QTemporaryDir folder;
  // The temporary cache lives until the end of the full expression, so it outlasts the wait for
  // its own fetch.
  EXPECT_THROW(waitTask(plugins::DiskImageCache(folder.path()).fetch(picture, 1 << 20)),
               plugins::ImageFetchError)
      << "an authority that nobody named";

  standIn.overrideDeploymentSettings();
  plugins::DiskImageCache cache(folder.path());
  EXPECT_EQ(waitTask(cache.fetch(picture, 1 << 20)), standin::demoPicture("welcome"));
  EXPECT_TRUE(cache.isCached(picture));
  // The settings are a shared instance, so an override left in place would reach the tests that
  // run afterwards.
  DeploymentSettings::instance().clearOverrides();
}

namespace {

// Pictures from the service's stand-in: HTTPS hosts whose certificates its
// own authority signed, which the deployment settings name as an extra root.
class ServicePictureTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Two hosts are started because the tests need one to play the service and another to play a
    // different place.
    ASSERT_TRUE(standIn.start({0, 0})) << standIn.errorString().toStdString();
    standIn.overrideDeploymentSettings();
  }
  void TearDown() override {
    // Events still queued are delivered first, while the overrides and the fixture's members they
    // may use still stand.
    VirtualClock::drainEvents();
    DeploymentSettings::instance().clearOverrides();
  }

  QUrl picture(int host, const QString& name = QStringLiteral("site-news")) {
    return QUrl(standIn.host(host).baseUrl() + QStringLiteral("/proxy/web-content/media/%1.png").arg(name));
  }
  QByteArray fetch(const QUrl& url, qint64 maxBytes = kMaxBytes) {
    return waitTask(cache.fetch(url, maxBytes));
  }

  static constexpr qint64 kMaxBytes = 1024 * 1024;
  ScopedVirtualClock clock;
  standin::ServiceStandIn standIn;
  QTemporaryDir folder;
  // Declared after the folder because it is built from the folder's path; members go in reverse
  // order, so the cache also ends before its folder is deleted.
  plugins::DiskImageCache cache{folder.path()};
};

}  // namespace

// A picture is fetched as the app's requests are: with the roots they trust
// (and verification on), on a connection of its own.
TEST_F(ServicePictureTest, PicturesTrustWhatRequestsTrustOnAConnectionEach) {
  // The hosts offer to keep connections open. Without that offer, one connection per picture would
  // prove nothing about the client.
  standIn.setKeepAlive(true);
  const QStringList names = {"site-news", "site-video",   "site-mail", "site-maps", "site-music",
                             "site-wiki", "banner-offer", "welcome",   "connected"};
  std::vector<QCoro::Task<QByteArray>> burst;
  // The tasks are collected before any is awaited, so all nine downloads overlap on host 0.
  for (const QString& name : names) burst.push_back(cache.fetch(picture(0, name), kMaxBytes));
  const std::vector<QByteArray> pictures = waitTask(whenAll(std::move(burst)));
  for (qsizetype i = 0; i < names.size(); ++i)
    EXPECT_EQ(pictures[size_t(i)], standin::demoPicture(names[i].toLatin1())) << names[i].toStdString();
  // On host 1 each picture finishes before the next one starts, which is when a client that reused
  // connections would find an idle one.
  for (const QString& name : names) fetch(picture(1, name));
  EXPECT_TRUE(cache.isCached(picture(0)));
  EXPECT_EQ(fetch(picture(0)), standin::demoPicture("site-news")) << "from the cache";

  const QList<standin::RecordedRequest> requests = standIn.requests();
  // Nine names on two hosts make 18 requests; the cached fetch just above must not add a
  // nineteenth.
  ASSERT_EQ(requests.size(), 2 * names.size());
  for (const standin::RecordedRequest& request : requests)
    EXPECT_EQ(request.onConnection, 1) << request.path.toStdString() << " came on connection "
                                       << request.connection << " of host " << request.host;
}

// A picture on the service's hosts follows no redirect; one elsewhere follows
// a few https ones, as mirror pages do.
TEST_F(ServicePictureTest, OnlyPicturesAwayFromTheServiceFollowRedirects) {
  const QString serviceHost = standIn.host(0).baseUrl();
  // Only host 0 counts as the service here, which makes host 1 an address elsewhere. The call
  // returns the check it replaces, kept so that it can be restored at the end.
  const ServiceAddressCheck appCheck = setServiceAddressCheck(
      [serviceHost](const QUrl& url) { return url.toString().startsWith(serviceHost); });
  // The redirect points at a picture that host 1 really serves, so the fetch can't fail merely for
  // want of a target.
  standin::ScriptedReply moved = standin::replyStatus(302);
  moved.headers = {{"Location", picture(1).toEncoded()}};
  standIn.host(0).script("/moved.png", moved);
  EXPECT_THROW(fetch(QUrl(serviceHost + "/moved.png")), plugins::ImageFetchError);
  EXPECT_TRUE(standIn.host(1).requests().isEmpty()) << "nothing goes where the service host points";

  // The same reply turned round: host 1, away from the service, redirects to host 0, and this time
  // the picture arrives.
  moved.headers = {{"Location", picture(0).toEncoded()}};
  standIn.host(1).script("/moved.png", moved);
  EXPECT_EQ(fetch(QUrl(standIn.host(1).baseUrl() + "/moved.png")), standin::demoPicture("site-news"));
  setServiceAddressCheck(appCheck);
}

// Each download ends at the request deadline, on the clock service, and
// closes its connection.
TEST_F(ServicePictureTest, APictureThatNeverArrivesEndsAtTheDeadline) {
  standIn.host(0).script("/proxy/web-content/media/site-news.png", standin::replyHang());
  Running<QByteArray> fetching(cache.fetch(picture(0), kMaxBytes));
  // The clock is moved only once the host holds the request, so the deadline meets a download that
  // is under way.
  ASSERT_TRUE(pumpUntil([&] { return standIn.host(0).hangingRequests() == 1; }));
  // One millisecond short of the deadline the fetch must still be pending; draining the events
  // gives an early timeout the chance to show itself.
  clock->advance(requestTimeoutMs() - 1);
  VirtualClock::drainEvents();
  EXPECT_FALSE(fetching.done());
  clock->advance(1);
  EXPECT_THROW(fetching.get(), plugins::ImageFetchError);
  // The hanging count falls back to zero when the client lets go of the connection, which the host
  // notices only as events are pumped.
  EXPECT_TRUE(pumpUntil([&] { return standIn.host(0).hangingRequests() == 0; }));
  EXPECT_FALSE(cache.isCached(picture(0)));
}

// A picture without a length is read no further than its cap, even while
// the thread that reads it is held.
TEST_F(ServicePictureTest, AnEndlessPictureIsReadNoFurtherThanItsCap) {
  // Allows for bytes that were sent but not yet read by the cache, such as those in socket
  // buffers. With a cap of 1 MiB the server may send less than 5 MiB in all.
  constexpr qint64 kSlack = 4 * 1024 * 1024;
  standin::EndlessBodyServer server;
  ASSERT_NE(server.port(), 0);
  const QUrl endless(server.baseUrl() + "/endless.png");
  Running<QByteArray> fetching(cache.fetch(endless, kMaxBytes));
  // A quarter of the cap, 256 KiB, shows that the body is flowing before the reading thread is
  // held.
  ASSERT_TRUE(pumpUntil([&] { return server.bytesSent() > kMaxBytes / 4; }));
  // The bound is 17 MiB, far above the 5 MiB accepted below, so a download that went on buffering
  // during the hold would be caught.
  server.holdWhileSending(kMaxBytes + 4 * kSlack);
  EXPECT_THROW(fetching.get(), plugins::ImageFetchError);
  EXPECT_LT(server.bytesSent(), kMaxBytes + kSlack) << "sent " << server.bytesSent();
  EXPECT_FALSE(cache.isCached(endless));
}
