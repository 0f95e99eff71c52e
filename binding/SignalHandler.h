#pragma once

#include <memory>

#include "binding/WeakProtectedValue.h"

namespace vesk::krel {

class Context;

// One listener of a SignalDispatcher. Live while `context` locks; the
// dispatcher's handlersMutex guards `context`, the values belong to the JS
// thread of that Context.
//
// Both values are weak: the wrapper keeps the dispatcher alive, and the
// wrapper keeps the callback alive (see SignalDispatcher::on), so a listener
// whose closure refers to its dispatcher makes no cycle the collector cannot
// break.
struct SignalHandler {
  std::weak_ptr<Context> context;
  WeakProtectedValue thisValue;
  WeakProtectedValue callback;
};

}  // namespace vesk::krel
