/*
 * Checks a preferences store that keeps its values in one JSON file, by looking at both what the
 * store returns and what lies on disk. A file with unusable contents is moved aside and the store
 * carries on with a new one, while a path that isn't a regular file is left untouched and the
 * values stay in memory. Either case must be logged once, which the log capture counts; it is
 * created before the store so that nothing said early is missed.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <functional>
#include <nlohmann/json.hpp>

#include "platform/core/whole_file.h"
#include "platform/plugins/preferences.h"
#include "tests/support/platform_log_capture.h"
#include "tests/support/wait.h"

using namespace morvaleq::plugins;
using morvaleq::testing::PlatformLogCapture;
using morvaleq::testing::waitTask;

namespace {
// A void function, as ASSERT_TRUE requires; a failed assertion leaves only this helper, not the
// test that called it.
void writeFile(const QString& path, const QByteArray& bytes) {
  QFile file(path);
  ASSERT_TRUE(file.open(QIODevice::WriteOnly));
  file.write(bytes);
}

// A file that can't be opened reads as empty, which the JSON parser then rejects at the caller.
QByteArray readFile(const QString& path) {
  QFile file(path);
  return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}
}  // namespace

TEST(JsonFilePreferences, TypedValuesSurviveAnotherInstance) {
  QTemporaryDir dir;
  // The two folders in this path don't exist yet, so the first write has to create them.
  const QString path = dir.filePath("config/Morvaleq/preferences.json");
  {
    // The inner block ends the first store before the second opens the file, so the values can
    // only have come from disk.
    JsonFilePreferences store(path);
    waitTask(store.setValue("flag", true));
    waitTask(store.setValue("count", qlonglong(3)));
    waitTask(store.setValue("ratio", 1.0));
    waitTask(store.setValue("name", QStringLiteral("zh_hans")));
    waitTask(store.setValue("list", QStringList{"a", "b"}));
    waitTask(store.setValue("gone", QStringLiteral("x")));
    waitTask(store.remove("gone"));
  }
  JsonFilePreferences reopened(path);
  const QVariantMap values = waitTask(reopened.getAll());
  // Six values were set and one removed, and the removal must have reached the file too.
  EXPECT_EQ(values.size(), 5);
  EXPECT_EQ(values.value("flag").typeId(), QMetaType::Bool);
  EXPECT_EQ(values.value("count").typeId(), QMetaType::LongLong);
  EXPECT_EQ(values.value("ratio").typeId(), QMetaType::Double);  // 1.0 stays a double, not an integer
  EXPECT_EQ(values.value("name").toString(), "zh_hans");
  EXPECT_EQ(values.value("list").toStringList(), QStringList({"a", "b"}));
  // Written atomically: nothing but the file itself is left in the folder.
  EXPECT_EQ(QDir(dir.filePath("config/Morvaleq")).entryList(QDir::Files), QStringList({"preferences.json"}));
}

// Covers contents that can't be used: they are moved to another name, byte for byte, so that
// nothing the user had is lost when the store writes a new file.
TEST(JsonFilePreferences, AnUnreadableFileIsSetAsideAndTheStoreStartsEmpty) {
  // Malformed, and JSON nested a hundred thousand levels deep.
  for (const QByteArray& contents : {QByteArray("{\"host\": \"https://a.example\", broken"),
                                     "{\"host\":" + QByteArray(100'000, '[') + QByteArray(100'000, ']') + "}"}) {
    // The first twelve bytes are enough to tell the two cases apart and keep the huge one out of
    // the failure message.
    SCOPED_TRACE(contents.left(12).toStdString());
    QTemporaryDir dir;
    const QString path = dir.filePath("preferences.json");
    writeFile(path, contents);
    PlatformLogCapture log;
    JsonFilePreferences store(path);
    EXPECT_TRUE(waitTask(store.getAll()).isEmpty());
    ASSERT_FALSE(store.setAsidePath().isEmpty());
    QFile aside(store.setAsidePath());
    ASSERT_TRUE(aside.open(QIODevice::ReadOnly));
    EXPECT_EQ(aside.readAll(), contents);
    // Writing works again under the original name, and must not overwrite or delete the copy set
    // aside.
    waitTask(store.setValue("langCode", QStringLiteral("en")));
    EXPECT_EQ(waitTask(store.getAll()).value("langCode").toString(), "en");
    EXPECT_TRUE(QFile::exists(store.setAsidePath()));
    // Said once, with both names, however often the store is used afterwards.
    EXPECT_EQ(log.linesWith({path, store.setAsidePath()}).size(), 1) << log.lines().join('\n').toStdString();
  }

  // One larger than any preferences file is set aside unread.
  QTemporaryDir dir;
  const QString path = dir.filePath("preferences.json");
  {
    QFile file(path);
    // Resizing gives the file its length, one byte above the limit, without the test writing that
    // much. The block then closes it before the store looks at it.
    ASSERT_TRUE(file.open(QIODevice::WriteOnly) && file.resize(morvaleq::kMaxStoredFileBytes + 1));
  }
  PlatformLogCapture log;
  JsonFilePreferences store(path);
  EXPECT_TRUE(waitTask(store.getAll()).isEmpty());
  ASSERT_FALSE(store.setAsidePath().isEmpty());
  // The full size is still there, so the file was moved whole and not cut down to the limit.
  EXPECT_EQ(QFileInfo(store.setAsidePath()).size(), morvaleq::kMaxStoredFileBytes + 1);
  EXPECT_EQ(log.linesWith({path, "it is larger than"}).size(), 1) << log.lines().join('\n').toStdString();
}

TEST(JsonFilePreferences, ValuesOfOtherShapesAreKeptThroughLaterWrites) {
  QTemporaryDir dir;
  const QString path = dir.filePath("preferences.json");
  // The ordered variant keeps keys as they were written ("z" before "a"), so comparing the dumps
  // below also reveals a changed order.
  const auto others = nlohmann::ordered_json::parse(
      R"({"object": {"z": 1, "a": [true, {"b": null}]}, "mixed": ["a", 1], "nothing": null, "deep": [[]]})");
  auto file = others;
  file["ok"] = "yes";
  writeFile(path, QByteArray::fromStdString(file.dump()));
  JsonFilePreferences store(path);
  const QVariantMap values = waitTask(store.getAll());
  // Four values of other shapes plus "ok". The null one counts as well: its key is present even
  // though it holds nothing.
  EXPECT_EQ(values.size(), 5);
  EXPECT_EQ(values.value("ok").toString(), "yes");
  EXPECT_EQ(values.value("object").toMap().value("z").toLongLong(), 1);
  EXPECT_EQ(values.value("mixed").toList().size(), 2);
  EXPECT_TRUE(values.contains("nothing"));

  // One write and one removal, so the file is rewritten by both paths before its other values are
  // compared.
  waitTask(store.setValue("langCode", QStringLiteral("en")));
  waitTask(store.remove("ok"));
  const auto written = nlohmann::ordered_json::parse(readFile(path).toStdString());
  for (auto it = others.begin(); it != others.end(); ++it) {
    ASSERT_TRUE(written.contains(it.key())) << it.key();
    EXPECT_EQ(written[it.key()].dump(), it.value().dump()) << it.key();  // key order inside kept too
  }
  EXPECT_EQ(written["langCode"], "en");
  EXPECT_FALSE(written.contains("ok"));
}

// Each case puts something other than a regular file at the path. Opening a pipe to read can block
// until a writer comes, and a link to /dev/zero leads to data without end, so the store has to
// recognise them before it reads.
TEST(JsonFilePreferences, APathThatCannotBeReadIsLeftAloneAndTheSessionRunsInMemory) {
  struct Case {
    const char* name;
    std::function<void(const QString&)> make;
  };
  const Case cases[] = {
      {"folder", [](const QString& path) { QDir().mkpath(path + "/inside"); }},
      {"pipe",
       [](const QString& path) { ASSERT_EQ(::mkfifo(QFile::encodeName(path).constData(), 0600), 0); }},
      {"link to a device", [](const QString& path) { ASSERT_TRUE(QFile::link("/dev/zero", path)); }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    QTemporaryDir dir;
    const QString path = dir.filePath("preferences.json");
    c.make(path);
    const QFileInfo before(path);
    PlatformLogCapture log;
    JsonFilePreferences store(path);
    EXPECT_TRUE(waitTask(store.getAll()).isEmpty());
    waitTask(store.setValue("langCode", QStringLiteral("en")));
    waitTask(store.setValue("count", qlonglong(2)));
    waitTask(store.remove("count"));
    // The session still behaves like a normal store: what was set can be read back and what was
    // removed is gone, although none of it is on disk.
    EXPECT_EQ(waitTask(store.getAll()), QVariantMap({{"langCode", QStringLiteral("en")}}));
    waitTask(store.clear());
    EXPECT_TRUE(waitTask(store.getAll()).isEmpty());
    EXPECT_TRUE(store.inMemoryOnly());
    // Nothing was written over it or beside it.
    const QFileInfo after(path);
    EXPECT_EQ(after.isDir(), before.isDir());
    EXPECT_EQ(after.isFile(), before.isFile());
    // QDir::System is needed for the listing to include pipes and devices; without it those cases
    // would look like an empty folder.
    EXPECT_EQ(QDir(dir.path()).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::System),
              QStringList({"preferences.json"}));
    // Seven calls were made on the store, but the path is mentioned in one log line only.
    EXPECT_EQ(log.linesWith({path}).size(), 1) << log.lines().join('\n').toStdString();
  }
}

// The store holds "1" from its own write, then the file is replaced behind its back. getAll must
// return the "2" on disk, so it can't answer from remembered values alone.
TEST(JsonFilePreferences, AReloadSeesChangesMadeOutside) {
  QTemporaryDir dir;
  const QString path = dir.filePath("preferences.json");
  JsonFilePreferences store(path);
  waitTask(store.setValue("a", QStringLiteral("1")));
  writeFile(path, R"({"a": "2"})");
  EXPECT_EQ(waitTask(store.getAll()).value("a").toString(), "2");
}
