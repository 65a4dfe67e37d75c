// The application bundle: its folders and its Info.plist.
//
//   Morvaleq.app/Contents/MacOS/Morvaleq        the executable
//   Morvaleq.app/Contents/Frameworks/           libApp.so, core.dylib
//   Morvaleq.app/Contents/Resources/            what the app loads at run time
//   Morvaleq.app/Contents/Library/LaunchServices/<helper label>
#pragma once

#include <QString>
#include <QVariantMap>

namespace morvaleq::bundle {

class Bundle {
 public:
  // The bundle around the running executable.
  static const Bundle& main();
  // Points main() at another bundle (tests, and programs that are not inside one).
  static void setMainBundlePath(const QString& bundlePath);

  explicit Bundle(QString bundlePath);

  const QString& bundlePath() const { return path_; }
  QString contentsPath() const;
  QString executablePath() const;
  QString privateFrameworksPath() const;
  QString resourcePath() const;
  QString launchServicesPath() const;
  QString infoPlistPath() const;

  // The Info.plist's top-level dictionary; empty when it is missing or malformed.
  QVariantMap infoDictionary() const;
  QString infoText(const QString& key) const;

 private:
  QString path_;
};

}  // namespace morvaleq::bundle
