/*
 * Checks a client that records analytics events as lines on standard output and, when a log file
 * is configured, as one JSON object per line in that file. Default parameters, user id and user
 * properties are held by the client and written along with later events, while values pass through
 * redacted() on their way out. Standard output is captured around the calls, and each capture must
 * be fetched before the next one starts. The log file's path comes from process-wide settings,
 * which the fixture resets.
 */
#include "platform/plugins/analytics_client.h"

#include <gtest/gtest.h>

#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTemporaryDir>

#include "platform/core/deployment_settings.h"
#include "tests/support/wait.h"

using namespace morvaleq;
using morvaleq::plugins::RecordingAnalyticsClient;
using morvaleq::testing::waitTask;

namespace {

// Overrides live in a singleton and would reach later tests, so they are cleared after each one.
// The client is new for each test, and so are its defaults and user data.
class RecordingAnalytics : public ::testing::Test {
 protected:
  void TearDown() override { DeploymentSettings::instance().clearOverrides(); }
  RecordingAnalyticsClient client;
};

}  // namespace

TEST_F(RecordingAnalytics, PrintsOneLinePerEventWithoutSecrets) {
  ::testing::internal::CaptureStdout();
  // The address loses its user name and password, and its query and fragment together become one
  // "<redacted>". The line break in the reason must not reach the output raw, or the count of two
  // lines below would be wrong.
  waitTask(client.logEvent("launch_url", {{"url", "https://user:pw@web.example/a?token=abc#frag"},
                                          {"device_token", "t0k3n"},
                                          {"reason", "multi\nline"}}));
  waitTask(client.logScreenView("home", QString()));
  const std::string out = ::testing::internal::GetCapturedStdout();
  const QStringList lines = QString::fromStdString(out).split('\n', Qt::SkipEmptyParts);
  ASSERT_EQ(lines.size(), 2) << out;
  EXPECT_TRUE(lines[0].startsWith("analytics: launch_url {")) << lines[0].toStdString();
  EXPECT_TRUE(lines[0].contains("https://web.example/a?<redacted>")) << lines[0].toStdString();
  for (const char* secret : {"abc", "t0k3n", "pw@", "frag"})
    EXPECT_FALSE(lines[0].contains(secret)) << secret;
  EXPECT_TRUE(lines[1].contains("screen_view")) << lines[1].toStdString();
}

TEST_F(RecordingAnalytics, AppendsJsonLinesToTheConfiguredFile) {
  QTemporaryDir dir;
  const QString path = dir.filePath("analytics.jsonl");
  DeploymentSettings::instance().override(RecordingAnalyticsClient::kLogFileSetting, path.toStdString());
  ::testing::internal::CaptureStdout();
  // The four setters write nothing themselves: only the two events below make lines in the file.
  waitTask(client.setDefaultEventParameters({{"platform", "macos"}, {"node_name", "Tokyo"}}));
  // An invalid QVariant removes a default instead of storing an empty one, which is why only the
  // platform is left in the defaults below.
  waitTask(client.setDefaultEventParameters({{"node_name", QVariant()}}));
  waitTask(client.setUserId(QStringLiteral("42")));
  waitTask(client.setUserProperty("user_type", QStringLiteral("free")));
  waitTask(client.logEvent("login", {{"password", "hunter2"}}));
  waitTask(client.logEvent("connection_on", {}));
  ::testing::internal::GetCapturedStdout();

  QFile file(path);
  ASSERT_TRUE(file.open(QIODevice::ReadOnly));
  // Each record ends with a line break, so splitting leaves an empty last part: "a\nb\n" gives
  // three parts for two records.
  const QList<QByteArray> lines = file.readAll().split('\n');
  ASSERT_EQ(lines.size(), 3) << "two lines and the final line break";
  const QJsonObject first = QJsonDocument::fromJson(lines[0]).object();
  EXPECT_EQ(first.value("event").toString(), "login");
  EXPECT_EQ(first.value("parameters").toObject().value("password").toString(), "<redacted>");
  EXPECT_EQ(first.value("defaults").toObject(), (QJsonObject{{"platform", "macos"}}));
  EXPECT_EQ(first.value("userId").toString(), "42");
  EXPECT_EQ(first.value("userProperties").toObject().value("user_type").toString(), "free");
  EXPECT_FALSE(first.value("time").toString().isEmpty());
  EXPECT_EQ(QJsonDocument::fromJson(lines[1]).object().value("event").toString(), "connection_on");
  EXPECT_FALSE(lines[0].contains("hunter2"));
}

TEST_F(RecordingAnalytics, AnUnwritableFileLosesOnlyTheRecord) {
  // The folder does not exist, so the file cannot be opened. The call must still finish without an
  // exception and print its line.
  DeploymentSettings::instance().override(RecordingAnalyticsClient::kLogFileSetting,
                                          "/nonexistent/dir/a.jsonl");
  ::testing::internal::CaptureStdout();
  waitTask(client.logEvent("login", {}));
  EXPECT_NE(::testing::internal::GetCapturedStdout().find("analytics: login"), std::string::npos);
}

// Names are matched by whole words, split at case changes, digits and separators. "apiKey" and
// "user2Secret" are masked, while "monkey" and "signal__strength" pass although they contain "key"
// and "sign".
TEST(RecordingAnalyticsRedaction, MasksByNameWordAndStripsAddressCredentials) {
  struct Case {
    const char* name;
    QVariant value;
    QVariant expected;
  };
  // Under a harmless name only addresses inside the text are changed, and the words around them
  // stay. Numbers keep their type, and an invalid value stays invalid even under "token", as there
  // is nothing to mask.
  for (const auto& c : {
           Case{"token", "x", "<redacted>"},
           Case{"apiKey", "x", "<redacted>"},
           Case{"user_password", "x", "<redacted>"},
           Case{"device_model", "Mac14,2", "Mac14,2"},
           Case{"monkey", "banana", "banana"},
           Case{"APIKey", "x", "<redacted>"},
           Case{"auth-sign", "x", "<redacted>"},
           Case{"x.api key", "x", "<redacted>"},
           Case{"user2Secret", "x", "<redacted>"},
           Case{"signal__strength", "4", "4"},
           Case{"url", "https://web.example/path", "https://web.example/path"},
           Case{"url", "https://web.example/p?u=1", "https://web.example/p?<redacted>"},
           Case{"reason", "Error transferring https://h.example/api?token=t - server replied: Forbidden",
                "Error transferring https://h.example/api?<redacted> - server replied: Forbidden"},
           Case{"url", "ftp://me:pw@files.example/x", "ftp://files.example/x"},
           Case{"count", 3, 3},
           Case{"token", QVariant(), QVariant()},
       })
    EXPECT_EQ(RecordingAnalyticsClient::redacted(c.name, c.value), c.expected) << c.name;
  // The outer name is harmless, so the value is masked only if the redaction goes down through the
  // list and applies the map's own keys.
  const QVariant nested =
      RecordingAnalyticsClient::redacted("items", QVariantList{QVariantMap{{"secret", "s"}}});
  // A missing element or key gives an invalid QVariant here, so a result of the wrong shape fails
  // the comparison instead of crashing.
  EXPECT_EQ(nested.toList().value(0).toMap().value("secret"), QVariant("<redacted>"));
}
