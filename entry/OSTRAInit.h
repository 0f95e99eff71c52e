// The add-on's entry points, called by the host under their plain names.
#pragma once

#include <cstdint>

#include "entry/NapiPointers.h"
#include "entry/NapiTypes.h"

extern "C" {

// The host's posting callbacks: run fn(arg) later on the host's main thread,
// now or after a delay in milliseconds. The answer says whether the host took it.
typedef void (*HostTaskFunction)(void* arg);
typedef bool (*PostMainThreadCallback)(HostTaskFunction fn, void* arg);
typedef bool (*PostMainThreadAfterCallback)(HostTaskFunction fn, void* arg, int64_t delayMs);

// PreInit's second argument. Entry 0 is the post callback, entry 1 the
// post-after callback; further entries are ignored.
struct callback_table {
  uint64_t count;
  void** items;
};

// Stores the posting callbacks and resolves the Node-API table. False, with
// nothing changed, for a null table, a null callback table or fewer than two
// callbacks.
bool PreInit(napi_table* table, callback_table* callbacks);

}  // extern "C"
