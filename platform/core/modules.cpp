#include "platform/core/modules.h"

#include <dlfcn.h>

#include <QFileInfo>
#include <QLibrary>

#include "platform/core/platform_log.h"

namespace morvaleq {

namespace {

QString platformFolder() {
  Dl_info info{};
  if (!dladdr(reinterpret_cast<const void*>(&platformFolder), &info) || !info.dli_fname) return {};
  return QFileInfo(QString::fromLocal8Bit(info.dli_fname)).absolutePath();
}

}  // namespace

PlatformModule::PlatformModule(const char* fileName, const QString& purpose) : purpose_(purpose) {
  auto* library = new QLibrary(platformFolder() + QLatin1Char('/') + QString::fromLatin1(fileName));
  if (!library->load()) {
    platformLog(purpose_ + QStringLiteral(": ") + library->errorString());
    delete library;
    return;
  }
  library_ = library;
}

QFunctionPointer PlatformModule::resolve(const char* symbol) const {
  if (!library_) return nullptr;
  const QFunctionPointer call = library_->resolve(symbol);
  if (!call) platformLog(purpose_ + QStringLiteral(": the module lacks ") + QString::fromLatin1(symbol));
  return call;
}

}  // namespace morvaleq
