// The stand-in helper as the service manager starts it under a system root
// of the test's own: whom it serves, what its record shows, and what it keeps.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <atomic>
#include <fstream>
#include <memory>
#include <optional>

#include "host/helper_selectors.h"
#include "platform/servicemanagement/service_management.h"
#include "platform/xpc/connection.h"
#include "platform/xpc/unix_socket.h"
#include "tests/support/helper_sandbox.h"
#include "tests/support/other_user.h"
#include "tests/support/sanitizers.h"
#include "tests/support/wait.h"

using namespace morvaleq;
using morvaleq::testing::kOtherStrangerUid;
using morvaleq::testing::kStrangerUid;
using morvaleq::testing::OtherUser;
using morvaleq::testing::pumpUntil;
using xpc::json;
namespace selector = morvaleq::host::selector;

namespace {

const std::string kCore = "/App/Contents/Frameworks/core.dylib";

// The helper blessed under a root of its own, reached as the app reaches it.
struct BlessedHelper {
  BlessedHelper() {
    sandbox.installHelper();
    connection = xpc::Connection::create(host::kHelperLabel, xpc::Connection::Privileged, manager);
    xpc::Interface interface {
      host::kHelperProtocolName, {}
    };
    for (const char* name : host::kHelperSelectors) interface.selectors.push_back(name);
    connection->setRemoteObjectInterface(interface);
    connection->resume();
    proxy = connection->remoteObjectProxyWithErrorHandler([](const xpc::Error&) {});
  }

  // Sends a request and waits for its reply (real time); the first starts the helper.
  bool call(const std::string& method, json arguments = json::array({kCore})) {
    auto answered = std::make_shared<std::atomic<bool>>(false);
    proxy->send(method, std::move(arguments), [answered](const json&) { *answered = true; });
    return pumpUntil([&] { return answered->load(); });
  }

  std::string socketPath() const { return manager->socketPath(host::kHelperLabel); }
  QString userRecordPath() const { return sandbox.toolPath() + QStringLiteral(".user"); }
  qint64 pid() const { return sandbox.helperPids().value(0, -1); }

  QStringList requests() const {
    QStringList names;
    for (const QJsonObject& line : sandbox.records())
      if (line.contains("request")) names << line.value("request").toString();
    return names;
  }
  QString tunnel() const {
    QString state;
    for (const QJsonObject& line : sandbox.records())
      if (line.contains("tunnel")) state = line.value("tunnel").toString();
    return state;
  }

  morvaleq::testing::HelperSandbox sandbox;
  std::shared_ptr<servicemanagement::LaunchdServiceManager> manager =
      std::make_shared<servicemanagement::LaunchdServiceManager>();
  std::shared_ptr<xpc::Connection> connection;
  std::shared_ptr<xpc::RemoteObjectProxy> proxy;
};

std::string frame(std::uint64_t id, const std::string& method, json arguments, bool reply = true) {
  return xpc::encodeFrame(
      json{{"id", id}, {"method", method}, {"args", std::move(arguments)}, {"reply", reply}});
}

// The resident memory of a process, in bytes.
long residentBytes(qint64 pid) {
  std::ifstream status("/proc/" + std::to_string(pid) + "/status");
  for (std::string line; std::getline(status, line);)
    if (line.rfind("VmRSS:", 0) == 0) return std::stol(line.substr(6)) * 1024;
  return -1;
}

}  // namespace

// A process of another user meets a socket that is not theirs; given one it
// may connect to, it is closed before a word of it is read. The helper goes on
// as it was, for root and the user the installation recorded.
TEST(HelperStandIn, AnotherUsersRequestsAreNeverObeyed) {
  if (::geteuid() != 0) GTEST_SKIP() << "another user's process needs root";
  struct Case {
    const char* name;
    std::optional<uid_t> recordedUser;  // none: the installer's own, root
    uid_t stranger;
  };
  for (const Case& c : {Case{"installed by root", std::nullopt, kStrangerUid},
                        Case{"installed by another user", kStrangerUid, kOtherStrangerUid}}) {
    SCOPED_TRACE(c.name);
    BlessedHelper helper;
    if (c.recordedUser) {
      QFile record(helper.userRecordPath());
      ASSERT_TRUE(record.open(QIODevice::WriteOnly | QIODevice::Truncate));
      record.write(QByteArray::number(*c.recordedUser) + '\n');
    }
    ASSERT_TRUE(helper.call(selector::iosOn, json::array({kCore, "1"})));
    const qint64 pid = helper.pid();
    ASSERT_GT(pid, 0);
    // The folders up to the socket are open to all, as the system's are.
    ::chmod(QFile::encodeName(helper.sandbox.root()).constData(), 0755);
    const std::string orders =
        frame(1, selector::iosOff, json::array({kCore})) +
        frame(2, selector::setHive, json::array({kCore, "203.0.113.9", "1", "evil", "off"})) +
        frame(3, selector::exitHelper, json::array(), false);

    OtherUser stranger(c.stranger, helper.socketPath(), 1, orders);
    EXPECT_EQ(stranger.outcomes(), "n");
    ASSERT_EQ(::chmod(helper.socketPath().c_str(), 0666), 0);
    OtherUser past(c.stranger, helper.socketPath(), 1, orders);
    EXPECT_EQ(past.outcomes(), "c");

    if (c.recordedUser) {  // the recorded user is served
      ASSERT_EQ(::chmod(helper.socketPath().c_str(), 0600), 0);
      OtherUser own(*c.recordedUser, helper.socketPath(), 1, frame(1, selector::getVersion, json::array()));
      EXPECT_EQ(own.outcomes(), "a");
    }
    ASSERT_TRUE(helper.call(selector::getTunnelVersion));
    EXPECT_TRUE(xpc::processAlive(pid_t(pid)));
    EXPECT_EQ(helper.sandbox.helperPids().size(), 1);
    QStringList expected{selector::iosOn};
    if (c.recordedUser) expected << selector::getVersion;
    expected << selector::getTunnelVersion;
    EXPECT_EQ(helper.requests(), expected);
    EXPECT_EQ(helper.tunnel(), "on");
  }
}

// The record is its user's alone and names no secret; the helper keeps the
// last settings of the protocol's requests, within a size, and nothing else.
TEST(HelperStandIn, TheRecordIsPrivateAndTheHelperKeepsOnlyTheLastSettings) {
  const mode_t previous = ::umask(0);
  BlessedHelper helper;
  const json token = json::array({kCore, "mvq", "7", "s3cret-t0k", "d1", "1.6.0"});
  ASSERT_TRUE(helper.call(selector::setToken, token));
  ::umask(previous);
  const QString recordPath = helper.sandbox.root() + QStringLiteral("/helper-record.jsonl");
  struct stat info {};
  ASSERT_EQ(::stat(QFile::encodeName(recordPath).constData(), &info), 0);
  EXPECT_EQ(info.st_mode & 0777, 0600u);
  QFile record(recordPath);
  ASSERT_TRUE(record.open(QIODevice::ReadOnly));
  EXPECT_FALSE(record.readAll().contains("s3cret-t0k"));
  const auto requests = helper.sandbox.requestsOf(helper.pid());
  ASSERT_EQ(requests.size(), 1);
  EXPECT_EQ(requests[0].arguments,
            (QStringList{QString::fromStdString(kCore), "mvq", "7",
                         morvaleq::testing::redactedInRecord("s3cret-t0k"), "d1", "1.6.0"}));

  // Settings over the size kept, and requests outside the protocol.
  xpc::Interface wider{host::kHelperProtocolName, {}};
  for (const char* name : host::kHelperSelectors)
    if (name != std::string(selector::exitHelper)) wider.selectors.push_back(name);
  for (int i = 0; i < 16; ++i) wider.selectors.push_back("other" + std::to_string(i) + ":");
  helper.connection->setRemoteObjectInterface(wider);
  const long before = residentBytes(helper.pid());
  ASSERT_GT(before, 0);
  for (const std::string& name : wider.selectors) {
    const bool protocol = name.rfind("other", 0) != 0;
    ASSERT_TRUE(helper.call(name, json::array({kCore, std::string(protocol ? 100'000 : 500'000, 'x')})));
  }
#ifndef MORVALEQ_ADDRESS_SANITIZER  // whose allocator holds freed blocks back
  EXPECT_LT(residentBytes(helper.pid()) - before, 5'000'000L);
#endif
  EXPECT_LT(QFileInfo(recordPath).size(), 200'000);
  EXPECT_EQ(helper.requests().size(), 1 + wider.selectors.size());
}
