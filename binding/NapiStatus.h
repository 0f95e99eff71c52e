#pragma once

#include "napi/NapiTypes.h"

namespace vesk::krel {

class Context;

// The library's rule after a checked engine call: a failure that left a
// JavaScript exception pending hands it to Context::logException; the caller
// goes on either way. True when the call succeeded.
bool checkNAPIStatus(const Context& context, napi_status status);

}  // namespace vesk::krel
