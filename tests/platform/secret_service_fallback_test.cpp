// The secure store where no keyring serves it: a session bus without the
// Secret Service, no session bus at all, and a service that holds the name but
// stops answering. This program runs on a private session bus without any
// service; see SESSION_BUS in tests/CMakeLists.txt.
#include <gtest/gtest.h>

#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusObjectPath>
#include <QDBusVariant>
#include <QDBusVirtualObject>
#include <QTemporaryDir>
#include <atomic>

#include "platform/core/clock.h"
#include "platform/plugins/secret_service_storage.h"
#include "tests/support/platform_log_capture.h"
#include "tests/support/wait.h"

using namespace morvaleq;
using namespace morvaleq::plugins;
using morvaleq::testing::PlatformLogCapture;
using morvaleq::testing::pumpUntil;
using morvaleq::testing::waitTask;

namespace {

const SecureStorageOptions kApp{.accountName = "morvaleq_app_config_service"};
const QString kSecretsName = QStringLiteral("org.freedesktop.secrets");
const QString kSecretsPath = QStringLiteral("/org/freedesktop/secrets");

// Holds the Secret Service's name and answers nothing, or only what opening a
// session takes.
class StalledSecretService : public QDBusVirtualObject {
 public:
  enum class Mode { Silent, OpensASession };

  explicit StalledSecretService(Mode mode)
      : mode_(mode), bus_(QDBusConnection::connectToBus(QDBusConnection::SessionBus, kConnection)) {
    registered_ = bus_.registerVirtualObject(kSecretsPath, this, QDBusConnection::SubPath) &&
                  bus_.registerService(kSecretsName);
  }
  ~StalledSecretService() override {
    bus_.unregisterService(kSecretsName);
    bus_.unregisterObject(kSecretsPath, QDBusConnection::UnregisterTree);
    QDBusConnection::disconnectFromBus(kConnection);
  }

  bool registered() const { return registered_; }
  int unanswered() const { return unanswered_; }

  QString introspect(const QString&) const override { return {}; }
  bool handleMessage(const QDBusMessage& message, const QDBusConnection& connection) override {
    if (mode_ == Mode::OpensASession && message.member() == QLatin1String("GetAll")) {
      connection.send(message.createReply(QVariant::fromValue(QVariantMap())));
    } else if (mode_ == Mode::OpensASession && message.member() == QLatin1String("OpenSession")) {
      // Only the plain transfer, which the client falls back to.
      if (message.arguments().value(0).toString() != QLatin1String("plain"))
        connection.send(message.createErrorReply(QStringLiteral("org.freedesktop.DBus.Error.NotSupported"),
                                                 QStringLiteral("plain only")));
      else
        connection.send(message.createReply(
            {QVariant::fromValue(QDBusVariant(QString())),
             QVariant::fromValue(QDBusObjectPath(QStringLiteral("/org/freedesktop/secrets/session/s1")))}));
    } else {
      ++unanswered_;
    }
    return true;
  }

 private:
  static constexpr const char* kConnection = "stalled-secret-service";
  Mode mode_;
  QDBusConnection bus_;
  bool registered_ = false;
  std::atomic<int> unanswered_{0};
};

class NoKeyringTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_FALSE(qEnvironmentVariableIsEmpty("MORVALEQ_TEST_SESSION_BUS"))
        << "runs on a private session bus (as ctest starts it)";
  }
  std::shared_ptr<FileSecureStorage> fileStore(const QString& name = "secure") {
    return std::make_shared<FileSecureStorage>(folder.filePath(name));
  }
  // A file from a start before, when the service was not asked.
  std::shared_ptr<FileSecureStorage> fileWithAValue() {
    auto file = fileStore();
    waitTask(file->write(kApp, "user", "from before"));
    return file;
  }
  // Runs the task until the service has left a call unanswered, then lets the
  // deadline pass.
  template <typename T>
  T pastTheDeadline(QCoro::Task<T> task, const StalledSecretService& service, int unansweredBefore) {
    EXPECT_TRUE(pumpUntil([&] { return service.unanswered() > unansweredBefore; }));
    clock->advance(SecretServiceStorage::kCallDeadlineMs);
    return waitTask(std::move(task));
  }

  QTemporaryDir folder;
  ScopedVirtualClock clock;
  PlatformLogCapture log;
};

}  // namespace

TEST_F(NoKeyringTest, TheFileServesAndThatIsSaidOnce) {
  struct Case {
    const char* name;
    bool bus;
  };
  for (const Case& c : {Case{"a bus without the service", true}, Case{"no session bus", false}}) {
    SCOPED_TRACE(c.name);
    PlatformLogCapture caseLog;
    const QByteArray address = qgetenv("DBUS_SESSION_BUS_ADDRESS");
    const QByteArray runtime = qgetenv("XDG_RUNTIME_DIR");
    if (!c.bus) {
      qunsetenv("DBUS_SESSION_BUS_ADDRESS");
      qputenv("XDG_RUNTIME_DIR", folder.path().toLocal8Bit());
    }
    auto file = fileStore(c.name);
    waitTask(file->write(kApp, "deviceID", "d-1"));
    {
      SecretServiceStorage store(file);
      EXPECT_FALSE(waitTask(store.serviceAvailable()));
      waitTask(store.write(kApp, "user", "kept"));
      EXPECT_EQ(waitTask(store.read(kApp, "user")), "kept");
      EXPECT_EQ(waitTask(store.read(kApp, "deviceID")), "d-1");
      waitTask(store.remove(kApp, "user"));
      EXPECT_EQ(waitTask(store.read(kApp, "user")), std::nullopt);
    }
    qputenv("DBUS_SESSION_BUS_ADDRESS", address);
    qputenv("XDG_RUNTIME_DIR", runtime);
    EXPECT_EQ(waitTask(file->read(kApp, "deviceID")), "d-1") << "nothing moved out of the file";
    EXPECT_EQ(caseLog.linesWith({"No Secret Service answers"}).size(), 1)
        << caseLog.lines().join('\n').toStdString();
    EXPECT_EQ(caseLog.linesWithAnyOf({"kept", "d-1"}), QStringList());
  }
}

TEST_F(NoKeyringTest, AServiceThatNeverAnswersIsLeftAtTheDeadline) {
  StalledSecretService service(StalledSecretService::Mode::Silent);
  ASSERT_TRUE(service.registered());
  auto file = fileWithAValue();
  SecretServiceStorage store(file);
  pastTheDeadline(store.write(kApp, "token", "t-1"), service, 0);
  EXPECT_EQ(log.linesWith({"No Secret Service answers", "no answer within"}).size(), 1);
  // Not asked again: what follows needs no further deadline.
  const int unanswered = service.unanswered();
  EXPECT_EQ(waitTask(store.read(kApp, "user")), "from before");
  EXPECT_EQ(waitTask(store.read(kApp, "token")), "t-1");
  EXPECT_EQ(waitTask(file->read(kApp, "token")), "t-1");
  EXPECT_EQ(service.unanswered(), unanswered);
  EXPECT_EQ(log.linesWithAnyOf({"from before", "t-1"}), QStringList());
}

// It opened a session and then went quiet: one deadline, after which the file
// serves; what it was given stays in the file, and what only it holds reads as
// an error rather than as absent.
TEST_F(NoKeyringTest, AServiceThatStopsAnsweringLosesNothing) {
  StalledSecretService service(StalledSecretService::Mode::OpensASession);
  ASSERT_TRUE(service.registered());
  auto file = fileWithAValue();
  SecretServiceStorage store(file);
  EXPECT_TRUE(waitTask(store.serviceAvailable()));
  // The move of the file's value is the first call that goes unanswered.
  pastTheDeadline(store.write(kApp, "token", "t-1"), service, 0);
  EXPECT_EQ(log.linesWith({"stopped answering"}).size(), 1);
  const int unanswered = service.unanswered();
  EXPECT_EQ(waitTask(store.read(kApp, "user")), "from before");
  EXPECT_EQ(waitTask(store.read(kApp, "token")), "t-1");
  EXPECT_THROW(waitTask(store.read(kApp, "only-in-the-service")), SecureStorageError);
  waitTask(store.write(kApp, "token", "t-2"));
  waitTask(store.remove(kApp, "user"));
  EXPECT_EQ(waitTask(file->read(kApp, "token")), "t-2");
  EXPECT_EQ(waitTask(file->read(kApp, "user")), std::nullopt);
  EXPECT_EQ(service.unanswered(), unanswered);
  EXPECT_EQ(log.linesWith({"stopped answering"}).size(), 1);
  EXPECT_EQ(log.linesWithAnyOf({"from before", "t-1", "t-2"}), QStringList());
}
