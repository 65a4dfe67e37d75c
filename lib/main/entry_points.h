// The app library's exported lookup of its entry points by name.
#pragma once

#include "platform/engine/app_entry.h"

extern "C" __attribute__((visibility("default"))) MorvaleqEntryPoint morvaleqLookupEntryPoint(const char* name);
