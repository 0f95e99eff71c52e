#include "binding/InternalObjectRef.h"

#include <utility>

#include "binding/Context.h"
#include "binding/NAPIScopes.h"
#include "binding/NapiStatus.h"
#include "entry/NapiFunctions.h"

namespace vesk::krel {

InternalObjectRef::InternalObjectRef(const std::shared_ptr<Context>& owner,
                                     std::shared_ptr<void> value)
    : context(owner), object(std::move(value)) {}

void InternalObjectRef::releaseJsValue() {
  std::shared_ptr<Context> owner = context.lock();
  if (owner == nullptr || jsRef == nullptr) {
    return;
  }
  NAPIHandleScope scope(owner.get());
  checkNAPIStatus(*owner, napi_delete_reference(owner->env, jsRef));
  jsRef = nullptr;
}

void InternalObjectRef::releaseCppValue() {
  object.reset();
}

}  // namespace vesk::krel
