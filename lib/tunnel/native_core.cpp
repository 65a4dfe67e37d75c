/*
 * Wraps the dynamic loader so that failures become exceptions carrying its error text.
 */
#include "lib/tunnel/native_core.h"

#include <dlfcn.h>

#include <string>

namespace morvaleq {

namespace {
std::string loaderError() {
  const char* text = dlerror();
  return text ? std::string(text) : std::string("unknown error");
}
}  // namespace

void* openNativeLibrary(const QString& path) {
  // Discards an older error, so that loaderError reports this call's.
  dlerror();
  void* library = dlopen(path.toLocal8Bit().constData(), RTLD_NOW | RTLD_LOCAL);
  if (!library)
    throw NativeLoadError("Failed to load dynamic library '" + path.toStdString() + "': " + loaderError());
  return library;
}

void* nativeSymbol(void* library, const char* name) {
  dlerror();
  void* symbol = dlsym(library, name);
  // A symbol whose address is null also counts as missing.
  if (!symbol) throw NativeLoadError(std::string("Failed to lookup symbol '") + name + "': " + loaderError());
  return symbol;
}

}  // namespace morvaleq
