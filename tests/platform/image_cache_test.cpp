#include "platform/plugins/image_cache.h"

#include <gtest/gtest.h>

#include <QTcpServer>
#include <QTcpSocket>
#include <QTemporaryDir>

#include "platform/core/clock.h"
#include "platform/core/deployment_settings.h"
#include "stand-ins/service/demo_data.h"
#include "stand-ins/service/service_stand_in.h"
#include "tests/support/wait.h"

using namespace morvaleq;
using morvaleq::testing::waitTask;

namespace {

// Answers every request with `body`, cacheable for an hour, and counts the requests.
class PictureHost {
 public:
  explicit PictureHost(QByteArray body, bool declaresLength = true) : body_(std::move(body)) {
    server_.listen(QHostAddress::LocalHost);
    QObject::connect(&server_, &QTcpServer::newConnection, [this, declaresLength] {
      while (QTcpSocket* socket = server_.nextPendingConnection()) {
        QObject::connect(socket, &QTcpSocket::readyRead, socket, [this, socket, declaresLength] {
          if (!socket->readAll().contains("\r\n\r\n")) return;
          ++requests;
          const QByteArray length =
              declaresLength ? "Content-Length: " + QByteArray::number(body_.size()) + "\r\n" : QByteArray();
          socket->write(
              "HTTP/1.1 200 OK\r\nContent-Type: image/png\r\nCache-Control: max-age=3600\r\n"
              "Connection: close\r\n" +
              length + "\r\n" + body_);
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
  EXPECT_EQ(host.requests, 1);
  EXPECT_THROW(waitTask(cache.fetch(host.url("b.png"), 1000)), plugins::ImageFetchError);
  EXPECT_THROW(waitTask(cache.fetch(QUrl("file:///etc/hostname"), 4096)), plugins::ImageFetchError);
  EXPECT_THROW(waitTask(cache.fetch(QUrl("qrc:/assets/images/icon.png"), 4096)), plugins::ImageFetchError);
}

TEST(DiskImageCache, ReportsTheBytesAsTheyArriveButNeverPastTheLimit) {
  const QByteArray body(2000, 'p');
  for (const bool declaresLength : {true, false}) {
    QTemporaryDir folder;
    PictureHost host(body, declaresLength);
    plugins::DiskImageCache cache(folder.path());
    QList<std::pair<qint64, qint64>> reports;
    const auto report = [&reports](qint64 received, qint64 total) { reports.append({received, total}); };
    EXPECT_EQ(waitTask(cache.fetch(host.url("a.png"), 4096, report)), body);
    ASSERT_FALSE(reports.isEmpty()) << declaresLength;
    EXPECT_EQ(reports.last(), std::pair(qint64(body.size()), qint64(body.size()))) << declaresLength;

    reports.clear();
    EXPECT_THROW(waitTask(cache.fetch(host.url("b.png"), 1000, report)), plugins::ImageFetchError);
    for (const auto& [received, total] : reports) EXPECT_LE(received, 1000) << declaresLength;
  }
}

TEST(DiskImageCache, TrustsTheRootsThatTheDeploymentNames) {
  ScopedVirtualClock clock;
  standin::ServiceStandIn standIn;
  ASSERT_TRUE(standIn.start()) << standIn.errorString().toStdString();
  const QUrl picture(standIn.host(0).baseUrl() + QStringLiteral("/proxy/web-content/media/welcome.png"));
  QTemporaryDir folder;
  EXPECT_THROW(waitTask(plugins::DiskImageCache(folder.path()).fetch(picture, 1 << 20)),
               plugins::ImageFetchError)
      << "an authority that nobody named";

  standIn.overrideDeploymentSettings();
  plugins::DiskImageCache cache(folder.path());
  EXPECT_EQ(waitTask(cache.fetch(picture, 1 << 20)), standin::demoPicture("welcome"));
  EXPECT_TRUE(cache.isCached(picture));
  DeploymentSettings::instance().clearOverrides();
}
