#pragma once

#include <memory>

#include "entry/NapiTypes.h"

namespace vesk::krel {

class Context;

// The record of one wrapped native object: the native object it keeps alive
// and a weak engine reference to its JavaScript object.
class InternalObjectRef {
 public:
  InternalObjectRef(const std::shared_ptr<Context>& context, std::shared_ptr<void> object);
  InternalObjectRef(const InternalObjectRef&) = delete;
  InternalObjectRef& operator=(const InternalObjectRef&) = delete;

  // Deletes the reference to the JavaScript object (on the JS thread).
  void releaseJsValue();
  // Lets go of the native object.
  void releaseCppValue();

  std::weak_ptr<Context> context;
  std::shared_ptr<void> object;
  napi_ref jsRef = nullptr;
};

}  // namespace vesk::krel
