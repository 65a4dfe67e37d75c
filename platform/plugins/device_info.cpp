/*
 * Gathers facts about the computer from Qt, sysinfo() and two small files under a configurable
 * root, and turns them into a map. A file that cannot be read leaves its fact empty rather than
 * raising an error.
 */
#include "platform/plugins/device_info.h"

#include <QFile>
#include <QSysInfo>
#include <QThread>

#include <sys/sysinfo.h>

namespace morvaleq::plugins {

// The keys are the same whatever was found: a missing systemGUID is an invalid QVariant under its
// key.
QVariantMap DeviceInfo::toMap() const {
  return QVariantMap{
      {QStringLiteral("computerName"), computerName},
      {QStringLiteral("hostName"), hostName},
      {QStringLiteral("arch"), arch},
      {QStringLiteral("model"), model},
      {QStringLiteral("kernelVersion"), kernelVersion},
      {QStringLiteral("osRelease"), osRelease},
      {QStringLiteral("majorVersion"), majorVersion},
      {QStringLiteral("minorVersion"), minorVersion},
      {QStringLiteral("patchVersion"), patchVersion},
      {QStringLiteral("activeCPUs"), activeCPUs},
      {QStringLiteral("memorySize"), memorySize},
      {QStringLiteral("cpuFrequency"), cpuFrequency},
      {QStringLiteral("systemGUID"), systemGUID ? QVariant(*systemGUID) : QVariant()},
  };
}

LinuxDeviceInfo::LinuxDeviceInfo(QString sysRoot) : root_(std::move(sysRoot)) {
  // The paths below are appended without a leading slash, so "/tmp/x" has to become "/tmp/x/".
  if (!root_.endsWith(QLatin1Char('/'))) root_ += QLatin1Char('/');
}

namespace {
QString readLine(const QString& path) {
  QFile file(path);
  if (!file.open(QIODevice::ReadOnly)) return QString();
  return QString::fromUtf8(file.readLine()).trimmed();
}
}  // namespace

QCoro::Task<DeviceInfo> LinuxDeviceInfo::deviceInfo() {
  DeviceInfo info;
  info.computerName = QSysInfo::machineHostName();
  info.hostName = QSysInfo::machineHostName();
  info.arch = QSysInfo::currentCpuArchitecture();
  info.model = readLine(root_ + QStringLiteral("sys/class/dmi/id/product_name"));
  info.kernelVersion = QSysInfo::kernelVersion();
  info.osRelease = QSysInfo::prettyProductName();
  // A version such as "22.04" gives 22, 4 and 0; a part that is not a number also gives 0.
  const auto parts = QSysInfo::productVersion().split(QLatin1Char('.'));
  if (parts.size() > 0) info.majorVersion = parts[0].toInt();
  if (parts.size() > 1) info.minorVersion = parts[1].toInt();
  if (parts.size() > 2) info.patchVersion = parts[2].toInt();
  info.activeCPUs = QThread::idealThreadCount();
  struct sysinfo sys {};
  // totalram counts units of mem_unit bytes. It is widened first, so that the product does not
  // overflow where long has 32 bits.
  if (::sysinfo(&sys) == 0) info.memorySize = qint64(sys.totalram) * sys.mem_unit;
  QString machineId = readLine(root_ + QStringLiteral("etc/machine-id"));
  if (!machineId.isEmpty()) info.systemGUID = machineId;
  co_return info;
}

}  // namespace morvaleq::plugins
