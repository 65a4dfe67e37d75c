// Files read and written whole, and the stores that keep their values in
// them, on a disk that really runs out of room.
#include "platform/core/whole_file.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <functional>

#include "platform/plugins/preferences.h"
#include "platform/plugins/secure_storage.h"
#include "tests/support/file_bytes.h"
#include "tests/support/small_disk.h"
#include "tests/support/wait.h"

using namespace morvaleq;
using morvaleq::testing::fileBytes;
using morvaleq::testing::SmallDisk;
using morvaleq::testing::waitTask;
using Outcome = WholeFileRead::Outcome;

namespace {

// The file is closed, and its buffer written out, when `file` goes out of scope, so the bytes are
// on disk once this returns.
void makeFile(const QString& path, const QByteArray& bytes) {
  QFile file(path);
  ASSERT_TRUE(file.open(QIODevice::WriteOnly));
  ASSERT_EQ(file.write(bytes), bytes.size());
}

// Gives the permission bits without the file type, and 0 when the path cannot be looked up. Links
// are followed.
mode_t modeOf(const QString& path) {
  struct stat status {};
  return ::stat(QFile::encodeName(path).constData(), &status) == 0 ? status.st_mode & 07777 : 0;
}

}  // namespace

TEST(ReadWholeFile, OnlyARegularFileWithinTheCapIsRead) {
  struct Case {
    const char* name;
    std::function<void(const QString&)> make;
    Outcome outcome;
    QByteArray bytes;
    QString problem;
  };
  // Exactly as long as the cap of 8 passed below, which shows that the cap itself is still
  // allowed; one byte more, "9", is too large.
  const QByteArray eight = "12345678";
  const Case cases[] = {
      {"nothing", [](const QString&) {}, Outcome::Absent, {}, {}},
      {"a file", [&](const QString& path) { makeFile(path, eight); }, Outcome::Read, eight, {}},
      {"an empty file", [](const QString& path) { makeFile(path, {}); }, Outcome::Read, {}, {}},
      {"a file one byte over the cap",
       [&](const QString& path) { makeFile(path, eight + "9"); },
       Outcome::TooLarge,
       {},
       "it is larger than 8 bytes"},
      {"a folder",
       [](const QString& path) { QDir().mkpath(path + "/inside"); },
       Outcome::NotAFile,
       {},
       "it is a folder"},
      {"a pipe",
       [](const QString& path) { ASSERT_EQ(::mkfifo(QFile::encodeName(path).constData(), 0600), 0); },
       Outcome::NotAFile,
       {},
       "it is a pipe"},
      {"a link to a device",
       [](const QString& path) { ASSERT_TRUE(QFile::link("/dev/zero", path)); },
       Outcome::NotAFile,
       {},
       "it is a device"},
      {"a link to nothing",
       [](const QString& path) { ASSERT_TRUE(QFile::link(path + ".gone", path)); },
       Outcome::NotAFile,
       {},
       "it is a link to nothing"},
      {"a link to a file",
       [&](const QString& path) {
         // The link is followed and what it leads to decides: a regular file is read, while the
         // device and the missing target above are refused.
         makeFile(path + ".target", eight);
         ASSERT_TRUE(QFile::link(path + ".target", path));
       },
       Outcome::Read,
       eight,
       {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // A fresh folder for each case, since all of them use the same file name.
    QTemporaryDir dir;
    const QString path = dir.filePath("store.json");
    c.make(path);
    // A pipe without a writer blocks a plain open, and /dev/zero has no end, so a reader that did
    // not look at the kind of file first would hang here.
    const WholeFileRead read = readWholeFile(path, 8);
    EXPECT_EQ(read.outcome, c.outcome);
    EXPECT_EQ(read.bytes, c.bytes);
    EXPECT_EQ(read.problem, c.problem);
  }
}

TEST(WriteWholeFile, ReplacesTheFileWithItsModeAndLeavesNothingBeside) {
  QTemporaryDir dir;
  const QString path = dir.filePath("deep/folder/store.json");
  // The result is empty on success and holds the failure otherwise, so EXPECT_FALSE means that the
  // write went through. The missing folders are made on the way.
  EXPECT_FALSE(writeWholeFile(path, "first"));
  EXPECT_EQ(fileBytes(path), "first");
  const auto privateMode = QFileDevice::ReadOwner | QFileDevice::WriteOwner;
  EXPECT_FALSE(writeWholeFile(path, "second", {.permissions = privateMode}));
  EXPECT_EQ(fileBytes(path), "second");
  EXPECT_EQ(modeOf(path), 0600u);
  // Hidden files are listed too, so a temporary file left behind under a dotted name would show.
  EXPECT_EQ(
      QDir(dir.filePath("deep/folder")).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden),
      QStringList({"store.json"}));

  // A folder at the path is no file to replace.
  const auto failure = writeWholeFile(dir.filePath("deep"), "x");
  ASSERT_TRUE(failure);
  EXPECT_FALSE(failure->reason.isEmpty());
  EXPECT_TRUE(QFileInfo(dir.filePath("deep")).isDir());
}

TEST(WriteWholeFile, OnAFullDiskTheOldFileStaysByteForByte) {
  QTemporaryDir dir;
  // Declared after `dir`, so the disk goes away first, while the folder it is mounted on still
  // exists.
  SmallDisk disk(dir.path(), 64 * 1024);
  if (!disk.mounted()) GTEST_SKIP() << disk.whyNot().toStdString();
  const QString path = dir.filePath("store.json");
  const QByteArray old = "{\"the\": \"old contents\"}";
  // The old file has to be there before the disk is filled. Its private mode is given only here,
  // so the check in the loop shows that the failed writes leave the mode alone as well.
  ASSERT_FALSE(writeWholeFile(path, old, {.permissions = QFileDevice::ReadOwner | QFileDevice::WriteOwner}));
  ASSERT_GT(disk.fill(), 0);
  // One that the buffer holds until the flush, and one written through at once.
  for (const qsizetype size : {qsizetype(40), qsizetype(48 * 1024)}) {
    SCOPED_TRACE(size);
    const auto failure = writeWholeFile(path, QByteArray(size, 'n'));
    ASSERT_TRUE(failure);
    EXPECT_EQ(failure->reason, "No space left on device");
    EXPECT_EQ(fileBytes(path), old);
    EXPECT_EQ(modeOf(path), 0600u);
    // Only the file that fills the disk and the old store remain: a failed write takes its
    // unfinished file away.
    EXPECT_EQ(QDir(dir.path()).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden),
              QStringList({"filler", "store.json"}));
  }
  // With room again, the next write goes through.
  ASSERT_TRUE(QFile::remove(dir.filePath("filler")));
  EXPECT_FALSE(writeWholeFile(path, "new"));
  EXPECT_EQ(fileBytes(path), "new");
}

TEST(FullDisk, ThePreferencesAndTheSecureStoreKeepEveryKeyAndTheCallerSeesTheFailure) {
  QTemporaryDir dir;
  SmallDisk disk(dir.path(), 64 * 1024);
  if (!disk.mounted()) GTEST_SKIP() << disk.whyNot().toStdString();
  const QString preferencesPath = dir.filePath("config/preferences.json");
  const QString secureFolder = dir.filePath("data/secure");
  plugins::SecureStorageOptions account;
  account.accountName = QStringLiteral("morvaleq_app_config_service");

  plugins::JsonFilePreferences preferences(preferencesPath);
  // Each write is waited for, so the five keys are on disk before the bytes to compare with are
  // taken.
  for (int i = 0; i < 5; ++i) waitTask(preferences.setValue(QStringLiteral("key%1").arg(i), qlonglong(i)));
  plugins::FileSecureStorage secure(secureFolder);
  for (int i = 0; i < 10; ++i)
    waitTask(secure.write(account, QStringLiteral("key%1").arg(i), QStringLiteral("value %1").arg(i)));
  const QString securePath = secure.accountFile(account.accountName);
  const QByteArray preferencesBefore = fileBytes(preferencesPath);
  const QByteArray secureBefore = fileBytes(securePath);
  ASSERT_GT(disk.fill(), 0);

  const QString large(2000, u'x');
  // Removing and clearing make the contents shorter, yet they have to fail too: the new contents
  // need room while the old file is still kept.
  const std::vector<std::pair<const char*, std::function<void()>>> writes = {
      {"a new preference", [&] { waitTask(preferences.setValue("langCode", large)); }},
      {"a removed preference", [&] { waitTask(preferences.remove("key0")); }},
      {"cleared preferences", [&] { waitTask(preferences.clear()); }},
      {"a new secure value", [&] { waitTask(secure.write(account, "user", large)); }},
      {"a replaced secure value", [&] { waitTask(secure.write(account, "key1", "replaced")); }},
      {"a removed secure value", [&] { waitTask(secure.remove(account, "key2")); }},
  };
  for (const auto& [name, write] : writes) {
    SCOPED_TRACE(name);
    // waitTask passes the failure of the task on as an exception. A write that returns normally is
    // the error here.
    try {
      write();
      ADD_FAILURE() << "the write went through on a full disk";
    } catch (const std::exception& error) {
      EXPECT_NE(QString::fromUtf8(error.what()).indexOf("No space left on device"), -1) << error.what();
    }
    // Both files are compared after every write, so damage is reported under the write that caused
    // it, even when it hits the other store.
    EXPECT_EQ(fileBytes(preferencesPath), preferencesBefore);
    EXPECT_EQ(fileBytes(securePath), secureBefore);
  }

  // What the next start reads.
  const QVariantMap values = waitTask(plugins::JsonFilePreferences(preferencesPath).getAll());
  // A new object reads the file afresh, so values held in memory by the first one cannot hide a
  // loss. Five keys mean that "langCode" was not added and "key0" not removed.
  EXPECT_EQ(values.size(), 5);
  EXPECT_EQ(values.value("key4").toLongLong(), 4);
  const QMap<QString, QString> secrets = waitTask(plugins::FileSecureStorage(secureFolder).readAll(account));
  // Still key0 to key9: "user" was not added, "key1" not replaced and "key2" not removed.
  EXPECT_EQ(secrets.size(), 10);
  EXPECT_EQ(secrets.value("key1"), "value 1");
  // Neither store has set a file aside as unreadable.
  EXPECT_TRUE(QDir(QFileInfo(preferencesPath).absolutePath()).entryList({"*.unreadable-*"}).isEmpty());
  EXPECT_TRUE(QDir(secureFolder).entryList({"*.unreadable-*"}).isEmpty());
}
