// The add-on's entry points, called by the host under their plain names.
#pragma once

#include <cstdint>

#include "napi/EntryTables.h"
#include "napi/NapiPointers.h"
#include "napi/NapiTypes.h"

extern "C" {

// Stores the posting callbacks and resolves the Node-API table. False, with
// nothing changed, for a null table, a null callback table or fewer than two
// callbacks.
bool PreInit(napi_table* table, callback_table* callbacks);

// On the host's main thread, after an accepted PreInit: replaces the live
// Context with a new one on env and publishes the modules on exports
// ("Ostra" and "TextEncoding"). Always answers exports.
napi_value Init(napi_env env, napi_value exports);

}  // extern "C"
