// Libraries that the platform layers load when first needed rather than at
// start: they are built and installed beside MorvaleqPlatform.
#pragma once

#include <QFunctionPointer>
#include <QString>

class QLibrary;

namespace morvaleq {

class PlatformModule {
 public:
  // Loads `fileName` from this library's folder; a failure is logged once,
  // naming `purpose`. The library stays loaded for the rest of the process:
  // its code and data stay in use.
  PlatformModule(const char* fileName, const QString& purpose);

  bool loaded() const { return library_ != nullptr; }
  // Null, and said in the log, when the call is missing.
  QFunctionPointer resolve(const char* symbol) const;

 private:
  QLibrary* library_ = nullptr;
  QString purpose_;
};

}  // namespace morvaleq
