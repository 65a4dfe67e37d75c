// The one exported lookup function through which the engine finds the app
// code's entry points by name ("main", "pushBackgroundHandler", ...).
#pragma once

extern "C" {
typedef void (*MorvaleqEntryPoint)();
typedef MorvaleqEntryPoint (*MorvaleqEntryLookup)(const char* name);
}

#define MORVALEQ_ENTRY_LOOKUP_SYMBOL "morvaleqLookupEntryPoint"
