/*
 * Runs the file-backed secure store against real files: each test makes a temporary folder, uses a
 * FileSecureStorage inside it and then looks at what is on the disk. Where a value has to be shown
 * to have reached the file, it is read back through a second instance over the same folder.
 * accountFile gives the path at which a test plants damaged content or something that is no
 * regular file. Such a thing is renamed and logged once, and the store goes on with a new file,
 * whereas a file that may not be read ends in a SecureStorageError.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <functional>
#include <tuple>

#include "platform/core/whole_file.h"
#include "platform/plugins/secure_storage.h"
#include "tests/support/platform_log_capture.h"
#include "tests/support/wait.h"

using namespace morvaleq::plugins;
using morvaleq::testing::PlatformLogCapture;
using morvaleq::testing::waitTask;

namespace {
// Sets the account name alone and leaves the other options at their defaults.
SecureStorageOptions account(const QString& name) {
  SecureStorageOptions options;
  options.accountName = name;
  return options;
}
}  // namespace

TEST(FileSecureStorage, ValuesSurviveARestartAndStayPrivate) {
  QTemporaryDir dir;
  const QString folder = dir.filePath("secure");
  {
    FileSecureStorage store(folder);
    waitTask(store.write(account("morvaleq_app_config_service"), "user", "encrypted-text"));
    // Uses the same key as the line above, so a store that mixed up accounts would return the
    // wrong text below.
    waitTask(store.write(account("other_app_config_service"), "user", "another"));
  }
  FileSecureStorage reopened(folder);
  EXPECT_EQ(waitTask(reopened.read(account("morvaleq_app_config_service"), "user")), std::optional<QString>("encrypted-text"));
  EXPECT_EQ(waitTask(reopened.read(account("other_app_config_service"), "user")), std::optional<QString>("another"));
  EXPECT_EQ(waitTask(reopened.read(account("morvaleq_app_config_service"), "missing")), std::nullopt);
  waitTask(reopened.remove(account("morvaleq_app_config_service"), "user"));
  EXPECT_EQ(waitTask(reopened.read(account("morvaleq_app_config_service"), "user")), std::nullopt);

  // The modes are read from the file system itself, since the store could return every value
  // correctly from a file that others can read.
  struct stat file {}, directory {};
  ASSERT_EQ(::stat(QFile::encodeName(reopened.accountFile("other_app_config_service")).constData(), &file), 0);
  ASSERT_EQ(::stat(QFile::encodeName(folder).constData(), &directory), 0);
  // The mask drops the file type bits and keeps the permissions: reading and writing for the
  // owner, nothing for anyone else.
  EXPECT_EQ(file.st_mode & 0777, 0600u);
  // A folder also needs the execute bit, without which its owner could not reach the files in it.
  EXPECT_EQ(directory.st_mode & 0777, 0700u);
}

TEST(FileSecureStorage, AccountNamesCannotLeaveTheFolder) {
  QTemporaryDir dir;
  FileSecureStorage store(dir.filePath("secure"));
  // Steps to the parent, an absolute path, a leading dot, a separator and no name at all.
  for (const QString name : {"../../escape", "/etc/passwd", ".hidden", "a/b", ""}) {
    const QFileInfo file(store.accountFile(name));
    // The file has to lie directly in the folder. Used as it stands, "a/b" would give the folder
    // "secure/a" and fail here.
    EXPECT_EQ(file.absolutePath(), dir.filePath("secure")) << name.toStdString();
    EXPECT_FALSE(file.fileName().startsWith('.')) << name.toStdString();
  }
  // A name that had to be changed must lead to the same file for writing and for reading.
  waitTask(store.write(account("../../escape"), "k", "v"));
  EXPECT_EQ(waitTask(store.read(account("../../escape"), "k")), std::optional<QString>("v"));
}

TEST(FileSecureStorage, AnUnreadableFileIsSetAsideAndTheStoreStartsAgain) {
  // Not JSON, and JSON nested a hundred thousand levels deep.
  for (const QByteArray& contents :
       {QByteArray("not json"), "{\"k\":" + QByteArray(100'000, '[') + QByteArray(100'000, ']') + "}"}) {
    // The second content is 200,006 bytes long; its first twelve are enough to tell the cases
    // apart in a failure message.
    SCOPED_TRACE(contents.left(12).toStdString());
    QTemporaryDir dir;
    FileSecureStorage store(dir.filePath("secure"));
    // Lets the store create the folder and the file itself, so the damaged file has the mode that
    // the store gave it.
    waitTask(store.write(account("acct"), "old", "v"));
    const QString path = store.accountFile("acct");
    {
      QFile file(path);
      // Truncating replaces the content but keeps the file's permissions, which are checked on the
      // renamed file below.
      ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
      file.write(contents);
    }
    // Opened only now, so the count at the end covers the discovery of the damage and the use
    // after it.
    PlatformLogCapture log;
    EXPECT_EQ(waitTask(store.read(account("acct"), "k")), std::nullopt);
    // Later writes work and are read back, also by another instance.
    waitTask(store.write(account("acct"), "k", "v"));
    // A second key, to show that writing it keeps the first one in the new file.
    waitTask(store.write(account("acct"), "k2", "v2"));
    EXPECT_EQ(waitTask(store.read(account("acct"), "k")), std::optional<QString>("v"));
    EXPECT_EQ(waitTask(FileSecureStorage(dir.filePath("secure")).read(account("acct"), "k2")),
              std::optional<QString>("v2"));

    const QStringList aside = QDir(dir.filePath("secure")).entryList({"*.unreadable-*"}, QDir::Files);
    // One file only: the writes that followed found a valid file and set nothing aside again.
    ASSERT_EQ(aside.size(), 1);
    const QString asidePath = dir.filePath("secure/" + aside.first());
    QFile file(asidePath);
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    // The old content is kept byte for byte, so whatever it held can still be recovered by hand.
    EXPECT_EQ(file.readAll(), contents);
    struct stat info {};
    ASSERT_EQ(::stat(QFile::encodeName(asidePath).constData(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0600u);
    // The one line names both the original path and the new one, so the user can find the file.
    EXPECT_EQ(log.linesWith({path, asidePath}).size(), 1) << log.lines().join('\n').toStdString();
    EXPECT_EQ(log.lines().size(), 1);
  }
}

TEST(FileSecureStorage, ARefusedFileIsAFileAccessError) {
  // Root reads a file whatever its mode, so the read would succeed and the test would end in FAIL.
  if (::geteuid() == 0) GTEST_SKIP() << "permissions do not bind the superuser";
  QTemporaryDir dir;
  FileSecureStorage store(dir.filePath("secure"));
  waitTask(store.write(account("acct"), "k", "v"));
  // Leaves the owner the right to write but not to read, so opening the file for reading is
  // refused.
  QFile::setPermissions(store.accountFile("acct"), QFileDevice::WriteOwner);
  // Caught by hand because the kind of the error is checked as well as its type; a read that
  // returns normally reaches FAIL.
  try {
    waitTask(store.read(account("acct"), "k"));
    FAIL();
  } catch (const SecureStorageError& e) {
    EXPECT_EQ(e.kind(), SecureStorageError::Kind::FileAccess);
  }
}

TEST(FileSecureStorage, WhatIsNoStoreFileAtThePathIsSetAsideAndTheStoreGoesOn) {
  // `make` puts the odd thing at the path it is given, and `problem` is the wording that the log
  // line must contain.
  struct Case {
    const char* name;
    std::function<void(const QString&)> make;
    QString problem;
  };
  // Simply opening and reading these could hang: a pipe waits for a writer, and /dev/zero has no
  // end. The store has to find out what stands there first.
  const Case cases[] = {
      {"a pipe",
       [](const QString& path) { ASSERT_EQ(::mkfifo(QFile::encodeName(path).constData(), 0600), 0); },
       "it is a pipe"},
      {"a link to a device", [](const QString& path) { ASSERT_TRUE(QFile::link("/dev/zero", path)); },
       "it is a device"},
      {"a file larger than any store",
       [](const QString& path) {
         // One byte over the limit. Resizing sets the length without writing the content.
         QFile file(path);
         ASSERT_TRUE(file.open(QIODevice::WriteOnly) && file.resize(morvaleq::kMaxStoredFileBytes + 1));
       },
       QStringLiteral("it is larger than %1 bytes").arg(morvaleq::kMaxStoredFileBytes)},
      {"a folder", [](const QString& path) { QDir().mkpath(path + "/inside"); }, "it is a folder"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    QTemporaryDir dir;
    const QString folder = dir.filePath("secure");
    FileSecureStorage store(folder);
    const QString path = store.accountFile("acct");
    // No write has come before, so the folder has to be made here or there would be nowhere to put
    // the thing.
    QDir().mkpath(folder);
    c.make(path);
    const QFileInfo info(path);
    // Taken before the store touches the path. For the link, the first value would change if its
    // target were copied in place of the link being renamed.
    const auto before = std::tuple(info.isSymLink(), info.isDir(), info.size());
    PlatformLogCapture log;
    EXPECT_EQ(waitTask(store.read(account("acct"), "k")), std::nullopt);
    waitTask(store.write(account("acct"), "k", "v"));
    EXPECT_EQ(waitTask(FileSecureStorage(folder).read(account("acct"), "k")), std::optional<QString>("v"));

    // What stood there is kept as it was, under another name, and said once with what it is.
    const QStringList aside =
        QDir(folder).entryList({"*.unreadable-*"}, QDir::AllEntries | QDir::System | QDir::NoDotAndDotDot);
    // The listing asks for system entries because a pipe is left out otherwise, and for all
    // entries so that the folder is found too.
    ASSERT_EQ(aside.size(), 1);
    const QFileInfo after(folder + "/" + aside.first());
    EXPECT_EQ(std::tuple(after.isSymLink(), after.isDir(), after.size()), before);
    EXPECT_EQ(log.linesWith({path, c.problem}).size(), 1) << log.lines().join('\n').toStdString();
    EXPECT_EQ(log.lines().size(), 1);
  }
}
