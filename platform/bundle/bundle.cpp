/*
 * Derives the bundle's folders from one root path and reads Info.plist on request. main() finds
 * the root from the running executable on first use and keeps the object in a slot that
 * setMainBundlePath can refill. The path getters only join text and never look at the disk, so a
 * returned path need not exist.
 */
#include "platform/bundle/bundle.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <memory>
#include <mutex>

#include "platform/bundle/property_list.h"

namespace morvaleq::bundle {

namespace {
std::mutex mainMutex;
std::unique_ptr<Bundle>& mainSlot() {
  static std::unique_ptr<Bundle> bundle;
  return bundle;
}

// Goes up two folders from the one holding the executable: /opt/M.app/Contents/MacOS/Morvaleq
// gives MacOS, then Contents, then /opt/M.app.
QString bundleAroundExecutable() {
  // <bundle>/Contents/MacOS/<executable>
  QString exe = QFileInfo(QStringLiteral("/proc/self/exe")).canonicalFilePath();
  if (exe.isEmpty() && QCoreApplication::instance()) exe = QCoreApplication::applicationFilePath();
  QDir dir = QFileInfo(exe).dir();
  dir.cdUp();
  dir.cdUp();
  return dir.absolutePath();
}
}  // namespace

const Bundle& Bundle::main() {
  std::lock_guard lock(mainMutex);
  auto& slot = mainSlot();
  if (!slot) slot = std::make_unique<Bundle>(bundleAroundExecutable());
  return *slot;
}

// Destroys the previous object, which ends any reference main() gave out before; call it before
// other code keeps one.
void Bundle::setMainBundlePath(const QString& bundlePath) {
  std::lock_guard lock(mainMutex);
  mainSlot() = std::make_unique<Bundle>(bundlePath);
}

// Cleaning drops a trailing slash, so "/opt/M.app/" does not lead to "//Contents".
Bundle::Bundle(QString bundlePath) : path_(QDir::cleanPath(std::move(bundlePath))) {}

QString Bundle::contentsPath() const { return path_ + QStringLiteral("/Contents"); }
QString Bundle::executablePath() const { return contentsPath() + QStringLiteral("/MacOS/Morvaleq"); }
QString Bundle::privateFrameworksPath() const { return contentsPath() + QStringLiteral("/Frameworks"); }
QString Bundle::resourcePath() const { return contentsPath() + QStringLiteral("/Resources"); }
QString Bundle::launchServicesPath() const { return contentsPath() + QStringLiteral("/Library/LaunchServices"); }
QString Bundle::infoPlistPath() const { return contentsPath() + QStringLiteral("/Info.plist"); }

QVariantMap Bundle::infoDictionary() const {
  QFile file(infoPlistPath());
  if (!file.open(QIODevice::ReadOnly)) return {};
  auto parsed = parsePropertyList(file.readAll());
  return parsed ? parsed->toMap() : QVariantMap();
}

// An integer 3 comes back as "3"; a missing key or a dict gives an empty text. Each call reads and
// parses the file again.
QString Bundle::infoText(const QString& key) const {
  auto value = infoDictionary().value(key);
  return value.canConvert<QString>() ? value.toString() : QString();
}

}  // namespace morvaleq::bundle
