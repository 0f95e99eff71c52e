#pragma once

#include "napi/NapiTypes.h"

namespace vesk::krel {

// A parameter type for a native method that reads an argument's text in the
// engine's own form: the argument converted as a std::string parameter is
// (JavaScript's ToString), left as a string value. Null for undefined and null,
// where a std::string parameter gets the empty text.
struct StringValue {
  napi_value value = nullptr;
};

}  // namespace vesk::krel
