// Fakes of the system layers of the helper client: the authorizer, the
// service manager, an XPC service resolver, and the helper itself.
#pragma once

#include <QString>
#include <QStringList>
#include <QVariant>
#include <QVariantList>
#include <functional>
#include <mutex>
#include <optional>
#include <vector>

#include "host/helper_protocol.h"
#include "platform/security/authorization.h"
#include "platform/servicemanagement/service_management.h"
#include "platform/xpc/connection.h"

namespace morvaleq::testing {

// Answers every request with `status`, or with `emptyStatus` when no right is asked for.
class FakeAuthorizer : public security::Authorizer {
 public:
  security::OSStatus status = security::errAuthorizationSuccess;
  security::OSStatus emptyStatus = security::errAuthorizationSuccess;
  // Each request's rights and flags in order, including requests that were refused.
  std::vector<std::pair<std::vector<std::string>, security::AuthorizationFlags>> requests;

  security::OSStatus authorize(const std::vector<std::string>& rights,
                               security::AuthorizationFlags flags) override {
    requests.emplace_back(rights, flags);
    // With a refusing `status` and a succeeding `emptyStatus`, a request without rights passes
    // while one naming a right is refused.
    return rights.empty() ? emptyStatus : status;
  }
};

// Blesses by answering as scripted; resolves nothing.
class FakeServiceManager : public servicemanagement::ServiceManager {
 public:
  bool succeed = true;
  // Copied out only when `succeed` is false; leaving it empty gives a caller a failure without any
  // error details.
  std::optional<servicemanagement::ServiceManagementError> error;
  // One "domain label" string, separated by a space, per successful blessing.
  std::vector<QString> blessed;
  bool lastAuthorizationGranted = false;

  bool jobBless(const QString& domain, const QString& label, security::AuthorizationRef authorization,
                std::optional<servicemanagement::ServiceManagementError>* outError) override {
    // Noted before the outcome is chosen, so a test can check it after a scripted failure too. It
    // is only recorded: a missing grant does not make this fake refuse.
    lastAuthorizationGranted =
        security::authorizationGrants(authorization, servicemanagement::kSMRightBlessPrivilegedHelper);
    if (!succeed) {
      // Overwrites the caller's value even when `error` is empty; on success outError is not
      // touched.
      if (outError) *outError = error;
      return false;
    }
    blessed.push_back(domain + QLatin1Char(' ') + label);
    return true;
  }
  std::string socketPath(const std::string&) const override { return "/nonexistent/socket"; }
  uid_t expectedPeerUid(const std::string&) const override { return 0; }
  bool startService(const std::string&) override { return false; }
};

// A service at a fixed socket that must run as `uid`; starting it runs `start`.
class FixedResolver : public xpc::ServiceResolver {
 public:
  FixedResolver(std::string path, uid_t uid) : path_(std::move(path)), uid_(uid) {}
  // By default the service cannot be started. A test replaces this to bring up its own listener
  // and return true.
  std::function<bool()> start = [] { return false; };
  int starts = 0;

  std::string socketPath(const std::string&) const override { return path_; }
  uid_t expectedPeerUid(const std::string&) const override { return uid_; }
  bool startService(const std::string&) override {
    // Counted before `start` runs, so failed attempts are included.
    ++starts;
    return start();
  }

 private:
  std::string path_;
  uid_t uid_;
};

// The helper, in process: records each request and keeps its reply block,
// which the test runs (from any thread) with the values it chooses.
class FakeHelper : public host::ZEQHelperProtocol {
 public:
  struct Request {
    QString selector;
    QStringList arguments;
    std::function<void(const QVariantList&)> reply;  // empty for exitHelper
  };

  // When set, every request is answered at once with the default values.
  bool autoReply = false;
  // These defaults are copied into a request when it is recorded, so a later change affects only
  // requests made after it.
  QVariantList versionReply{QStringLiteral("1.2.0"), QStringLiteral("12")};
  QVariantList accessReply{true, QString(), QString()};
  // Any value that is not a string, such as an empty QVariant, is delivered as no version.
  QVariant tunnelVersionReply = QStringLiteral("2.1.0");

  std::vector<Request> requests() const {
    // Returns a copy made under the lock, so a test can walk the list while another thread records
    // more.
    std::lock_guard lock(mutex_);
    return requests_;
  }
  QStringList selectors() const {
    QStringList names;
    // Goes through requests() and takes no lock itself, since mutex_ is not recursive.
    for (const auto& request : requests()) names << request.selector;
    return names;
  }
  // Runs the reply block of request `index` with `values` (defaults when empty).
  void reply(std::size_t index, const QVariantList& values = {}) {
    // Works on a copy with the lock released, because the reply block may send the next request
    // and record() needs the lock. An index past the end throws std::out_of_range. The request
    // stays listed, so its block can be run again.
    auto request = requests().at(index);
    if (request.reply) request.reply(values);
  }
  void clear() {
    std::lock_guard lock(mutex_);
    // Indexes for reply() start from 0 again after this.
    requests_.clear();
  }

  // Has no reply block, so autoReply and reply() do nothing for it.
  void exitHelper() override { record("exitHelper", {}, {}, {}); }
  void getVersionWithCompletion(std::function<void(QString, QString)> done) override {
    // Missing values become empty strings: a reply of {"1.3.0"} gives done("1.3.0", "").
    record("getVersionWithCompletion:", {}, versionReply,
           [done](const QVariantList& v) { done(v.value(0).toString(), v.value(1).toString()); });
  }
  void access(QString dylib, std::function<void(bool, QString, QString)> done) override {
    record("access:completion:", {dylib}, accessReply, [done](const QVariantList& v) {
      done(v.value(0).toBool(), v.value(1).toString(), v.value(2).toString());
    });
  }
  void tunnelInit(QString dylib, QString a, QString n, QString b, QString m, QString o, Done done) override {
    // Arguments are recorded in selector order, starting with `dylib` and leaving out the
    // completion block.
    recordDone("tunnelInit:deviceApp:deviceName:deviceBrand:deviceModel:deviceOsVersion:completion:",
               {dylib, a, n, b, m, o}, done);
  }
  void getTunnelVersion(QString dylib, std::function<void(std::optional<QString>)> done) override {
    record("getTunnelVersion:completion:", {dylib}, {tunnelVersionReply}, [done](const QVariantList& v) {
      const QVariant value = v.value(0);
      // The type is tested because toString() would turn an invalid value into an empty string,
      // hiding the difference between no version and an empty one.
      done(value.typeId() == QMetaType::QString ? std::optional<QString>(value.toString()) : std::nullopt);
    });
  }
  void iosOn(QString dylib, QString tlsMode, Done done) override {
    // The second part of this selector has no label, hence the two colons in a row.
    recordDone("iosOn::completion:", {dylib, tlsMode}, done);
  }
  void iosOff(QString dylib, Done done) override { recordDone("iosOff:completion:", {dylib}, done); }
  void setHive(QString dylib, QString ip, QString port, QString hive, QString ipv6, Done done) override {
    recordDone("setHive:ip:port:hive:ipv6Enable:completion:", {dylib, ip, port, hive, ipv6}, done);
  }
  void setToken(QString dylib, QString app, QString uid, QString token, QString device, QString version,
                Done done) override {
    recordDone("setToken:app:uid:token:device:version:completion:", {dylib, app, uid, token, device, version},
               done);
  }
  void setForce(QString dylib, QString state, Done done) override {
    recordDone("setForce:state:completion:", {dylib, state}, done);
  }
  void setRule(QString dylib, QString rules, Done done) override {
    recordDone("setRule:rules:completion:", {dylib, rules}, done);
  }

 private:
  void recordDone(const char* selector, QStringList arguments, Done done) {
    // Reply values are ignored because `done` takes none. The wrapper also makes the reply
    // non-empty when the caller gave no completion.
    record(selector, std::move(arguments), {}, [done](const QVariantList&) {
      if (done) done();
    });
  }
  void record(const char* selector, QStringList arguments, QVariantList defaults,
              std::function<void(const QVariantList&)> reply) {
    std::function<void(const QVariantList&)> withDefaults;
    if (reply)
      withDefaults = [reply, defaults](const QVariantList& values) {
        // Defaults stand in only for a wholly empty list; a partial list is passed on as it is.
        // For access(), {} gives (true, "", "") but {false} gives (false, "", "").
        reply(values.isEmpty() ? defaults : values);
      };
    {
      // Held just for the append. The automatic reply below runs after it is released, since the
      // completion may issue another request and would otherwise deadlock.
      std::lock_guard lock(mutex_);
      requests_.push_back(Request{QString::fromLatin1(selector), std::move(arguments), withDefaults});
    }
    if (autoReply && withDefaults) withDefaults({});
  }

  // Guards requests_ only. Set autoReply and the default replies before other threads start
  // sending requests.
  mutable std::mutex mutex_;
  std::vector<Request> requests_;
};

}  // namespace morvaleq::testing
