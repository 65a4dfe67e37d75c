// The app library's exported lookup of its entry points by name.
#include <cstring>

#include "lib/app/startup.h"
#include "platform/engine/app_entry.h"

extern "C" __attribute__((visibility("default"))) MorvaleqEntryPoint morvaleqLookupEntryPoint(
    const char* name) {
  if (name && std::strcmp(name, "main") == 0) return &morvaleq::appMain;
  return nullptr;
}
