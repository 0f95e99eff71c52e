/*
 * Keeps a JavaScript value by a reference of count 0; set drops the old reference first, even when
 * the new value is empty.
 */
#include "binding/objects/WeakProtectedValue.h"

#include "binding/context/Context.h"

namespace vesk::krel {

void WeakProtectedValue::set(const std::shared_ptr<Context>& context, napi_value value) {
  ref_.reset();
  if (context == nullptr || context->isEmpty(value)) {
    return;
  }
  ref_ = utils::Ref<NAPIContextScopeRef>::adopt(new NAPIContextScopeRef(context, value, 0));
}

napi_value WeakProtectedValue::get() const {
  return ref_ ? ref_->get() : nullptr;
}

}  // namespace vesk::krel
