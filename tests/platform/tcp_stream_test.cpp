// A stream on a connected loopback socket: what it sends arrives whole and in
// order even when the system takes it in parts, and the peer's close shows
// once the stream reads the end.
#include <gtest/gtest.h>

#include <QHostAddress>
#include <QTcpServer>
#include <QTcpSocket>
#include <memory>

#include "platform/core/tcp_connect.h"
#include "tests/support/wait.h"

using namespace morvaleq;
using morvaleq::testing::pumpUntil;
using morvaleq::testing::realTimeMs;

namespace {

class TcpStreamTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(server.listen(QHostAddress::LocalHost, 0));
    int result = -1;
    connector.start(QHostAddress(QHostAddress::LocalHost), server.serverPort(),
                    [&](int osError) { result = osError; });
    ASSERT_TRUE(pumpUntil([&] { return result >= 0 && server.hasPendingConnections(); }));
    ASSERT_EQ(result, 0);
    peer.reset(server.nextPendingConnection());
    stream = std::make_unique<TcpStream>(connector.takeDescriptor(), [this] {
      ++wakeUps;
      for (QByteArray bytes = stream->read(4096); !bytes.isEmpty(); bytes = stream->read(4096))
        received += bytes;
    });
  }

  QTcpServer server;
  TcpConnector connector;
  std::unique_ptr<QTcpSocket> peer;
  std::unique_ptr<TcpStream> stream;
  QByteArray received;
  int wakeUps = 0;
};

TEST_F(TcpStreamTest, WhatTheSystemCannotTakeAtOnceGoesLaterInOrder) {
  // Far more than the socket's buffers hold, so that most of it waits.
  QByteArray sent(8 * 1024 * 1024, Qt::Uninitialized);
  for (qsizetype i = 0; i < sent.size(); ++i) sent[i] = char(i * 7 + i / 4093);
  stream->write(sent.left(100));
  stream->write(sent.mid(100));
  QByteArray arrived;
  ASSERT_TRUE(pumpUntil(
      [&] {
        arrived += peer->readAll();
        return arrived.size() >= sent.size();
      },
      20000));
  EXPECT_TRUE(arrived == sent);
  EXPECT_FALSE(stream->ended());

  peer->write("answer");
  ASSERT_TRUE(pumpUntil([&] { return received == "answer"; }));
}

TEST_F(TcpStreamTest, ThePeersCloseShowsOnceItsLastBytesAreRead) {
  peer->write("last words");
  ASSERT_TRUE(peer->waitForBytesWritten(realTimeMs(2000)));
  peer->close();
  ASSERT_TRUE(pumpUntil([&] { return stream->ended(); }));
  EXPECT_EQ(received, "last words");
  EXPECT_EQ(stream->osError(), 0);
  // An ended stream reads nothing and sends nothing.
  EXPECT_TRUE(stream->read(4096).isEmpty());
  stream->write("late");
  EXPECT_TRUE(stream->ended());
}

}  // namespace
