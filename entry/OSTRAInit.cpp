#include "entry/OSTRAInit.h"

#include <memory>

namespace vesk::krel {
class Context;
class ContextDelegateImpl;
}  // namespace vesk::krel

namespace {

// Touched only by PreInit, Init, static initialisation and unload, all on the
// host's main thread. Destroyed at unload in reverse order: the delegate first
// (Contexts hold it weakly), then the Context, without Context::destroy.
std::shared_ptr<vesk::krel::Context> gKrelContext;
std::shared_ptr<vesk::krel::ContextDelegateImpl> gTaskQueue;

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
