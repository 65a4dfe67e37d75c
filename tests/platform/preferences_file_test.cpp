#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include "platform/plugins/preferences.h"
#include "tests/support/wait.h"

using namespace morvaleq::plugins;
using morvaleq::testing::waitTask;

namespace {
void writeFile(const QString& path, const QByteArray& bytes) {
  QFile file(path);
  ASSERT_TRUE(file.open(QIODevice::WriteOnly));
  file.write(bytes);
}
}  // namespace

TEST(JsonFilePreferences, TypedValuesSurviveAnotherInstance) {
  QTemporaryDir dir;
  const QString path = dir.filePath("config/Morvaleq/preferences.json");
  {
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
  EXPECT_EQ(values.size(), 5);
  EXPECT_EQ(values.value("flag").typeId(), QMetaType::Bool);
  EXPECT_EQ(values.value("count").typeId(), QMetaType::LongLong);
  EXPECT_EQ(values.value("ratio").typeId(), QMetaType::Double);  // 1.0 stays a double, not an integer
  EXPECT_EQ(values.value("name").toString(), "zh_hans");
  EXPECT_EQ(values.value("list").toStringList(), QStringList({"a", "b"}));
  // Written atomically: nothing but the file itself is left in the folder.
  EXPECT_EQ(QDir(dir.filePath("config/Morvaleq")).entryList(QDir::Files), QStringList({"preferences.json"}));
}

TEST(JsonFilePreferences, AnUnreadableFileIsSetAsideAndTheStoreStartsEmpty) {
  QTemporaryDir dir;
  const QString path = dir.filePath("preferences.json");
  writeFile(path, "{\"host\": \"https://a.example\", broken");
  JsonFilePreferences store(path);
  EXPECT_TRUE(waitTask(store.getAll()).isEmpty());
  ASSERT_FALSE(store.setAsidePath().isEmpty());
  QFile aside(store.setAsidePath());
  ASSERT_TRUE(aside.open(QIODevice::ReadOnly));
  EXPECT_EQ(aside.readAll(), QByteArray("{\"host\": \"https://a.example\", broken"));
  waitTask(store.setValue("langCode", QStringLiteral("en")));
  EXPECT_EQ(waitTask(store.getAll()).value("langCode").toString(), "en");
  EXPECT_TRUE(QFile::exists(store.setAsidePath()));
}

TEST(JsonFilePreferences, ValuesOfUnknownShapeAreSkipped) {
  QTemporaryDir dir;
  const QString path = dir.filePath("preferences.json");
  writeFile(path, R"({"ok": "yes", "object": {"a": 1}, "mixed": ["a", 1], "nothing": null})");
  JsonFilePreferences store(path);
  const QVariantMap values = waitTask(store.getAll());
  EXPECT_EQ(values.keys(), QStringList({"ok"}));
}

TEST(JsonFilePreferences, AReloadSeesChangesMadeOutside) {
  QTemporaryDir dir;
  const QString path = dir.filePath("preferences.json");
  JsonFilePreferences store(path);
  waitTask(store.setValue("a", QStringLiteral("1")));
  writeFile(path, R"({"a": "2"})");
  EXPECT_EQ(waitTask(store.getAll()).value("a").toString(), "2");
}
