#include "binding/objects/BaseProtectedValue.h"

#include "binding/context/Context.h"
#include "binding/context/NapiStatus.h"
#include "napi/NapiFunctions.h"

namespace vesk::krel {

BaseProtectedValue::BaseProtectedValue(const std::shared_ptr<Context>& context, napi_value value) {
  set(context, value);
}

void BaseProtectedValue::set(const std::shared_ptr<Context>& context, napi_value value) {
  clear();
  if (context == nullptr || value == nullptr) {
    return;
  }
  bool isEmpty = false;
  checkNAPIStatus(*context, napi_is_empty(context->env, value, &isEmpty));
  if (isEmpty) {
    return;
  }
  ref_ = utils::Ref<NAPIContextScopeRef>::adopt(new NAPIContextScopeRef(context, value));
}

napi_value BaseProtectedValue::get() const {
  return ref_ ? ref_->get() : nullptr;
}

void BaseProtectedValue::clear() {
  ref_.reset();
}

std::shared_ptr<Context> BaseProtectedValue::context() const {
  return ref_ ? ref_->context() : nullptr;
}

}  // namespace vesk::krel
