// Opening the native core by path and looking up its exported functions.
#pragma once

#include <QString>
#include <stdexcept>

namespace morvaleq {

// A library that cannot be opened or a function it does not export; the text
// is the loader's own.
class NativeLoadError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// The library stays loaded for the rest of the process: the core may keep
// what it was given, and the texts it returns are its own.
void* openNativeLibrary(const QString& path);
void* nativeSymbol(void* library, const char* name);

}  // namespace morvaleq
