// The one exported lookup function through which the engine finds the app
// code's entry points by name ("main", "pushBackgroundHandler", ...). An entry
// takes its arguments as one JSON object text, or null when it has none; it
// starts its work on the event loop and returns.
#pragma once

extern "C" {
typedef void (*MorvaleqEntryPoint)(const char* argumentsJson);
typedef MorvaleqEntryPoint (*MorvaleqEntryLookup)(const char* name);
}

#define MORVALEQ_ENTRY_LOOKUP_SYMBOL "morvaleqLookupEntryPoint"
