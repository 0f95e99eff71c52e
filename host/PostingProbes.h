// Test helpers of the stand-in host for its posting callbacks: work posted from
// other threads, in order, and across the environment's teardown.
#pragma once

#include <node_api.h>

namespace ostra::host {

// Adds the helpers to exports.
void definePostingProbes(napi_env env, napi_value exports);

}  // namespace ostra::host
