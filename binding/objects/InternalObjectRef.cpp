#include "binding/objects/InternalObjectRef.h"

#include <utility>

#include "binding/context/Context.h"
#include "binding/context/NAPIScopes.h"
#include "binding/context/NapiStatus.h"
#include "binding/objects/PrototypeRef.h"
#include "napi/NapiFunctions.h"

namespace vesk::krel {

CommonObjectRef::CommonObjectRef(CommonPrototypeRef* owner, std::shared_ptr<void> value)
    : prototype(owner), object(std::move(value)) {}

Context* CommonObjectRef::context() const {
  return prototype == nullptr ? nullptr : prototype->context;
}

void CommonObjectRef::releaseCppValue() {
  object.reset();
}

InternalObjectRef::InternalObjectRef(CommonPrototypeRef* owner, std::shared_ptr<void> value)
    : CommonObjectRef(owner, std::move(value)) {
  prototype->records.insert(this);
}

InternalObjectRef::~InternalObjectRef() {
  if (prototype != nullptr) {
    prototype->records.erase(this);
  }
}

napi_value InternalObjectRef::getLocal() const {
  Context* owner = context();
  if (owner == nullptr || jsRef == nullptr) {
    return nullptr;
  }
  napi_value value = nullptr;
  checkNAPIStatus(*owner, napi_get_reference_value(owner->env, jsRef, &value));
  return value;
}

void InternalObjectRef::releaseJsValue() {
  Context* owner = context();
  if (owner == nullptr || jsRef == nullptr) {
    return;
  }
  NAPIHandleScope scope(owner);
  // A wrapper that lives on must not point at a record about to be freed.
  // Object-private calls are unchecked: they leave no exception to report.
  napi_value wrapper = getLocal();
  if (!owner->isEmpty(wrapper)) {
    unchecked(napi_set_object_private(wrapper, nullptr));
  }
  if (checkNAPIStatus(*owner, napi_delete_reference(owner->env, jsRef))) {
    jsRef = nullptr;
  }
}

void InternalObjectRef::finalize(napi_env env, InternalObjectRef* record) {
  if (record == nullptr) {
    return;
  }
  if (Context* owner = record->context()) {
    {
      NAPIHandleScope scope(owner);
      if (record->jsRef != nullptr) {
        checkNAPIStatus(*owner, napi_delete_reference(owner->env, record->jsRef));
      }
    }
    // A newer record of the same native object keeps its entry.
    auto entry = owner->wrappedObjects.find(record->object.get());
    if (entry != owner->wrappedObjects.end() && entry->second == record) {
      owner->wrappedObjects.erase(entry);
    }
  } else {
    // The class went first (its Context was destroyed); the engine still
    // holds the reference until it is deleted. No Context to report to.
    if (record->jsRef != nullptr) {
      unchecked(napi_delete_reference(env, record->jsRef));
    }
  }
  delete record;
}

}  // namespace vesk::krel
