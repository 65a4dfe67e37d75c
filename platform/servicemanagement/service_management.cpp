/*
 * Installs helper tools and starts them when a client needs them. jobBless() checks the request,
 * then writes the user file, the tool and a property list that names the tool as the program of
 * its service. startService() later searches those property lists for the service name and
 * launches the program it finds. The two halves share no state in memory, only the files under the
 * system root, so a job blessed by one process can be started by another.
 */
#include "platform/servicemanagement/service_management.h"

#include <unistd.h>

#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QFileInfo>

#include "platform/bundle/bundle.h"
#include "platform/bundle/property_list.h"
#include "platform/core/deployment_settings.h"
#include "platform/core/whole_file.h"
#include "platform/servicemanagement/job_launcher.h"
#include "platform/servicemanagement/system_paths.h"
#include "platform/xpc/unix_socket.h"

namespace morvaleq::servicemanagement {

namespace {

// Guards testManager, which may be swapped while other threads ask for the manager.
std::mutex managerMutex;
std::shared_ptr<ServiceManager> testManager;

bool fail(std::optional<ServiceManagementError>* error, int code, const QString& description) {
  if (error) *error = ServiceManagementError{code, description};
  return false;
}

// The reason, for the description, when it was not written whole.
QString writeFailure(const QString& path, const QByteArray& bytes, QFileDevice::Permissions permissions) {
  // Callers take an empty string for success, so the text of a failure goes straight into their
  // descriptions.
  const auto failure = writeWholeFile(path, bytes, {.permissions = permissions});
  return failure ? failure->reason : QString();
}

// The registered job whose MachServices name the service.
std::optional<QString> registeredProgram(const QString& serviceName) {
  // Files are tried in name order and the first match with a non-empty Program wins. A file that
  // cannot be opened or parsed is skipped, so one broken registration does not hide the others.
  const QDir registry(launchDaemonsDirectory());
  for (const QString& name : registry.entryList({QStringLiteral("*.plist")}, QDir::Files, QDir::Name)) {
    QFile file(registry.filePath(name));
    if (!file.open(QIODevice::ReadOnly)) continue;
    const auto parsed = bundle::parsePropertyList(file.readAll());
    if (!parsed) continue;
    const QVariantMap job = parsed->toMap();
    if (!job.value(QStringLiteral("MachServices")).toMap().contains(serviceName)) continue;
    const QString program = job.value(QStringLiteral("Program")).toString();
    if (!program.isEmpty()) return program;
  }
  return std::nullopt;
}

}  // namespace

bool SMJobBless(const QString& domain, const QString& label, security::AuthorizationRef authorization,
                std::optional<ServiceManagementError>* error) {
  // The returned shared_ptr lives until the call ends, so replacing the manager meanwhile does not
  // destroy it under the running call. The manager lock is already free by then.
  return serviceManager()->jobBless(domain, label, authorization, error);
}

std::shared_ptr<ServiceManager> serviceManager() {
  std::lock_guard lock(managerMutex);
  if (testManager) return testManager;
  // Built on the first call that finds no test manager, then kept for the rest of the process, so
  // that its callers share one launchMutex_.
  static const auto system = std::make_shared<LaunchdServiceManager>();
  return system;
}

void setServiceManagerForTesting(std::shared_ptr<ServiceManager> manager) {
  std::lock_guard lock(managerMutex);
  testManager = std::move(manager);
}

bool LaunchdServiceManager::jobBless(const QString& domain, const QString& label,
                                     security::AuthorizationRef authorization,
                                     std::optional<ServiceManagementError>* error) {
  // Nothing is written until the domain, the right, the Info.plist entry and the digest have all
  // passed, so a refusal up to that point leaves the system root as it was.
  if (domain != QLatin1String(kSMDomainSystemLaunchd))
    return fail(error, kSMErrorInternalFailure,
                QStringLiteral("The domain %1 is not supported.").arg(domain));
  if (!security::authorizationGrants(authorization, kSMRightBlessPrivilegedHelper))
    return fail(error, kSMErrorAuthorizationFailure,
                QStringLiteral("The authorization does not carry the right %1.")
                    .arg(QLatin1String(kSMRightBlessPrivilegedHelper)));

  const bundle::Bundle& app = bundle::Bundle::main();
  if (!app.infoDictionary().value(QStringLiteral("SMPrivilegedExecutables")).toMap().contains(label))
    return fail(
        error, kSMErrorToolNotValid,
        QStringLiteral("The application does not name %1 among its privileged executables.").arg(label));
  QFile tool(app.launchServicesPath() + QLatin1Char('/') + label);
  if (!tool.open(QIODevice::ReadOnly))
    return fail(error, kSMErrorToolNotValid,
                QStringLiteral("The application contains no helper tool %1.").arg(label));
  // The bytes that are checked are the bytes that are installed.
  const QByteArray bytes = tool.readAll();
  QFile recorded(app.resourcePath() + QLatin1Char('/') + label + QStringLiteral(".sha256"));
  // A missing or unreadable record becomes an empty digest, which is refused below. Trimming and
  // lower case fit the record to toHex(): "AB12…" with a line end compares as "ab12…". A file name
  // after the digest would make it differ.
  const QByteArray expected =
      recorded.open(QIODevice::ReadOnly) ? recorded.readAll().trimmed().toLower() : QByteArray();
  const QByteArray actual = QCryptographicHash::hash(bytes, QCryptographicHash::Sha256).toHex();
  if (expected.isEmpty() || expected != actual)
    return fail(error, kSMErrorInvalidSignature,
                QStringLiteral("The helper tool %1 does not match the digest that the application records.")
                    .arg(label));

  // Written first, so that the tool never starts without the user it serves.
  const QString user = privilegedToolUserPath(label);
  // The real uid is recorded, not the effective one; user 1000 gives "1000" and a line end. The
  // mode is 0644, so others can read the file but only its owner can change it.
  if (const QString reason = writeFailure(
          user, QByteArray::number(::getuid()) + '\n',
          QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ReadGroup | QFileDevice::ReadOther);
      !reason.isEmpty())
    return fail(error, kSMErrorInternalFailure,
                QStringLiteral("The helper tool's user could not be recorded in %1: %2.").arg(user, reason));

  // Mode 0755: everyone may run the tool, only its owner may replace its contents.
  const QString installed = privilegedToolPath(label);
  if (const QString reason = writeFailure(
          installed, bytes,
          QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner | QFileDevice::ReadGroup |
              QFileDevice::ExeGroup | QFileDevice::ReadOther | QFileDevice::ExeOther);
      !reason.isEmpty())
    return fail(error, kSMErrorInternalFailure,
                QStringLiteral("The helper tool could not be copied to %1: %2.").arg(installed, reason));

  // registeredProgram() looks for the label as a key of MachServices and returns Program, so these
  // two entries are what startService() depends on.
  const QVariantMap job{
      {QStringLiteral("Label"), label},
      {QStringLiteral("Program"), installed},
      {QStringLiteral("ProgramArguments"), QVariantList{installed}},
      {QStringLiteral("MachServices"), QVariantMap{{label, true}}},
  };
  // Registered last, so that on a first blessing startService() cannot find the job before the
  // tool and its user file are in place.
  const QString registration = launchDaemonsDirectory() + QLatin1Char('/') + label + QStringLiteral(".plist");
  if (const QString reason = writeFailure(
          registration, bundle::writePropertyList(job),
          QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ReadGroup | QFileDevice::ReadOther);
      !reason.isEmpty())
    return fail(error, kSMErrorInternalFailure,
                QStringLiteral("The job %1 could not be registered: %2.").arg(label, reason));
  return true;
}

std::string LaunchdServiceManager::socketPath(const std::string& serviceName) const {
  return serviceSocketPath(QString::fromStdString(serviceName)).toStdString();
}

// The same user is expected for every service: root on the real system root, otherwise the current
// effective user.
uid_t LaunchdServiceManager::expectedPeerUid(const std::string&) const { return privilegedServiceUid(); }

bool LaunchdServiceManager::startService(const std::string& serviceName) {
  // One start at a time, so that clients racing for a service start it once.
  std::lock_guard lock(launchMutex_);
  const std::string socket = socketPath(serviceName);
  // A client that waited for the lock usually finds the service up by now and returns without a
  // second launch.
  if (xpc::unixSocketAccepts(socket)) return true;
  // The registry is read anew for each start, so a job blessed a moment ago is found without
  // restarting the client.
  const auto program = registeredProgram(QString::fromStdString(serviceName));
  if (!program || !QFileInfo(*program).isExecutable()) return false;
  QDir().mkpath(QFileInfo(QString::fromStdString(socket)).absolutePath());
  const int timeoutMs = int(DeploymentSettings::instance().integer("serviceLaunchTimeoutMs", 5000));
  // The lock is held through this wait, so a start of another service through this manager can be
  // delayed by up to the timeout, 5000 ms unless configured.
  return launchJobAndWait(program->toStdString(), serviceName, socket, timeoutMs);
}

}  // namespace morvaleq::servicemanagement
