/*
 * Checks how a settings file named by an environment variable is laid over built-in defaults, and
 * what is reported when a value or the whole file cannot be used. Each test writes or names a file
 * in a temporary folder, sets the variable and reloads the one settings instance. Variable and
 * instance belong to the whole process, so the fixture clears the variable and reloads after each
 * test.
 */
#include <gtest/gtest.h>

#include <QFile>
#include <QTemporaryDir>

#include <algorithm>
#include <cstdlib>
#include <functional>

#include "platform/core/deployment_settings.h"

using namespace morvaleq;

namespace {

// Names a file through the environment for one test and forgets it after.
class DeploymentFileTest : public ::testing::Test {
 protected:
  void TearDown() override {
    ::setenv(DeploymentSettings::kEnvironmentVariable, "", 1);
    settings().reload();
  }
  static DeploymentSettings& settings() { return DeploymentSettings::instance(); }

  // Writes the bytes to the same path each time, replacing an earlier file, and returns that path.
  // The file is closed before the reload so that the bytes are on disk when it is read.
  QString name(const QByteArray& bytes) {
    const QString path = dir_.filePath("deployment.json");
    QFile file(path);
    EXPECT_TRUE(file.open(QIODevice::WriteOnly));
    file.write(bytes);
    file.close();
    nameMissing(path);
    return path;
  }
  // Works for any path, present or not, since it only sets the variable and reloads; name() ends
  // here too.
  void nameMissing(const QString& path) {
    ::setenv(DeploymentSettings::kEnvironmentVariable, QFile::encodeName(path).constData(), 1);
    settings().reload();
  }

  QTemporaryDir dir_;
};

}  // namespace

TEST_F(DeploymentFileTest, SettingsOfTheWrongShapeAreRefusedWithTheirReasonAndKeepTheirDefaults) {
  // The default's type decides what a file may give for a key. An empty default list says nothing
  // about its elements, so a list of mixed values fits it.
  settings().addDefaults(ordered_json::parse(R"({"testText": "built-in", "testCount": 5, "testRatio": 1.5,
      "testFlag": false, "testHosts": ["https://a.example"], "testAnyList": [], "testOptions": {"k": 1}})"));
  const QString path = name(R"({"testText": 3, "testCount": 2.5, "testRatio": 2, "testFlag": true,
      "testHosts": ["https://b.example", 7], "testAnyList": [1, "x"], "testOptions": [], "notADefault": 1})");

  const QStringList report = settings().startReport();
  ASSERT_FALSE(report.isEmpty());
  EXPECT_TRUE(report.first().contains(path)) << report.first().toStdString();
  struct Refused {
    const char* key;
    const char* reason;
  };
  for (const Refused& r : {Refused{"testText", "expected a text, found a whole number"},
                           Refused{"testCount", "expected a whole number, found a number"},
                           Refused{"testHosts", "expected a list of texts"},
                           Refused{"testOptions", "expected an object, found a list"}}) {
    // Looks a line up by its key, so the order of the refusals in the report is left open.
    const auto line = std::find_if(report.begin(), report.end(), [&](const QString& l) { return l.contains(r.key); });
    ASSERT_NE(line, report.end()) << r.key;
    EXPECT_TRUE(line->contains(r.reason)) << line->toStdString();
  }
  // One line that names the file and four refusals; the values that fit add none.
  EXPECT_EQ(report.size(), 5) << report.join('\n').toStdString();

  EXPECT_EQ(settings().text("testText"), "built-in");
  EXPECT_EQ(settings().integer("testCount"), 5);
  // A single wrong element, the 7, refuses the whole list, so the well-formed host beside it is
  // not taken either.
  EXPECT_EQ(settings().textList("testHosts"), QStringList({"https://a.example"}));
  EXPECT_EQ(settings().value("testOptions"), ordered_json({{"k", 1}}));
  // What fits is taken.
  EXPECT_EQ(settings().value("testRatio"), 2);
  EXPECT_TRUE(settings().flag("testFlag"));
  EXPECT_EQ(settings().value("testAnyList"), ordered_json::parse(R"([1, "x"])"));
  // A key without a default has no type to be held to and is taken as it stands.
  EXPECT_EQ(settings().integer("notADefault"), 1);
  // Refused values do not make the file as a whole a failed load.
  EXPECT_TRUE(settings().loadError().isEmpty());
}

TEST_F(DeploymentFileTest, ANamedFileThatCannotBeUsedIsAnErrorThatNamesIt) {
  struct Case {
    const char* name;
    // Run when its row is reached and not while the table is built, because the rows share one
    // settings instance and the last reload would win.
    std::function<QString()> make;
  };
  const Case cases[] = {
      {"missing", [&] { nameMissing(dir_.filePath("absent.json")); return dir_.filePath("absent.json"); }},
      {"not JSON", [&] { return name("{\"builtInHosts\": [\"https://a.example\""); }},
      {"not an object", [&] { return name("[1, 2]"); }},
      {"nested 100,000 deep",
       [&] { return name("{\"builtInHosts\": " + QByteArray(100000, '[') + QByteArray(100000, ']') + "}"); }},
      {"a folder", [&] { nameMissing(dir_.path()); return dir_.path(); }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const QString path = c.make();
    EXPECT_TRUE(settings().loadError().contains(path)) << settings().loadError().toStdString();
    // The path is empty although the variable names a file: it tells which file is in use, and
    // none is.
    EXPECT_TRUE(settings().filePath().isEmpty());
    ASSERT_EQ(settings().startReport().size(), 1);
    EXPECT_TRUE(settings().startReport().first().contains(settings().loadError()));
  }
  ::setenv(DeploymentSettings::kEnvironmentVariable, "", 1);
  // An empty variable counts as no file named, so this reload must also clear the error left by
  // the last row.
  settings().reload();
  EXPECT_TRUE(settings().loadError().isEmpty());
  ASSERT_EQ(settings().startReport().size(), 1);
  EXPECT_TRUE(settings().startReport().first().contains("built-in")) << settings().startReport().first().toStdString();
}
