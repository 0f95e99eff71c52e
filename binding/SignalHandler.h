#pragma once

#include <memory>

#include "binding/BaseProtectedValue.h"
#include "binding/WeakProtectedValue.h"

namespace vesk::krel {

class Context;

// One listener of a SignalDispatcher. Live while `context` locks; the
// dispatcher's handlersMutex guards `context`, the values belong to the JS
// thread of that Context.
struct SignalHandler {
  std::weak_ptr<Context> context;
  // Weak: the dispatcher's own wrapper, which keeps the dispatcher alive.
  WeakProtectedValue thisValue;
  BaseProtectedValue callback;
};

}  // namespace vesk::krel
