// The app's package facts: name, bundle identifier, version and build number.
#pragma once

#include <QCoro/QCoroTask>
#include <QString>

#include "platform/engine/plugin_registry.h"

namespace morvaleq::plugins {

struct PackageInfo {
  QString appName;
  QString packageName;  // the bundle identifier
  QString version;
  QString buildNumber;
};

class PackageInfoPlugin : public engine::Plugin {
 public:
  static constexpr const char* kName = "package_info";
  virtual QCoro::Task<PackageInfo> load() = 0;
};

// Reads the main bundle's Info.plist.
class BundlePackageInfo : public PackageInfoPlugin {
 public:
  QCoro::Task<PackageInfo> load() override;
};

}  // namespace morvaleq::plugins
