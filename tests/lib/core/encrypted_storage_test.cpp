/*
 * Checks the encrypted text format and the helpers that read and write such texts in the secure
 * store. The first tests call encryptText and decryptText directly. The SecureValues tests go
 * through the store that AppEnvironment registers, which counts calls and can be told to fail. The
 * kill test puts the file store into the service locator itself, and the last test registers none.
 * The helpers find their store through that locator, so it has to be filled before they are
 * called.
 */
#include "lib/core/encrypted_storage.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <QTemporaryDir>

#include "lib/core/secure_storage.h"
#include "lib/core/service_locator.h"
#include "tests/support/app_environment.h"
#include "tests/support/wait.h"

using namespace morvaleq;
using morvaleq::testing::AppEnvironment;
using morvaleq::testing::waitTask;

TEST(EncryptText, LengthsFollowTheFormat) {
  struct Case {
    QString text;
    // PKCS7 adds 1 to 16 bytes, so a text that already fills a block grows by a whole one: 15
    // bytes give 16, 16 give 32 and 100 give 112. The two Chinese characters are 6 bytes in UTF-8
    // and give 16.
    int cipherBytes;
  };
  for (const auto& c :
       {Case{"", 16}, Case{"a", 16}, Case{"0123456789abcde", 16}, Case{"0123456789abcdef", 32},
        Case{QString::fromUtf8("\u4f60\u597d"), 16}, Case{QString(100, 'x'), 112}}) {
    const QString stored = encryptText(c.text);
    ASSERT_GE(stored.size(), 24);
    // A 16-byte IV is always 22 Base64 characters and two equals signs, which is why the text can
    // be cut at 24 without a separator.
    EXPECT_TRUE(stored.left(24).endsWith("==")) << stored.toStdString();
    EXPECT_EQ(QByteArray::fromBase64(stored.left(24).toLatin1()).size(), 16);
    EXPECT_EQ(QByteArray::fromBase64(stored.mid(24).toLatin1()).size(), c.cipherBytes)
        << c.text.toStdString();
    EXPECT_EQ(decryptText(stored), c.text);
  }
  // One block of 16 bytes is 24 Base64 characters, and two blocks are 44.
  EXPECT_EQ(encryptText("").size(), 48);
  EXPECT_EQ(encryptText("0123456789abcdef").size(), 24 + 44);
}

TEST(EncryptText, TwoWritesOfOneTextDiffer) {
  // Text and key are the same in both calls, so only a new IV can make the results differ. In
  // counter mode a repeated IV would repeat the key stream.
  const QString a = encryptText("same"), b = encryptText("same");
  EXPECT_NE(a, b);
  EXPECT_EQ(decryptText(a), "same");
  EXPECT_EQ(decryptText(b), "same");
}

TEST(DecryptText, ReadsValuesMadeByTheOpensslCommandLine) {
  // openssl enc -aes-256-ctr -K <storage key> -iv <IV> over PKCS7-padded UTF-8.
  EXPECT_EQ(decryptText("AAECAwQFBgcICQoLDA0ODw==yHGGwIugNJyqmdTlxU50rA=="),
            QString::fromUtf8("Morvaleq \u4f60"));
  // The counter carries across the low 32 bits into the next byte.
  EXPECT_EQ(decryptText("AAECAwQFBgcICQoL/////w==DS1o+UA+AYuOLab3tTl3ohKaMTif43v4FuLiuD72BGU="),
            "0123456789abcdefghij");
}

// Damage is not reported: the caller gets the same empty text that an encrypted empty text would
// give. The last entry is a whole value pushed along by one character, which spoils the cut at 24.
TEST(DecryptText, EveryMalformedStoredTextReadsAsEmpty) {
  const QString good = encryptText("payload");
  const QString iv = good.left(24);
  for (const QString& bad : {QString(), QString("short"), QString(23, 'A'), iv,         // no ciphertext
                             QString("!!!!!!!!!!!!!!!!!!!!!!==") + good.mid(24),        // IV not Base64
                             iv + "not base64 at all!",                                 //
                             iv + QString::fromLatin1(QByteArray(15, 'x').toBase64()),  // not whole blocks
                             iv + QString::fromLatin1(QByteArray(16, 'x').toBase64()),  // bad padding
                             QString::fromUtf8("\u4f60") + good}) {
    EXPECT_EQ(decryptText(bad), QString()) << bad.toStdString();
  }
}

TEST(DecryptText, WithoutPaddingAnyLengthIsAKeyStream) {
  // The first five bytes of the command-line vector above decrypt to the first five letters.
  const QByteArray cipher = QByteArray::fromBase64("yHGGwIugNJyqmdTlxU50rA==").left(5);
  const QString stored = "AAECAwQFBgcICQoLDA0ODw==" + QString::fromLatin1(cipher.toBase64());
  // Counter mode works byte by byte, so a ciphertext cut short still gives the matching start of
  // the text.
  EXPECT_EQ(decryptText(stored, Padding::None), "Morva");
  // Five bytes are not a whole block, so the same text is refused once padding is expected.
  EXPECT_EQ(decryptText(stored, Padding::PKCS7), QString());
}

class SecureValues : public ::testing::Test {
 protected:
  void SetUp() override { app.setUpServices(); }
  // The raw stored texts of the app's account, before any decryption. The index operator creates
  // the account when it is absent, so a wrong account name shows up as an empty map.
  QMap<QString, QString>& stored() { return app.secureStorage->accounts["morvaleq_app_config_service"]; }
  AppEnvironment app;
};

TEST_F(SecureValues, WriteAndReadBackThroughTheAppAccount) {
  waitTask(writeSecure("user", QStringLiteral("{\"uid\":\"1\"}")));
  ASSERT_TRUE(stored().contains("user"));
  EXPECT_NE(stored().value("user"), "{\"uid\":\"1\"}");  // never in the clear
  EXPECT_EQ(waitTask(readSecure("user")), std::optional<QString>("{\"uid\":\"1\"}"));
  EXPECT_EQ(waitTask(readSecureJson("user"))->at("uid"), "1");

  // No value means removal, unlike an empty text, which is stored.
  waitTask(writeSecure("user", std::nullopt));
  EXPECT_FALSE(stored().contains("user"));
  EXPECT_EQ(waitTask(readSecure("user")), std::nullopt);
}

TEST_F(SecureValues, EmptyAndUndecryptableValuesReadAsEmptyTextAndJsonNull) {
  waitTask(writeSecure("empty", QString()));
  // Even empty text is stored as an IV and one block of padding, 24 + 24 characters.
  EXPECT_EQ(stored().value("empty").size(), 48);
  EXPECT_EQ(waitTask(readSecure("empty")), std::optional<QString>(""));
  EXPECT_EQ(waitTask(readSecureJson("empty")), std::nullopt);

  // Inserted past encryptText, so the key exists but its text cannot be decrypted. It reads as
  // empty text and not as absent; only the JSON reader gives nothing.
  stored().insert("damaged", "written with another key");
  EXPECT_EQ(waitTask(readSecure("damaged")), std::optional<QString>(""));
  EXPECT_EQ(waitTask(readSecureJson("damaged")), std::nullopt);
}

TEST_F(SecureValues, AValueNestedFarTooDeepReadsAsAbsentAndTheOthersStay) {
  const QString deep = QString(100'000, u'[') + QString(100'000, u']');
  // The wrapping adds eight characters, seven before the brackets and one after, so the stored
  // text is 200,008 characters long once decrypted.
  waitTask(writeSecure("user", QStringLiteral("{\"uid\":") + deep + QStringLiteral("}")));
  waitTask(writeSecure("hostList", QStringLiteral("[\"https://a.example\"]")));
  EXPECT_EQ(waitTask(readSecureJson("user")), std::nullopt);
  EXPECT_EQ(waitTask(readSecureJson("hostList")), ordered_json::array({"https://a.example"}));
  // Reading it refused wipes nothing: the text is still there as it was written.
  EXPECT_EQ(waitTask(readSecure("user"))->size(), deep.size() + 8);
}

TEST_F(SecureValues, OnlyFileAccessErrorsAreRetriedAtMostFiveTimes) {
  using Kind = plugins::SecureStorageError::Kind;
  struct Case {
    Kind kind;
    int failures;
    bool readsValue;
    // The first read counts too: five failures are followed by a sixth read that succeeds, a sixth
    // failure ends the attempts, and any other kind of error ends them after one.
    int attempts;
  };
  // Written before any failure is set, so a missing result below comes from the failed reads and
  // not from an absent key.
  waitTask(writeSecure("k", QStringLiteral("v")));
  for (const auto& c : {Case{Kind::FileAccess, 5, true, 6}, Case{Kind::FileAccess, 6, false, 6},
                        Case{Kind::Other, 1, false, 1}}) {
    app.secureStorage->failKind = c.kind;
    app.secureStorage->failReads = c.failures;
    app.secureStorage->reads = 0;
    auto value = waitTask(readSecure("k"));
    EXPECT_EQ(value.has_value(), c.readsValue);
    EXPECT_EQ(app.secureStorage->reads, c.attempts);
    // Failures left over from one case would otherwise fall on the next one.
    app.secureStorage->failReads = 0;
  }

  app.secureStorage->failKind = Kind::FileAccess;
  // Writes are retried as well: two failures are within the limit, so the new value arrives.
  app.secureStorage->failWrites = 2;
  waitTask(writeSecure("k", QStringLiteral("new")));
  EXPECT_EQ(waitTask(readSecure("k")), std::optional<QString>("new"));

  // A write that fails for good leaves the old value.
  app.secureStorage->failKind = Kind::Other;
  // This kind is not retried, so a single failure is enough to lose the write.
  app.secureStorage->failWrites = 1;
  waitTask(writeSecure("k", QStringLiteral("lost")));
  EXPECT_EQ(waitTask(readSecure("k")), std::optional<QString>("new"));
}

TEST_F(SecureValues, AReplacedValueIsOneWriteOfTheStoreWithoutARemoval) {
  waitTask(writeSecure("k", QStringLiteral("old")));
  // Both counters start from zero after the first write, so they show the replace alone.
  app.secureStorage->removes = app.secureStorage->writes = 0;
  waitTask(writeSecure("k", QStringLiteral("new")));
  EXPECT_EQ(waitTask(readSecure("k")), std::optional<QString>("new"));
  // A removal before the write would leave a moment in which a killed process has neither value.
  EXPECT_EQ(app.secureStorage->removes, 0);
  EXPECT_EQ(app.secureStorage->writes, 1);
  // Writing nothing is the removal alone.
  waitTask(writeSecure("k", std::nullopt));
  EXPECT_EQ(app.secureStorage->removes, 1);
  EXPECT_EQ(app.secureStorage->writes, 1);
}

namespace {

// The private file store in a process that is killed as soon as the store has
// done `steps` operations: the file then holds what the next start finds.
class KilledAfterSteps : public plugins::SecureStoragePlugin {
 public:
  KilledAfterSteps(const QString& folder, int steps) : file_(folder), steps_(steps) {}
  // Reads are not counted, so steps number only the changes made to the store.
  QCoro::Task<std::optional<QString>> read(plugins::SecureStorageOptions options, QString key) override {
    co_return co_await file_.read(options, key);
  }
  QCoro::Task<void> write(plugins::SecureStorageOptions options, QString key, QString value) override {
    // The step is counted after the file store is done, so the kill falls between operations and
    // not inside one.
    co_await file_.write(options, key, value);
    step();
  }
  QCoro::Task<void> remove(plugins::SecureStorageOptions options, QString key) override {
    co_await file_.remove(options, key);
    step();
  }

 private:
  void step() {
    // SIGKILL cannot be caught, so no destructor or exit handler gets to tidy the file. With steps
    // at 1 the process dies right after its first change.
    if (--steps_ == 0) ::kill(::getpid(), SIGKILL);
  }
  plugins::FileSecureStorage file_;
  int steps_;
};

// Empties the service locator and registers one SecureStorage over the given backend. Other
// services are gone afterwards. The account is the same on every call, so stores over one folder
// see each other's values.
void useStore(std::shared_ptr<plugins::SecureStoragePlugin> backend) {
  plugins::SecureStorageOptions options;
  options.accountName = secureStorageAccount(QStringLiteral("morvaleq"));
  serviceLocator().reset();
  serviceLocator().registerSingleton<SecureStorage>(
      std::make_shared<SecureStorage>(std::move(backend), options));
}

}  // namespace

// Each round lets the child live one step longer, until it finishes the replace by itself. With a
// replace that is a single write, round one is killed after it and round two exits normally and
// ends the loop.
TEST(SecureValueReplace, AKillAfterAnyStepLeavesTheOldValueOrTheNew) {
  AppEnvironment app;
  QTemporaryDir dir;
  const QString folder = dir.filePath("secure");
  for (int steps = 1;; ++steps) {
    ASSERT_LE(steps, 5) << "the replace never ran to its end";
    useStore(std::make_shared<plugins::FileSecureStorage>(folder));
    // The round before may have left the new value behind, so the old one is put back first.
    waitTask(writeSecure("user", QStringLiteral("old user")));
    const pid_t child = ::fork();
    ASSERT_NE(child, -1);
    // The child has to leave through ::_exit. Returning from here would run the rest of the test
    // twice and delete the temporary folder that the parent still uses.
    if (child == 0) {
      useStore(std::make_shared<KilledAfterSteps>(folder, steps));
      waitTask(writeSecure("user", QStringLiteral("new user")));
      ::_exit(0);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    const std::optional<QString> found = waitTask(readSecure("user"));
    EXPECT_TRUE(found == QStringLiteral("old user") || found == QStringLiteral("new user"))
        << "killed after step " << steps << ": " << (found ? found->toStdString() : "no value");
    // A normal exit means the child ran out of changes before it ran out of steps, so the old
    // value is no longer acceptable.
    if (WIFEXITED(status)) {
      EXPECT_EQ(found, QStringLiteral("new user"));
      break;
    }
    // Any other signal would be a crash in the store and not the planned kill.
    EXPECT_EQ(WTERMSIG(status), SIGKILL);
  }
}

TEST(SecureValuesWithoutStore, ReadsYieldNothingAndWritesAreDropped) {
  AppEnvironment app;  // no services registered: the store is not there
  // The write is dropped without a sign, and the reads answer as they do for a key that was never
  // written.
  waitTask(writeSecure("k", QStringLiteral("v")));
  EXPECT_EQ(waitTask(readSecure("k")), std::nullopt);
  EXPECT_EQ(waitTask(readSecureJson("k")), std::nullopt);
}
