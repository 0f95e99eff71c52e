#pragma once

#include <cstddef>
#include <memory>

#include "napi/NapiTypes.h"

namespace vesk::krel {

class Context;

// What an adapted native method receives for one call. A method reports a
// failure by setting hasException and, when the slot is not null, storing the
// value to throw there (an Error, as a rule); then it returns normally.
struct VeskCallbackInfo {
  // Alive for the length of the call.
  std::shared_ptr<Context> context;
  napi_value thisObject = nullptr;
  size_t argc = 0;
  const napi_value* argv = nullptr;
  napi_value* exception = nullptr;
  bool hasException = false;

  // Records a failure: sets hasException and stores the value to throw in
  // the slot when there is one.
  void fail(napi_value error) {
    hasException = true;
    if (exception != nullptr) {
      *exception = error;
    }
  }
};

}  // namespace vesk::krel
