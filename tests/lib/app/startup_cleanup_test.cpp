// The start-up clean-up: the legacy preferences that move into encrypted
// storage, the keep-list, the pruning of pending purchases, the legacy
// settings file with its retries on virtual time and the alias that names it.
#include "lib/app/startup_cleanup.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <limits>

#include "lib/core/app_values.h"
#include "lib/core/encrypted_storage.h"
#include "lib/core/preferences.h"
#include "lib/core/service_locator.h"
#include "platform/core/async.h"
#include "tests/support/app_state_fixture.h"
#include "tests/support/wait.h"

using namespace morvaleq;
using namespace morvaleq::testing;

namespace {

// The leading 60LL keeps the whole product in 64 bits. The unit is milliseconds, the same as the
// purchase dates it is subtracted from.
constexpr qint64 kHourMs = 60LL * 60 * 1000;

// Gives each test its own documents folder and a platform store that can be filled before the
// services start. The clean-up is then judged by what is left in the preferences, the secure store
// and that folder.
class CleanupTest : public AppStateTest {
 protected:
  // The member documents is constructed before this body runs, so its path is already valid here.
  CleanupTest() { app.paths->documents = documents.path(); }
  // The remover is set through a free function and the lambdas installed below capture locals of
  // their test by reference. Resetting it here drops them even when an ASSERT ends a test early.
  ~CleanupTest() override { setFileRemover(nullptr); }

  // Puts the values into the platform store, then starts the services that read it.
  void start(const QVariantMap& stored = {}) {
    for (auto it = stored.begin(); it != stored.end(); ++it)
      app.preferences->values.insert(it.key(), it.value());
    app.setUpServices();
  }
  // A missing key gives an empty optional, which the tests keep apart from a stored empty string.
  std::optional<QString> secure(const QString& key) { return waitTask(readSecure(key)); }
  void settle() {
    // The tests call startStartupCleanup without waiting on a result, so the event queue is
    // drained several times: work resumed in one round may queue more for the next.
    for (int i = 0; i < 5; ++i) VirtualClock::drainEvents();
  }
  QString legacyFile(const QString& alias = QStringLiteral("morvaleq")) {
    return documents.filePath(alias + QStringLiteral(".json"));
  }
  // ASSERT_TRUE needs a function returning void, and its failure leaves only this helper, not the
  // calling test.
  static void touch(const QString& path) {
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write("{}");
  }

  // Removed with its contents when the fixture is destroyed, so no legacy file is carried from one
  // test to the next.
  QTemporaryDir documents;
};

// Without a date the key is absent altogether, which is a different input from the null date built
// by hand in the pruning test.
ordered_json purchase(std::optional<qint64> dateMs) {
  ordered_json entry{{"attempt", 1}};
  if (dateMs) entry["transactionDate"] = *dateMs;
  return entry;
}

}  // namespace

TEST_F(CleanupTest, LegacyPreferencesMoveIntoSecureStorageAndOnlyTheKeepListStays) {
  QVariantMap stored;
  // The value is the same for every key, so what stays is decided by the key alone.
  for (const char* key : kKeptPreferenceKeys) stored.insert(QString::fromLatin1(key), QStringLiteral("kept"));
  // The two lists go in as string lists and are expected back as compact JSON text, because the
  // secure store holds strings.
  stored.insert("hostList", QStringList{"https://a.example", "https://b.example"});
  stored.insert("needleList", QStringList{"https://m.example/page"});
  stored.insert("username", "demo@morvaleq.example");
  // The date is the current time in milliseconds, so pruning finds an entry of age zero and keeps
  // it. With an old date the entry would be dropped and the comparison of the text below would
  // fail.
  const QString pending =
      QStringLiteral(R"({"t1":{"attempt":0,"transactionDate":%1}})").arg(clock->nowMicros() / 1000);
  stored.insert("pendingTransactions", pending);
  // The legacy value is ciphertext under passwordSecure; it has to arrive decrypted under the new
  // key password, and not under its old name.
  stored.insert("passwordSecure", encryptText("s3cret pass"));
  // Neither moved nor on the keep-list, so it must simply disappear.
  stored.insert("oldBanner", true);
  start(stored);

  startStartupCleanup();
  settle();

  EXPECT_EQ(secure("hostList"), std::optional<QString>(R"(["https://a.example","https://b.example"])"));
  EXPECT_EQ(secure("needleList"), std::optional<QString>(R"(["https://m.example/page"])"));
  EXPECT_EQ(secure("username"), std::optional<QString>("demo@morvaleq.example"));
  EXPECT_EQ(secure("password"), std::optional<QString>("s3cret pass"));
  EXPECT_EQ(secure("pendingTransactions"), std::optional<QString>(pending));
  EXPECT_FALSE(secure("passwordSecure").has_value());

  QStringList expected;
  for (const char* key : kKeptPreferenceKeys) expected << QString::fromLatin1(key);
  expected.sort();
  QStringList left = app.preferences->values.keys();
  left.sort();
  EXPECT_EQ(left, expected);
  // The expected list above is built from kKeptPreferenceKeys and would silently follow a change
  // to it. The fixed number does not, so adding or removing a kept key has to be confirmed here.
  EXPECT_EQ(serviceLocator().get<Preferences>()->getKeys().size(), 22);

  // A second start finds nothing more to move or remove.
  startStartupCleanup();
  settle();
  QStringList again = app.preferences->values.keys();
  again.sort();
  EXPECT_EQ(again, expected);
  // The legacy key is gone by now; its absence must not replace the moved password with an empty
  // one.
  EXPECT_EQ(secure("password"), std::optional<QString>("s3cret pass"));
  EXPECT_EQ(secure("pendingTransactions"), std::optional<QString>(pending));
}

TEST_F(CleanupTest, LegacyValuesOfAnotherTypeOrUndecryptableAreNotCopiedAsTheyWere) {
  // Three unusable inputs: text where a list belongs, a number where text belongs, and a password
  // that cannot be decrypted.
  start({{"hostList", "not a list"}, {"username", 7}, {"passwordSecure", "garbage that is no ciphertext"}});
  startStartupCleanup();
  settle();
  EXPECT_FALSE(secure("hostList").has_value());
  EXPECT_FALSE(secure("username").has_value());
  EXPECT_EQ(secure("password"), std::optional<QString>(""))
      << "an undecryptable password becomes an empty one";
  // The legacy keys are removed even where nothing usable could be copied.
  EXPECT_TRUE(app.preferences->values.isEmpty());
}

// The limit is 72 hours and an entry is stale only beyond it: 73 hours goes, 71 and exactly 72
// stay. An entry whose date is absent or null goes as well.
TEST_F(CleanupTest, StalePendingPurchasesAreDroppedAndTheRestWrittenBack) {
  start();
  // Read once for all entries. The one at exactly 72 hours sits on the edge only while the virtual
  // clock stands still until the pruning reads it.
  const qint64 now = clock->nowMicros() / 1000;
  ordered_json pending = ordered_json::object();
  pending["old73"] = purchase(now - 73 * kHourMs);
  pending["young71"] = purchase(now - 71 * kHourMs);
  pending["exactly72"] = purchase(now - 72 * kHourMs);
  pending["noDate"] = purchase(std::nullopt);
  pending["nullDate"] = ordered_json{{"transactionDate", nullptr}};
  // The largest 64-bit value would overflow if it were scaled to a finer unit; it has to count as
  // a date in the future and stay.
  pending["farFuture"] = ordered_json{{"transactionDate", std::numeric_limits<std::int64_t>::max()}};
  waitTask(writeSecure("pendingTransactions", dumpJson(pending)));

  startStartupCleanup();
  settle();
  // The comparison is on text and ordered_json keeps insertion order, so the survivors are added
  // in the order they had in pending.
  ordered_json expected = ordered_json::object();
  expected["young71"] = pending["young71"];
  expected["exactly72"] = pending["exactly72"];
  expected["farFuture"] = pending["farFuture"];
  EXPECT_EQ(secure("pendingTransactions"), std::optional<QString>(dumpJson(expected)));
}

TEST_F(CleanupTest, PruningDeletesAnEmptiedStoreAndLeavesMalformedValuesAlone) {
  start();
  const qint64 now = clock->nowMicros() / 1000;
  struct Case {
    const char* name;
    ordered_json value;
    std::optional<ordered_json> after;  // none: deleted
  };
  // Both entries are stale, and the key itself must then vanish rather than hold an empty object.
  const ordered_json stale{{"a", purchase(now - 100 * kHourMs)}, {"b", purchase(std::nullopt)}};
  // Entry b is 100 hours old and would be dropped on its own. The text date in a makes the whole
  // value malformed, so b stays too: pruning is all or nothing.
  const ordered_json textDate{{"a", {{"transactionDate", "yesterday"}}},
                              {"b", purchase(now - 100 * kHourMs)}};
  const ordered_json fractional{{"a", {{"transactionDate", 1.5}}}};
  const ordered_json notAnObject{{"a", 5}};
  const ordered_json list = ordered_json::array({1, 2});
  const Case cases[] = {
      {"every_entry_stale", stale, std::nullopt},
      {"a_date_that_is_text", textDate, textDate},
      {"a_date_with_a_fraction", fractional, fractional},
      {"an_entry_that_is_no_object", notAnObject, notAnObject},
      {"a_list", list, list},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The text is stored first because prunePendingTransactions is handed the parsed value; only
    // the store shows whether it was rewritten, deleted or left.
    waitTask(writeSecure("pendingTransactions", dumpJson(c.value)));
    prunePendingTransactions(c.value);
    settle();
    const std::optional<QString> left = secure("pendingTransactions");
    if (c.after)
      EXPECT_EQ(left, std::optional<QString>(dumpJson(*c.after)));
    else
      EXPECT_FALSE(left.has_value());
  }
  // Nothing stored: nothing to do.
  const int writes = app.secureStorage->writes;
  prunePendingTransactions(std::nullopt);
  // A default-built ordered_json is JSON null, not an empty object.
  prunePendingTransactions(ordered_json());
  settle();
  EXPECT_EQ(app.secureStorage->writes, writes);
}

TEST_F(CleanupTest, ARefusedDeletionIsTriedSixTimesOneSecondApart) {
  struct Case {
    const char* name;
    std::errc error;
    int attempts;
  };
  const Case cases[] = {
      {"not_permitted", std::errc::operation_not_permitted, 6},
      {"permission_denied", std::errc::permission_denied, 6},
      {"other_error", std::errc::io_error, 1},
  };
  start();
  touch(legacyFile());
  // One file serves all cases, since the remover below only reports an error and deletes nothing.
  // A missing file would cause no attempt at all.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    QList<qint64> attempts;
    setFileRemover([&](const QString& path) {
      EXPECT_EQ(path, legacyFile());
      attempts << clock->nowMicros() / 1000;
      return std::make_error_code(c.error);
    });
    const qint64 start = clock->nowMicros() / 1000;
    auto done = std::make_shared<bool>(false);
    // The file and the flag are passed as parameters, which are copied into the coroutine frame.
    // Captures would live in the temporary lambda, which is gone while the coroutine still waits
    // between attempts.
    spawn([](QString file, std::shared_ptr<bool> finished) -> QCoro::Task<void> {
      co_await deleteFileWithRetry(file);
      *finished = true;
    }(legacyFile(), done));
    // Six attempts fall at 0, 1000 and so on up to 5000 ms; the further seconds would expose a
    // seventh.
    for (int second = 0; second < 8; ++second) clock->advance(1000);
    EXPECT_TRUE(*done);
    ASSERT_EQ(attempts.size(), c.attempts);
    for (int i = 0; i < attempts.size(); ++i) EXPECT_EQ(attempts[i] - start, i * 1000);
  }
}

TEST_F(CleanupTest, TheLegacyFileGoesAndAMissingOneCausesNoAttempt) {
  start();
  int attempts = 0;
  setFileRemover([&](const QString&) {
    ++attempts;
    return std::error_code();
  });
  // Nothing has created the file yet, so the counting remover must not be called.
  waitTask(deleteFileWithRetry(legacyFile()));
  EXPECT_EQ(attempts, 0);

  // With nullptr the real deletion is back, which the check on the disk below depends on.
  setFileRemover(nullptr);
  touch(legacyFile());
  startStartupCleanup();
  settle();
  EXPECT_FALSE(QFile::exists(legacyFile()));
}

TEST_F(CleanupTest, OnlyAPlainAliasNamesTheLegacyFile) {
  struct Case {
    const char* alias;
    bool plain;
  };
  // Besides separators, a leading dot, two dots in a row and a control character are refused, even
  // where the name could not leave the folder.
  const Case cases[] = {
      {"morvaleq", true}, {"partner-2", true}, {"", false},     {"../outside", false}, {"a/b", false},
      {"a\\b", false},    {".hidden", false},  {"x..y", false}, {"..", false},         {"tab\tname", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.alias);
    EXPECT_EQ(isPlainFileName(QString::fromLatin1(c.alias)), c.plain);
    EXPECT_EQ(legacySettingsFile("/docs", QString::fromLatin1(c.alias)).has_value(), c.plain);
  }
  EXPECT_EQ(legacySettingsFile("/docs", "partner"), std::optional<QString>("/docs/partner.json"));

  // An alias that climbs out of the documents folder touches nothing there.
  start();
  // From inner, the alias "../outside" would lead to outside.json one level up, which is the file
  // created below. If the alias were accepted, that file would be deleted.
  QDir(documents.path()).mkpath("inner");
  appValues().documentsPath = documents.filePath("inner");
  touch(documents.filePath("outside.json"));
  setAppAlias("../outside");
  startStartupCleanup();
  settle();
  EXPECT_TRUE(QFile::exists(documents.filePath("outside.json")));
  // logIndex gives -1 for a line that was never logged, so zero or more means it was found.
  EXPECT_GE(app.logIndex("The app alias is not a plain file name"), 0);
}

TEST_F(CleanupTest, WithoutTheDocumentsPathThePlatformIsAskedAndAFailureReachesTheGuardedHandler) {
  start();
  appValues().documentsPath = std::nullopt;
  touch(legacyFile());
  startStartupCleanup();
  settle();
  EXPECT_FALSE(QFile::exists(legacyFile())) << "the platform's documents folder was asked for";

  // Cleared again so that the second run has to ask the platform too, whatever the first one
  // stored.
  appValues().documentsPath = std::nullopt;
  app.paths->documents = std::nullopt;
  startStartupCleanup();
  settle();
  EXPECT_TRUE(app.analytics->eventNames().contains("error_app_async"));
}
