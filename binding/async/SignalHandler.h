#pragma once

#include <memory>

#include "binding/objects/BaseProtectedValue.h"
#include "binding/objects/WeakProtectedValue.h"

namespace vesk::krel {

class Context;

// One listener of a SignalDispatcher. Live while `context` locks; the
// dispatcher's handlersMutex guards `context`, the values belong to the JS
// thread of that Context.
//
// The callback is held until the listener is removed, so a dispatcher that
// native code keeps delivers whether or not JavaScript keeps its wrapper. The
// wrapper is held weakly: it owns the dispatcher, and a strong hold would
// keep every dispatcher that only its wrapper owns alive.
struct SignalHandler {
  std::weak_ptr<Context> context;
  WeakProtectedValue thisValue;
  BaseProtectedValue callback;
};

}  // namespace vesk::krel
