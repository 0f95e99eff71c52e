#pragma once

#include <memory>

#include "binding/objects/BaseContextScopeRef.h"
#include "napi/NapiTypes.h"
#include "support/common/ThreadSafeRefCounted.h"

namespace vesk::krel {

class Context;

// An owning handle to a JavaScript value. Copies share one engine reference and
// may be dropped on any thread; the reference is released on the JS thread.
// Making, set and get belong on the JS thread.
class BaseProtectedValue {
 public:
  BaseProtectedValue() = default;
  // A null or empty value (or no Context) gives an empty handle.
  BaseProtectedValue(const std::shared_ptr<Context>& context, napi_value value);
  BaseProtectedValue(const BaseProtectedValue&) = default;
  BaseProtectedValue(BaseProtectedValue&&) noexcept = default;
  BaseProtectedValue& operator=(const BaseProtectedValue&) = default;
  BaseProtectedValue& operator=(BaseProtectedValue&& other) noexcept = default;
  ~BaseProtectedValue() = default;

  // Releases the held value first.
  void set(const std::shared_ptr<Context>& context, napi_value value);
  napi_value get() const;
  void clear();
  std::shared_ptr<Context> context() const;
  bool empty() const { return !ref_; }

 private:
  utils::Ref<NAPIContextScopeRef> ref_;
};

}  // namespace vesk::krel
