// Facts about the computer.
#pragma once

#include <QCoro/QCoroTask>
#include <QString>
#include <QVariantMap>

#include <optional>

#include "platform/engine/plugin_registry.h"

namespace morvaleq::plugins {

struct DeviceInfo {
  QString computerName;
  QString hostName;
  QString arch;
  QString model;  // the model identifier
  QString kernelVersion;
  QString osRelease;
  int majorVersion = 0;
  int minorVersion = 0;
  int patchVersion = 0;
  int activeCPUs = 0;
  qint64 memorySize = 0;
  qint64 cpuFrequency = 0;
  std::optional<QString> systemGUID;  // the hardware identifier

  QVariantMap toMap() const;
};

class DeviceInfoPlugin : public engine::Plugin {
 public:
  static constexpr const char* kName = "device_info";
  virtual QCoro::Task<DeviceInfo> deviceInfo() = 0;
};

// Host name, model from DMI, /etc/machine-id as the hardware identifier.
class LinuxDeviceInfo : public DeviceInfoPlugin {
 public:
  explicit LinuxDeviceInfo(QString sysRoot = QStringLiteral("/"));
  QCoro::Task<DeviceInfo> deviceInfo() override;

 private:
  QString root_;
};

}  // namespace morvaleq::plugins
