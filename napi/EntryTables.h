// The two tables the host hands to PreInit. Plain C layouts with no engine
// types, shared with the host's side.
#pragma once

#include <cstdint>

extern "C" {

// One entry of the host's table: a Node-API name and the host's function.
struct napi_table_entry {
  const char* name;
  void* function;
};

// The Node-API table; owned by the host, read only during PreInit.
struct napi_table {
  uint64_t count;
  napi_table_entry* entries;
};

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

}  // extern "C"
