#pragma once

#include <memory>

#include "binding/objects/BaseContextScopeRef.h"
#include "napi/NapiTypes.h"
#include "support/common/ThreadSafeRefCounted.h"

namespace vesk::krel {

class Context;

// A handle to a JavaScript value that does not keep it alive: get() gives
// null once the engine has collected it. Copies and dropping as for
// BaseProtectedValue; making, set and get belong on the JS thread.
class WeakProtectedValue {
 public:
  WeakProtectedValue() = default;

  // A null or empty value (or no Context) gives an empty handle.
  void set(const std::shared_ptr<Context>& context, napi_value value);
  napi_value get() const;
  bool empty() const { return !ref_; }

 private:
  utils::Ref<NAPIContextScopeRef> ref_;
};

}  // namespace vesk::krel
