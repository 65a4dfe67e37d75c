/*
 * Derives the helper's file locations and the uid its service must run as from one setting, the
 * system root. The setting is asked for on each call and nothing is cached here.
 */
#include "platform/servicemanagement/system_paths.h"

#include <unistd.h>

#include <QDir>

#include "platform/core/deployment_settings.h"

namespace morvaleq::servicemanagement {

QString systemRoot() {
  const QString root = DeploymentSettings::instance().text("systemRoot", QStringLiteral("/"));
  // Cleaning drops a trailing slash, so "/tmp/demo/" becomes "/tmp/demo" and joined paths get no
  // double slash.
  return root.isEmpty() ? QStringLiteral("/") : QDir::cleanPath(root);
}

bool onRealSystemRoot() { return systemRoot() == QStringLiteral("/"); }

QString underSystemRoot(const QString& absolutePath) {
  const QString root = systemRoot();
  // The root "/" is not prepended, as that would give "//Library/...".
  return root == QStringLiteral("/") ? absolutePath : root + absolutePath;
}

QString privilegedToolPath(const QString& label) {
  return underSystemRoot(QStringLiteral("/Library/PrivilegedHelperTools/") + label);
}

QString privilegedToolUserPath(const QString& label) {
  return privilegedToolPath(label) + QStringLiteral(".user");
}

QString launchDaemonsDirectory() { return underSystemRoot(QStringLiteral("/Library/LaunchDaemons")); }

QString serviceSocketPath(const QString& serviceName) {
  return underSystemRoot(QStringLiteral("/var/run/xpc/") + serviceName + QStringLiteral(".socket"));
}

uid_t privilegedServiceUid() { return onRealSystemRoot() ? 0 : ::geteuid(); }

}  // namespace morvaleq::servicemanagement
