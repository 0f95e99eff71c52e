#include "entry/OSTRAInit.h"

#include <memory>

#include "platform/ObjectRuntime.h"

namespace vesk::krel {
class Context;
class ContextDelegateImpl;
}  // namespace vesk::krel

namespace {

// This file's static initialisation runs inside an autorelease pool: the pool
// is pushed before the two shared pointers register their release at unload
// and popped after, in declaration order.
void* const gStaticInitPool = ostra::platform::objc_autoreleasePoolPush();

// Touched only by PreInit, Init, static initialisation and unload, all on the
// host's main thread. Released at unload in reverse order of registration: the
// delegate first (Contexts hold it weakly), then the Context, without
// Context::destroy.
std::shared_ptr<vesk::krel::Context> gKrelContext;
std::shared_ptr<vesk::krel::ContextDelegateImpl> gTaskQueue;

[[maybe_unused]] const bool gStaticInitDone =
    (ostra::platform::objc_autoreleasePoolPop(gStaticInitPool), true);

PostMainThreadCallback gPostMainThread = nullptr;
PostMainThreadAfterCallback gPostMainThreadAfter = nullptr;

}  // namespace

extern "C" bool PreInit(napi_table* table, callback_table* callbacks) {
  if (table == nullptr || callbacks == nullptr || callbacks->count < 2) {
    return false;
  }
  gPostMainThread = reinterpret_cast<PostMainThreadCallback>(callbacks->items[0]);
  gPostMainThreadAfter = reinterpret_cast<PostMainThreadAfterCallback>(callbacks->items[1]);
  return InitNapiPointers(table);
}
