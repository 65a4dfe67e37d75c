// The secure store over a real keyring daemon (gnome-keyring, unlocked) on
// the private session bus that this program runs on; see SESSION_BUS in
// tests/CMakeLists.txt.
#include "platform/plugins/secret_service_storage.h"

#include <gtest/gtest.h>

#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusMetaType>
#include <QDBusObjectPath>
#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include "tests/support/platform_log_capture.h"
#include "tests/support/wait.h"

using namespace morvaleq::plugins;
using morvaleq::testing::PlatformLogCapture;
using morvaleq::testing::realTimeMs;
using morvaleq::testing::waitTask;

namespace {

// Milliseconds granted to the calls that the tests themselves make to the keyring, passed through
// realTimeMs at each use.
constexpr int kKeyringCallMs = 5000;

// The keyring's own view: how many items hold the account's key.
int keyringItems(const QString& account, const QString& key) {
  // Qt D-Bus can only marshal a map of strings once its type is registered; without this the
  // search could not be sent. Registering it again on a later call does no harm.
  qDBusRegisterMetaType<QMap<QString, QString>>();
  QDBusMessage search = QDBusMessage::createMethodCall("org.freedesktop.secrets", "/org/freedesktop/secrets",
                                                       "org.freedesktop.Secret.Service", "SearchItems");
  // The keyring matches items by these attributes, so the count relies on the store saving its
  // items under the same two attribute names.
  search << QVariant::fromValue(QMap<QString, QString>{{"account", account}, {"key", key}});
  const QDBusMessage reply =
      QDBusConnection::sessionBus().call(search, QDBus::Block, realTimeMs(kKeyringCallMs));
  // A failed call gives -1, which no test expects, so that an unreachable keyring is not mistaken
  // for one that holds no such item.
  if (reply.type() != QDBusMessage::ReplyMessage || reply.arguments().size() != 2) return -1;
  // SearchItems replies with two lists, the unlocked items and the locked ones. Both are summed,
  // so an item counts whether or not it can be read at the moment.
  int found = 0;
  for (const QVariant& paths : reply.arguments())
    found += int(qdbus_cast<QList<QDBusObjectPath>>(paths).size());
  return found;
}

// The keyring outlives a single test, while the folder is new for each one. A restart of the app
// is played by making another store over the same folder and the same keyring.
class KeyringStoreTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_FALSE(qEnvironmentVariableIsEmpty("MORVALEQ_TEST_SESSION_BUS"))
        << "runs on a private session bus with a keyring (as ctest starts it)";
    // Tests of one run share the keyring: each has accounts of its own.
    const QString test = QString::fromLatin1(::testing::UnitTest::GetInstance()->current_test_info()->name());
    // The test's name goes into both accounts, for example
    // "TheFilesValuesMoveIntoTheKeyringOnce-app", so items left by one test are not found by
    // another.
    app.accountName = test + "-app";
    other.accountName = test + "-other";
  }
  // Makes a new object over the same folder at each call, so what it reads does not depend on the
  // state of an instance made earlier.
  std::shared_ptr<FileSecureStorage> fileStore() {
    return std::make_shared<FileSecureStorage>(folder.filePath("secure"));
  }
  // A store as one start of the app makes it.
  std::unique_ptr<SecretServiceStorage> openStore() {
    return std::make_unique<SecretServiceStorage>(fileStore());
  }
  // Looks at the file of the app account only; a file of the other account does not count.
  bool fileExists() { return QFile::exists(fileStore()->accountFile(app.accountName)); }
  // Reads the file store directly, past the keyring, to show which side holds a value.
  std::optional<QString> inFile(const QString& key) { return waitTask(fileStore()->read(app, key)); }

  SecureStorageOptions app;
  SecureStorageOptions other;
  QTemporaryDir folder;
  // Lives as long as the test, so its counts cover all the stores that the test opens.
  PlatformLogCapture log;
};

}  // namespace

TEST_F(KeyringStoreTest, ValuesLiveInTheKeyringAndSurviveARestart) {
  {
    // The block ends this store before the next one opens, so the reads further down cannot be
    // served from its memory.
    auto store = openStore();
    EXPECT_TRUE(waitTask(store->serviceAvailable()));
    waitTask(store->write(app, "user", "encrypted-user"));
    waitTask(store->write(app, "token", "first"));
    waitTask(store->write(app, "token", "second"));
    // The same key as above under another account; the two must not overwrite each other.
    waitTask(store->write(other, "user", "someone else"));
  }
  EXPECT_FALSE(fileExists()) << "nothing goes to the file while the keyring takes it";
  EXPECT_EQ(keyringItems(app.accountName, "token"), 1) << "a new value replaces the old item";
  EXPECT_EQ(keyringItems(other.accountName, "user"), 1);

  auto store = openStore();
  EXPECT_EQ(waitTask(store->read(app, "user")), "encrypted-user");
  EXPECT_EQ(waitTask(store->read(app, "token")), "second");
  EXPECT_EQ(waitTask(store->read(other, "user")), "someone else");
  EXPECT_EQ(waitTask(store->read(app, "missing")), std::nullopt);
  waitTask(store->remove(app, "token"));
  // Removing a key that does not exist has to pass quietly: an error would come out of waitTask
  // and fail the test.
  waitTask(store->remove(app, "never-written"));
  EXPECT_EQ(waitTask(store->read(app, "token")), std::nullopt);
  EXPECT_EQ(keyringItems(app.accountName, "token"), 0);
  // Asked through a fresh store, to show that the removal reached the keyring and was not merely
  // remembered by the store that made it.
  EXPECT_EQ(waitTask(openStore()->read(app, "token")), std::nullopt);
  EXPECT_EQ(waitTask(openStore()->read(app, "user")), "encrypted-user");
  // The store's messages about moving values or falling back to the file name the Secret Service;
  // in an undisturbed run none of them may appear.
  EXPECT_TRUE(log.linesWith({"Secret Service"}).isEmpty()) << log.lines().join('\n').toStdString();
}

TEST_F(KeyringStoreTest, TheFilesValuesMoveIntoTheKeyringOnce) {
  waitTask(fileStore()->write(app, "user", "from the file"));
  waitTask(fileStore()->write(app, "deviceID", "d-1"));
  waitTask(fileStore()->write(other, "user", "left for later"));
  {
    auto store = openStore();
    // This first use of the account moves all of it: deviceID has not been asked for, yet it is in
    // the keyring afterwards.
    EXPECT_EQ(waitTask(store->read(app, "user")), "from the file");
    EXPECT_FALSE(fileExists());
    EXPECT_EQ(keyringItems(app.accountName, "deviceID"), 1);
    // Two values, user and deviceID; the third one written above belongs to the other account and
    // is not counted.
    EXPECT_EQ(log.linesWith({"moved into the Secret Service: 2"}).size(), 1);
    // Makes the keyring's value differ from the one that came from the file. If the next start
    // moved the file's value again, "from the file" would replace "newer".
    waitTask(store->write(app, "user", "newer"));
  }
  // The next start finds them in the keyring alone and moves nothing again.
  auto store = openStore();
  EXPECT_EQ(waitTask(store->read(app, "user")), "newer");
  EXPECT_EQ(waitTask(store->read(app, "deviceID")), "d-1");
  // Still the one line from the first store, since the log has been open through both.
  EXPECT_EQ(log.linesWith({"moved into the Secret Service"}).size(), 1);
  // An account moves at its own first use.
  EXPECT_EQ(waitTask(fileStore()->read(other, "user")), "left for later");
  // This read is what moves the account, so the look into its file has to come before it.
  EXPECT_EQ(waitTask(store->read(other, "user")), "left for later");
  EXPECT_EQ(keyringItems(other.accountName, "user"), 1);
  EXPECT_EQ(log.linesWithAnyOf({"from the file", "d-1", "newer", "left for later"}), QStringList());
}

TEST_F(KeyringStoreTest, AnUnreadableFileLosesNothingOfEitherSide) {
  waitTask(openStore()->write(app, "user", "in the keyring"));
  // The write above went to the keyring, so the folder of the file store need not exist yet.
  QDir().mkpath(folder.filePath("secure"));
  {
    QFile corrupt(fileStore()->accountFile(app.accountName));
    ASSERT_TRUE(corrupt.open(QIODevice::WriteOnly));
    // Cut off inside a string, so it is not valid JSON.
    corrupt.write("{\"user\": \"half");
  }
  auto store = openStore();
  EXPECT_EQ(waitTask(store->read(app, "user")), "in the keyring");
  // The unreadable file is kept aside, not overwritten.
  const QStringList aside = QDir(folder.filePath("secure")).entryList(QDir::Files | QDir::Hidden);
  // The single entry is the file set aside. Hidden files are listed too, so a leftover under a
  // dotted name would raise the count.
  ASSERT_EQ(aside.size(), 1) << aside.join(' ').toStdString();
  QFile kept(folder.filePath("secure/" + aside[0]));
  ASSERT_TRUE(kept.open(QIODevice::ReadOnly));
  EXPECT_EQ(kept.readAll(), "{\"user\": \"half");
  waitTask(store->write(app, "user", "after"));
  EXPECT_EQ(waitTask(openStore()->read(app, "user")), "after");
}

// Locked, and nobody here to unlock it: a new value goes to the file and is
// read from there, and one that the keyring holds reads as an error, not as
// absent.
TEST_F(KeyringStoreTest, ALockedKeyringLeavesTheValueInTheFile) {
  auto store = openStore();
  // Both values must be in the keyring before it is locked; they are what the locked keyring then
  // withholds.
  waitTask(store->write(app, "user", "old-user"));
  waitTask(store->write(app, "token", "locked away"));
  QDBusMessage lock = QDBusMessage::createMethodCall("org.freedesktop.secrets", "/org/freedesktop/secrets",
                                                     "org.freedesktop.Secret.Service", "Lock");
  // Lock takes a list of object paths; the alias stands for whichever collection is the default
  // one.
  lock << QVariant::fromValue(
      QList<QDBusObjectPath>{QDBusObjectPath("/org/freedesktop/secrets/aliases/default")});
  const QDBusMessage locked =
      QDBusConnection::sessionBus().call(lock, QDBus::Block, realTimeMs(kKeyringCallMs));
  // Stops here if the call failed, because the checks below would otherwise run against an open
  // keyring.
  ASSERT_EQ(locked.type(), QDBusMessage::ReplyMessage) << locked.errorMessage().toStdString();

  // From here the two sides disagree: the keyring still holds "old-user" and the file gets
  // "new-user". Reads have to prefer the file, or the user's latest value would be lost from view.
  waitTask(store->write(app, "user", "new-user"));
  EXPECT_EQ(inFile("user"), "new-user");
  EXPECT_EQ(waitTask(store->read(app, "user")), "new-user");
  // A new store has no memory of the refused write and must still find the newer value in the
  // file.
  EXPECT_EQ(waitTask(openStore()->read(app, "user")), "new-user");
  // The token was written before the lock and is not in the file. An error lets the caller tell a
  // value that is out of reach from one that was never stored.
  EXPECT_THROW(waitTask(openStore()->read(app, "token")), SecureStorageError);
  EXPECT_FALSE(log.linesWith({"did not take a secure value", "locked"}).isEmpty());
  EXPECT_EQ(log.linesWithAnyOf({"old-user", "new-user", "locked away"}), QStringList());
}
