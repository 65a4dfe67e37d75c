// The stored attempts of open store transactions: what one entry holds, the
// entry's deletion with its last transaction, unreadable values, and changes
// started together, none of which may be lost.
#include "lib/store/pending_transactions.h"

#include <gtest/gtest.h>

#include "lib/core/encrypted_storage.h"
#include "lib/store/store_service.h"
#include "tests/support/app_state_fixture.h"
#include "platform/core/async.h"
#include "tests/support/wait.h"

using namespace morvaleq;
using namespace morvaleq::testing;

namespace {

// The secure store whose reads answer after a while on the clock service,
// so that work started together overlaps.
class SlowSecureStorage : public FakeSecureStorage {
 public:
  // Zero skips the wait, so reads finish without the clock moving. A test that raises it has to
  // advance the clock for its reads to end, and sets it back before reading plainly again.
  qint64 readDelayMs = 0;
  QCoro::Task<std::optional<QString>> read(plugins::SecureStorageOptions options, QString key) override {
    if (readDelayMs > 0) co_await clockService().delay(readDelayMs);
    co_return co_await FakeSecureStorage::read(std::move(options), std::move(key));
  }
};

class PendingTransactionsTest : public AppStateTest {
 protected:
  // The clock takes microseconds while transaction dates are in milliseconds, so a change counted
  // at this time carries 1700000000000.
  static constexpr qint64 kNowMicros = 1'700'000'000'000'000;

  void SetUp() override {
    clock->setNow(kNowMicros);
    // The one object serves both as the app's secure storage and as the engine's plugin, so a
    // delay or a failure set on it reaches the code under test.
    app.secureStorage = storage;
    app.engine().plugins().add(QString::fromLatin1(plugins::SecureStoragePlugin::kName), storage);
    app.setUpServices();
  }

  std::shared_ptr<SlowSecureStorage> storage = std::make_shared<SlowSecureStorage>();

  static QString key() { return QString::fromLatin1(kPendingTransactionsKey); }
  // Reads the raw text beside stored(): a deleted entry and an entry holding an empty object both
  // look empty through stored(), and only the text tells them apart.
  std::optional<QString> storedText() { return waitTask(readSecure(key())); }
  ordered_json stored() { return waitTask(readPendingTransactions()); }
};

}  // namespace

TEST_F(PendingTransactionsTest, CountsDeliveriesFromTheFirstTransactionDate) {
  EXPECT_EQ(transactionKey("com.morvaleq.mac.vip.1m", QStringLiteral("1000000007")),
            "com.morvaleq.mac.vip.1m1000000007");
  EXPECT_EQ(transactionKey("com.morvaleq.mac.vip.1m", std::nullopt), "com.morvaleq.mac.vip.1m");

  EXPECT_EQ(waitTask(countPendingTransactionAttempt("a1", QStringLiteral("1699999000000"))), 1);
  // The second date is later than the first, yet the entry below still holds 1699999000000:
  // counting raises the attempt and leaves the first date alone.
  EXPECT_EQ(waitTask(countPendingTransactionAttempt("a1", QStringLiteral("1699999999999"))), 2);
  // A date the store did not give, or not as an integer: the time of counting.
  waitTask(countPendingTransactionAttempt("b", std::nullopt));
  waitTask(countPendingTransactionAttempt("c", QStringLiteral("yesterday")));
  EXPECT_EQ(stored(), ordered_json::parse(R"({"a1": {"attempt": 2, "transactionDate": 1699999000000},
                                              "b": {"attempt": 1, "transactionDate": 1700000000000},
                                              "c": {"attempt": 1, "transactionDate": 1700000000000}})"));
  EXPECT_EQ(waitTask(pendingTransactionAttempt("a1")), 2);
  EXPECT_EQ(waitTask(pendingTransactionAttempt("missing")), 0);

  waitTask(withdrawPendingTransactionAttempt("a1"));
  EXPECT_EQ(waitTask(pendingTransactionAttempt("a1")), 1);
  waitTask(withdrawPendingTransactionAttempt("b"));
  // The first withdrawal takes "b" from 1 to 0; this second one finds nothing left to take.
  waitTask(withdrawPendingTransactionAttempt("b"));
  EXPECT_EQ(stored()["b"], ordered_json::parse(R"({"attempt": 0, "transactionDate": 1700000000000})"))
      << "never below nothing, and the date stays";
}

TEST_F(PendingTransactionsTest, RemovingTheLastTransactionDeletesTheEntry) {
  waitTask(countPendingTransactionAttempt("a", std::nullopt));
  waitTask(countPendingTransactionAttempt("b", std::nullopt));
  waitTask(removePendingTransaction("a"));
  EXPECT_EQ(stored(), ordered_json::parse(R"({"b": {"attempt": 1, "transactionDate": 1700000000000}})"));
  waitTask(removePendingTransaction("b"));
  EXPECT_EQ(storedText(), std::nullopt) << "no empty object is written";
  // A repeated removal finds no entry at all and must not write one.
  waitTask(removePendingTransaction("b"));
  EXPECT_EQ(storedText(), std::nullopt);
}

TEST_F(PendingTransactionsTest, AnUnreadableValueCountsAsNoTransactions) {
  // Three values are valid JSON of the wrong kind (array, string, number) and one is an object cut
  // short.
  for (const char* value : {"[1, 2]", "\"text\"", "{\"a\": ", "42"}) {
    waitTask(writeSecure(key(), QString::fromLatin1(value)));
    EXPECT_EQ(stored(), ordered_json::object()) << value;
    // Counting on top of an unreadable value starts at 1 and stores a good object, which is why
    // each round writes its bad value anew.
    EXPECT_EQ(waitTask(countPendingTransactionAttempt("a", std::nullopt)), 1) << value;
  }
  // The last round left a readable entry for "a", so the empty object here comes from the failing
  // read and not from the content.
  app.secureStorage->failReads = 100;
  EXPECT_EQ(stored(), ordered_json::object());
  app.secureStorage->failReads = 0;
}

TEST_F(PendingTransactionsTest, ChangesStartedTogetherLoseNothing) {
  storage->readDelayMs = 20;
  auto answered = std::make_shared<QList<qint64>>();
  auto removed = std::make_shared<bool>(false);
  // The name and the result list are passed as parameters because a coroutine keeps its parameters
  // in its own frame, while captures would end with the temporary lambda.
  for (const char* name : {"a", "b", "a", "c", "a", "b"})
    spawn([](QString key, std::shared_ptr<QList<qint64>> into) -> QCoro::Task<void> {
      *into << co_await countPendingTransactionAttempt(key, std::nullopt);
    }(QString::fromLatin1(name), answered));
  spawn([](std::shared_ptr<bool> done) -> QCoro::Task<void> {
    co_await removePendingTransaction("c");
    *done = true;
  }(removed));
  // Twenty rounds give 400 ms of virtual time to seven changes. The bound lets a change that hangs
  // fail at the check below instead of looping forever.
  for (int round = 0; round < 20 && !*removed; ++round) clock->advance(20);
  ASSERT_TRUE(*removed);
  storage->readDelayMs = 0;
  // In starting order a, b, a, c, a, b the counts are a=1, b=1, a=2, c=1, a=3, b=2; two
  // overlapping reads of the same old value would repeat a number.
  EXPECT_EQ(*answered, (QList<qint64>{1, 1, 2, 1, 3, 2})) << "each count sees the ones before it";
  const ordered_json map = stored();
  // "c" was counted once and then removed, which leaves "a" and "b".
  EXPECT_EQ(map.size(), 2u) << map.dump();
  // The default 0 turns a lost name into a failed comparison instead of an exception.
  EXPECT_EQ(map.value("/a/attempt"_json_pointer, 0), 3);
  EXPECT_EQ(map.value("/b/attempt"_json_pointer, 0), 2);
}
