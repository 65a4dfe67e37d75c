/*
 * Keeps the start-up values in one process-wide object and fills the lazy ones from the package
 * information, the system, the preference store or the disk. A lazy getter computes only while its
 * optional is empty, so a later change at the source stays unseen until the value is reset or set.
 * Nothing here locks the object.
 */
#include "lib/core/app_values.h"

#include <QDir>
#include <QFileInfo>
#include <QSysInfo>

#include "lib/core/preferences.h"
#include "lib/core/service_locator.h"
#include "platform/plugins/package_info.h"

namespace morvaleq {

AppValues& appValues() {
  static AppValues values;
  return values;
}

// Assigns over the one object, so references from appValues() stay valid; the lazy values are
// empty again and are computed anew on their next read.
void resetAppValues() { appValues() = AppValues(); }

Preferences& preferences() { return *serviceLocator().get<Preferences>(); }

namespace {
const plugins::PackageInfo& packageInfo() { return *serviceLocator().get<plugins::PackageInfo>(); }

// Store builds and the store each sells through; none of them is "morvaleq",
// the channel of this build.
struct StoreBuild {
  const char* bundleId;
  const char* storeKind;
};
constexpr StoreBuild kStoreBuilds[] = {
    {"com.morvaleq.ios", "appstore"},
    {"com.morvaleq.mac.appstore", "appstore"},
    {"com.morvaleq.android", "googleplay"},
    {"com.morvaleq.android.huawei", "appgallery"},
};
}  // namespace

QString buildNumber() {
  auto& v = appValues().buildNumber;
  if (!v) v = packageInfo().buildNumber;
  return *v;
}

QString appVersion() {
  auto& v = appValues().appVersion;
  if (!v) v = packageInfo().version;
  return *v;
}

QString appBundleId() {
  auto& v = appValues().appBundleId;
  if (!v) v = packageInfo().packageName;
  return *v;
}

QString osVersion() {
  auto& v = appValues().osVersion;
  if (!v)
    v = QSysInfo::prettyProductName() + QStringLiteral(" (") + QSysInfo::kernelVersion() + QLatin1Char(')');
  return *v;
}

QString appAlias() {
  auto& v = appValues().appAlias;
  if (v) return *v;
  // Until the preference store is ready the alias is not fixed yet.
  if (!serviceLocator().isReadySync(std::type_index(typeid(Preferences))))
    return QString::fromLatin1(kDefaultAlias);
  // Only this read fixes the alias. The early return above stores nothing, so a default handed out
  // too soon cannot hide the stored alias later.
  v = preferences().getString(QStringLiteral("app")).value_or(QString::fromLatin1(kDefaultAlias));
  return *v;
}

void setAppAlias(const QString& alias) { appValues().appAlias = alias; }

QString executableDir() {
  auto& v = appValues().executableDir;
  if (!v) {
    QString exe = QFileInfo(QStringLiteral("/proc/self/exe")).canonicalFilePath();
    v = QFileInfo(exe).absolutePath() + QLatin1Char('/');
  }
  return *v;
}

void setExecutableDir(const QString& dir) {
  // Readers append relative paths directly, so the value must end in a slash: "/opt/x" becomes
  // "/opt/x/".
  appValues().executableDir = dir.endsWith(QLatin1Char('/')) ? dir : dir + QLatin1Char('/');
  // The kept answer belongs to the former directory; without this reset coreMissing() would go on
  // reporting it.
  appValues().coreMissing.reset();
}

bool coreMissing() {
  auto& v = appValues().coreMissing;
  // A directory of that name counts as missing too. The answer is kept, so a file that appears or
  // vanishes later is not noticed.
  if (!v) v = !QFileInfo(executableDir() + QStringLiteral("../Frameworks/core.dylib")).isFile();
  return *v;
}

bool useTunnelChannel() { return isMobilePlatform || coreMissing(); }

bool isStoreChannelBuild() {
  auto& v = appValues().isStoreChannelBuild;
  if (!v) {
    // Set before the search, so that an identifier outside the table also leaves a kept answer and
    // the loop does not run again.
    v = false;
    const QString id = appBundleId();
    for (const auto& build : kStoreBuilds)
      if (id == QLatin1String(build.bundleId)) v = QLatin1String(build.storeKind) == appChannel;
  }
  return *v;
}

}  // namespace morvaleq
