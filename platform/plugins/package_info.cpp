/*
 * Fills a PackageInfo from the main bundle's info dictionary.
 */
#include "platform/plugins/package_info.h"

#include "platform/bundle/bundle.h"

namespace morvaleq::plugins {

QCoro::Task<PackageInfo> BundlePackageInfo::load() {
  // CFBundleName serves only when the CFBundleDisplayName key is absent; a display name that is
  // present but empty stays empty. Other absent keys give empty texts.
  const auto info = bundle::Bundle::main().infoDictionary();
  PackageInfo package;
  package.appName = info.value(QStringLiteral("CFBundleDisplayName"), info.value(QStringLiteral("CFBundleName"))).toString();
  package.packageName = info.value(QStringLiteral("CFBundleIdentifier")).toString();
  package.version = info.value(QStringLiteral("CFBundleShortVersionString")).toString();
  package.buildNumber = info.value(QStringLiteral("CFBundleVersion")).toString();
  co_return package;
}

}  // namespace morvaleq::plugins
