/*
 * Runs a helper as a separate process under a directory of its own and lets tests follow it
 * through a record file. The constructor redirects the system root there and puts the record path
 * into the environment; installHelper then blesses the helper, and the query and wait methods read
 * the file again on each call. Helper pids are known only from the start events in that file. The
 * bundle path, settings overrides, environment and test hooks belong to the whole process, so only
 * one sandbox should exist at a time.
 */
#include "tests/support/helper_sandbox.h"

#include <signal.h>

#include <QCryptographicHash>
#include <QFile>
#include <QJsonDocument>
#include <stdexcept>

#include "platform/bundle/bundle.h"
#include "platform/core/deployment_settings.h"
#include "platform/security/authorization.h"
#include "platform/servicemanagement/service_management.h"
#include "platform/xpc/unix_socket.h"
#include "tests/support/wait.h"

namespace morvaleq::testing {

QString redactedInRecord(const QString& secret) {
  // Only the first 4 of the 32 digest bytes are kept, giving 8 hex digits: "abc" becomes
  // "(redacted ba7816bf)". A test can thus match a secret without the record containing it.
  const QByteArray digest = QCryptographicHash::hash(secret.toUtf8(), QCryptographicHash::Sha256);
  return QStringLiteral("(redacted %1)").arg(QString::fromLatin1(digest.left(4).toHex()));
}

HelperSandbox::HelperSandbox() {
  recordPath_ = dir_.filePath(QStringLiteral("helper-record.jsonl"));
  bundle::Bundle::setMainBundlePath(QStringLiteral(MORVALEQ_BUNDLE_DIR));
  DeploymentSettings::instance().override("systemRoot", dir_.path().toStdString());
  // Must be set before a helper starts, since a process takes its environment from its parent at
  // launch.
  setHelperEnvironment("MORVALEQ_HELPER_RECORD", recordPath_);
  // A helper that outlives a crashed test still ends on its own.
  setHelperEnvironment("MORVALEQ_HELPER_IDLE_EXIT_MS", QStringLiteral("15000"));
}

HelperSandbox::~HelperSandbox() {
  // The pids come from the record file, so this has to happen while the directory still exists;
  // dir_ is destroyed only after this body ends.
  for (qint64 pid : helperPids())
    if (xpc::processAlive(pid_t(pid))) ::kill(pid_t(pid), SIGKILL);
  for (const QByteArray& name : variables_) qunsetenv(name.constData());
  DeploymentSettings::instance().clearOverrides();
  security::setAuthorizerForTesting(nullptr);
  servicemanagement::setServiceManagerForTesting(nullptr);
}

QString HelperSandbox::toolPath() const {
  return dir_.path() + QStringLiteral("/Library/PrivilegedHelperTools/com.morvaleq.mac.helper");
}

void HelperSandbox::setHelperEnvironment(const char* name, const QString& value) {
  qputenv(name, value.toLocal8Bit());
  // Keeps each name once, so setting a variable again changes its value and the destructor still
  // unsets it a single time.
  if (!variables_.contains(name)) variables_ << QByteArray(name);
}

// Goes through a local LaunchdServiceManager, not one installed for testing. Throws when the
// authorization or the blessing fails, so a test stops here instead of timing out later.
void HelperSandbox::installHelper() {
  security::AuthorizationRef authorization = nullptr;
  const security::AuthorizationRights rights{{{servicemanagement::kSMRightBlessPrivilegedHelper, 0}}};
  if (security::AuthorizationCreate(&rights, nullptr, security::kAuthorizationFlagExtendRights,
                                    &authorization) != 0)
    throw std::runtime_error("the sandbox's authorizer refused");
  std::optional<servicemanagement::ServiceManagementError> error;
  servicemanagement::LaunchdServiceManager manager;
  const bool blessed = manager.jobBless(QLatin1String(servicemanagement::kSMDomainSystemLaunchd),
                                        QStringLiteral("com.morvaleq.mac.helper"), authorization, &error);
  // Released before the result is checked, so the throw below does not leak it.
  security::AuthorizationFree(authorization, 0);
  if (!blessed)
    throw std::runtime_error((error ? error->description : QStringLiteral("no error")).toStdString());
}

QList<QJsonObject> HelperSandbox::records() const {
  QList<QJsonObject> lines;
  QFile file(recordPath_);
  // No file means no helper has written yet, which counts as no records.
  if (!file.open(QIODevice::ReadOnly)) return lines;
  for (const QByteArray& line : file.readAll().split('\n'))
    if (!line.trimmed().isEmpty()) lines << QJsonDocument::fromJson(line).object();
  return lines;
}

QList<qint64> HelperSandbox::helperPids() const {
  QList<qint64> pids;
  // Lists every helper ever started, in file order, including those that have ended.
  for (const QJsonObject& line : records())
    if (line.value(QStringLiteral("event")).toString() == QStringLiteral("start"))
      pids << line.value(QStringLiteral("pid")).toInteger();
  return pids;
}

QList<RecordedRequest> HelperSandbox::requestsOf(qint64 pid) const {
  QList<RecordedRequest> requests;
  for (const QJsonObject& line : records()) {
    // A helper's other events carry no "request" field and are skipped.
    if (line.value(QStringLiteral("pid")).toInteger() != pid || !line.contains(QStringLiteral("request")))
      continue;
    RecordedRequest request{line.value(QStringLiteral("request")).toString(), {}};
    for (const auto& argument : line.value(QStringLiteral("args")).toArray())
      request.arguments << argument.toString();
    requests << request;
  }
  return requests;
}

bool HelperSandbox::waitForRecords(const std::function<bool(const QList<QJsonObject>&)>& condition,
                                   int timeoutMs) {
  // The file is parsed again for each check, so the condition sees lines added while waiting.
  return pumpUntil([&] { return condition(records()); }, timeoutMs);
}

bool HelperSandbox::waitForHelpers(int count, int timeoutMs) {
  // Counts starts, not living processes: after killing the first helper, wait for 2 to see its
  // successor.
  return pumpUntil([&] { return helperPids().size() >= count; }, timeoutMs);
}

// SIGKILL gives the helper no chance to clean up or write a last record, which imitates a crash.
// Waiting afterwards keeps the next step from meeting the old process.
void HelperSandbox::kill(qint64 pid) {
  ::kill(pid_t(pid), SIGKILL);
  waitUntilGone(pid);
}

bool HelperSandbox::waitUntilGone(qint64 pid, int timeoutMs) {
  return pumpUntil([pid] { return !xpc::processAlive(pid_t(pid)); }, timeoutMs);
}

}  // namespace morvaleq::testing
