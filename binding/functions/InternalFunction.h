#pragma once

#include <memory>

#include "napi/NapiTypes.h"
#include "support/common/TypeId.h"

namespace vesk::krel {

class Context;

// False for a null or empty handle and when the engine cannot tell.
bool isFunctionValue(const Context& context, napi_value value);

// The function a script of the binding's own evaluates to, run on first use
// and cached in the Context's typeValues under the tag; null when the script
// gave no function (nothing is cached then, so a later call tries again). JS
// thread only.
napi_value internalFunction(const std::shared_ptr<Context>& context, utils::TypeId tag,
                            const char* source, const char* resourceName);

}  // namespace vesk::krel
