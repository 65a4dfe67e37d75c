// Named message ports: delivery on the receiver's loop, from any thread, and
// nothing once the port is closed.
#include "platform/engine/message_ports.h"

#include <gtest/gtest.h>

#include <QThread>
#include <thread>

#include "tests/support/wait.h"

using namespace morvaleq::engine;
using morvaleq::testing::pumpUntil;

TEST(MessagePorts, MessagesArriveOnTheReceiversLoopInOrder) {
  ReceivePort port;
  QVariantList received;
  QList<QThread*> threads;
  const SendPort sender = port.sendPort();
  EXPECT_TRUE(sender.send(1));  // before anyone listens: it waits
  port.listen([&](const QVariant& message) {
    received << message;
    threads << QThread::currentThread();
  });
  // The thread is joined before the loop is pumped, so 2, 3 and 4 are sent while the receiver's
  // loop stands still. Each must nevertheless be handled on the receiver's thread, after the 1
  // that was already waiting.
  std::thread other([sender] {
    for (int i = 2; i <= 4; ++i) sender.send(i);
  });
  other.join();
  ASSERT_TRUE(pumpUntil([&] { return received.size() == 4; }));
  EXPECT_EQ(received, (QVariantList{1, 2, 3, 4}));
  for (QThread* thread : threads) EXPECT_EQ(thread, QThread::currentThread());

  // Accepted because the port is still open, yet never handled: the close comes before the loop
  // runs again, so the count stays at 4.
  EXPECT_TRUE(sender.send(5));
  port.close();  // what was on its way is dropped too
  EXPECT_FALSE(sender.send(6));
  // A default-made sender belongs to no port, so it refuses as a closed one does.
  EXPECT_FALSE(SendPort().send(7));
  QCoreApplication::processEvents();
  EXPECT_EQ(received.size(), 4);
}

TEST(MessagePorts, ANameMapsToOnePortUntilItIsRemoved) {
  ReceivePort first, second;
  const QString name = "com.example/ports-test";
  EXPECT_FALSE(lookupPortByName(name));
  EXPECT_TRUE(registerPortWithName(first.sendPort(), name));
  // A taken name is refused and keeps its first port; it has to be removed before another port can
  // have it.
  EXPECT_FALSE(registerPortWithName(second.sendPort(), name));
  EXPECT_EQ(lookupPortByName(name), first.sendPort());
  EXPECT_TRUE(removePortNameMapping(name));
  EXPECT_FALSE(removePortNameMapping(name));
  EXPECT_TRUE(registerPortWithName(second.sendPort(), name));
  EXPECT_EQ(lookupPortByName(name), second.sendPort());
  removePortNameMapping(name);
}
