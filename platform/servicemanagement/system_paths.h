// Every system path of the privileged helper lives under one system root: the
// deployment setting "systemRoot", "/" on a real system. Tests and the demo
// set another root, where no privilege is at stake.
#pragma once

#include <sys/types.h>

#include <QString>

namespace morvaleq::servicemanagement {

QString systemRoot();
bool onRealSystemRoot();
// `absolutePath` ("/Library/...") under the system root.
QString underSystemRoot(const QString& absolutePath);

QString privilegedToolPath(const QString& label);  // .../Library/PrivilegedHelperTools/<label>
// Beside the tool: the user who installed it, the one user besides root whom
// the tool serves (its uid in decimal and a line end).
QString privilegedToolUserPath(const QString& label);
QString launchDaemonsDirectory();  // .../Library/LaunchDaemons, the service registry
QString serviceSocketPath(const QString& serviceName);

// The user a privileged service must run as: root on a real system root,
// the current user under any other.
uid_t privilegedServiceUid();

}  // namespace morvaleq::servicemanagement
