// A bundle layout of a test's own around the app's executable folder, with
// or without a stand-in of the native core beside it.
#pragma once

#include <dlfcn.h>
#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QString>
#include <QStringList>
#include <QTemporaryDir>
#include <utility>

#include "lib/core/app_values.h"

namespace morvaleq::testing {

enum class CoreKind { Missing, Full, WithoutProperty, NotALibrary };

// A bundle layout of its own: "MacOS" is the executable's folder, and
// "Frameworks/core.dylib" is a copy of a stand-in core, a file that is not a
// library, or absent.
class CoreLayout {
 public:
  explicit CoreLayout(CoreKind kind) {
    QDir(dir_.path()).mkpath(QStringLiteral("MacOS"));
    QDir(dir_.path()).mkpath(QStringLiteral("Frameworks"));
    const QString target = corePath();
    switch (kind) {
      case CoreKind::Missing:
        break;
      case CoreKind::Full:
        EXPECT_TRUE(QFile::copy(QStringLiteral(MORVALEQ_BINARY_DIR "/stand-ins/core/core.dylib"), target));
        break;
      case CoreKind::WithoutProperty:
        EXPECT_TRUE(QFile::copy(
            QStringLiteral(MORVALEQ_BINARY_DIR "/stand-ins/core/core_no_property/core.dylib"), target));
        break;
      case CoreKind::NotALibrary: {
        QFile file(target);
        EXPECT_TRUE(file.open(QIODevice::WriteOnly));
        file.write("this is not a shared library\n");
        break;
      }
    }
    setExecutableDir(dir_.filePath(QStringLiteral("MacOS")));
  }

  // As the app spells it: the executable's folder followed by "../Frameworks/core.dylib".
  QString appPath() const {
    return dir_.filePath(QStringLiteral("MacOS")) + QStringLiteral("/../Frameworks/core.dylib");
  }
  QString corePath() const { return dir_.filePath(QStringLiteral("Frameworks/core.dylib")); }

  // The stand-in core's record of its last TunnelInit: the five fields, and the number of calls.
  std::pair<QStringList, int> lastTunnelInit() const {
    void* library = dlopen(corePath().toLocal8Bit().constData(), RTLD_NOW | RTLD_NOLOAD);
    if (!library) return {{}, 0};
    using LastInit = const char* (*)(int*);
    auto lastInit = reinterpret_cast<LastInit>(dlsym(library, "CoreStandInLastInit"));
    int calls = 0;
    const QString text = lastInit ? QString::fromUtf8(lastInit(&calls)) : QString();
    dlclose(library);
    return {calls ? text.split(QLatin1Char('\n')) : QStringList(), calls};
  }

 private:
  QTemporaryDir dir_;
};

}  // namespace morvaleq::testing
