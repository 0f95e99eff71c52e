// Test helpers of the stand-in host. Each reaches the host's extensions the
// way the add-on does: through the add-on's own exported forwarders.
#pragma once

#include <node_api.h>

namespace ostra::host {

using SymbolLookup = void* (*)(const char* name);

// Adds the helpers to exports; lookup finds a symbol of the loaded add-on.
void defineAddonProbes(napi_env env, napi_value exports, SymbolLookup lookup);

}  // namespace ostra::host
