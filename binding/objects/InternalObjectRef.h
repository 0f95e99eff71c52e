#pragma once

#include <memory>

#include "napi/NapiTypes.h"

namespace vesk::krel {

class CommonPrototypeRef;
class Context;

// A wrapped native object and the class it was wrapped as. Holding the object
// keeps it alive.
class CommonObjectRef {
 public:
  CommonObjectRef(CommonPrototypeRef* prototype, std::shared_ptr<void> object);
  CommonObjectRef(const CommonObjectRef&) = delete;
  CommonObjectRef& operator=(const CommonObjectRef&) = delete;

  // The Context of its class; null once the class is gone.
  Context* context() const;
  // Lets go of the native object.
  void releaseCppValue();

  // Not owned; cleared when the class goes.
  CommonPrototypeRef* prototype;
  std::shared_ptr<void> object;
};

// The record of one JavaScript wrapper: its object's private native pointer.
// Made by Context::allocateSharedPtr, listed in the Context's wrappedObjects
// and deleted by the finaliser of its weak reference to the wrapper (or by
// Context::destroy, which deletes that reference).
class InternalObjectRef : public CommonObjectRef {
 public:
  InternalObjectRef(CommonPrototypeRef* prototype, std::shared_ptr<void> object);
  ~InternalObjectRef();

  // The wrapper; null once it is collected.
  napi_value getLocal() const;
  // Detaches the record from its wrapper (which may outlive it) and deletes
  // the reference to it, so no finaliser comes any more.
  void releaseJsValue();

  // The finaliser of jsRef: the wrapper is gone, and so goes the record.
  static void finalize(napi_env env, InternalObjectRef* record);

  // Weak (count 0), with the finaliser.
  napi_ref jsRef = nullptr;
};

}  // namespace vesk::krel
