#include "binding/objects/BaseContextScopeRef.h"

#include <mutex>
#include <utility>

#include "binding/context/Context.h"
#include "binding/context/NapiStatus.h"
#include "napi/NapiFunctions.h"

namespace vesk::krel {

BaseContextScopeRef::BaseContextScopeRef(const std::shared_ptr<Context>& context)
    : weakContext_(context) {
  if (context->orphanedScopeRefs.load(std::memory_order_relaxed) != nullptr) {
    releaseOrphansOnJsThread(*context);
  }
  if (!context->acceptsScopeRefs()) {
    // The Context's destroy is done with its handles: there is nothing to
    // release later and no list that will be swept again.
    contextDestroyed.store(true);
    return;
  }
  next = context->scopeRefs;
  if (next != nullptr) {
    next->prev = this;
  }
  context->scopeRefs = this;
}

BaseContextScopeRef::~BaseContextScopeRef() = default;

std::shared_ptr<Context> BaseContextScopeRef::context() const {
  return weakContext_.lock();
}

void BaseContextScopeRef::unlinkFrom(Context* context) {
  if (prev != nullptr) {
    prev->next = next;
  } else if (context->scopeRefs == this) {
    context->scopeRefs = next;
  }
  if (next != nullptr) {
    next->prev = prev;
  }
  next = nullptr;
  prev = nullptr;
}

void BaseContextScopeRef::removeFromPoolOnJsThread(const std::shared_ptr<Context>& context) {
  unlinkFrom(context.get());
}

void BaseContextScopeRef::willDestroyContextOnJsThread(Context* context) {
  clearValueOnJsThread(context);
  prev = nullptr;
  next = nullptr;
  contextDestroyed.store(true);
}

void BaseContextScopeRef::destroy() {
  // Every path ends in the destructor run in place; the Ref that called us
  // frees the memory once no releaser is inside.
  switch (postedRelease_.load()) {
    case PostedRelease::None:
      break;
    case PostedRelease::Posted:
      finishPostedRelease();
      return;
    case PostedRelease::Ran:
    case PostedRelease::Orphaned:
      this->~BaseContextScopeRef();
      return;
  }
  std::shared_ptr<Context> context = weakContext_.lock();
  weakContext_.reset();
  if (context == nullptr || contextDestroyed.load()) {
    this->~BaseContextScopeRef();
    return;
  }
  if (context->isDestroyingOnThisThread()) {
    // Released by something destroy runs (a listener, a registry it clears):
    // destroy holds the mutex on this thread and the handle is still listed.
    unlinkFrom(context.get());
    clearValueAndDestruct(context.get());
    return;
  }

  std::unique_lock<std::mutex> lock(context->destroyMutex());
  if (context->destroyed.load() || contextDestroyed.load()) {
    // The Context's destroy has cleared the value already.
    lock.unlock();
    this->~BaseContextScopeRef();
  } else if (context->isOnJsThread()) {
    // Unlisted under the lock; the engine call comes after it, since its
    // failure pattern runs listeners that may release or destroy on this thread.
    unlinkFrom(context.get());
    lock.unlock();
    clearValueAndDestruct(context.get());
  } else {
    // Lives on in the posted task until it has released the value on the JS
    // thread; dropping the task's Ref, run or not, comes back here.
    weakContext_ = context;
    postedRelease_.store(PostedRelease::Posted);
    strongCount.fetch_add(1, std::memory_order_relaxed);
    context->forceAsync(
        [self = utils::Ref<BaseContextScopeRef>::adopt(this)](const std::shared_ptr<Context>& ctx) {
          self->postedRelease_.store(PostedRelease::Ran);
          if (!self->contextDestroyed.load()) {
            self->removeFromPoolOnJsThread(ctx);
            self->clearValueOnJsThread(ctx.get());
          }
        });
  }
}

// The posted release was dropped unrun: a host that is tearing down refuses
// work, and a Context without a delegate has nowhere to post it. Either drops
// the task inside the post, on the releasing thread, so the count handed out
// here follows the one handed to the task within the same release. The handle
// may still be listed, and only the JS thread changes the list: it waits among
// the Context's orphans, which hold that count, until the JS thread next makes
// a handle or sweeps, or the Context ends.
void BaseContextScopeRef::finishPostedRelease() {
  std::shared_ptr<Context> context = weakContext_.lock();
  weakContext_.reset();
  if (context == nullptr) {
    this->~BaseContextScopeRef();
    return;
  }
  postedRelease_.store(PostedRelease::Orphaned);
  strongCount.fetch_add(1, std::memory_order_relaxed);
  BaseContextScopeRef* head = context->orphanedScopeRefs.load(std::memory_order_relaxed);
  do {
    nextOrphan_ = head;
  } while (!context->orphanedScopeRefs.compare_exchange_weak(head, this, std::memory_order_release,
                                                             std::memory_order_relaxed));
}

BaseContextScopeRef* BaseContextScopeRef::takeOrphans(Context& context) {
  return context.orphanedScopeRefs.exchange(nullptr, std::memory_order_acquire);
}

void BaseContextScopeRef::releaseOrphansOnJsThread(Context& context) {
  BaseContextScopeRef* orphan = takeOrphans(context);
  while (orphan != nullptr) {
    BaseContextScopeRef* next = orphan->nextOrphan_;
    auto release = utils::Ref<BaseContextScopeRef>::adopt(orphan);
    if (!orphan->contextDestroyed.load()) {
      orphan->unlinkFrom(&context);
      orphan->clearValueOnJsThread(&context);
    }
    orphan = next;
  }
}

void BaseContextScopeRef::dropOrphans(Context& context) {
  BaseContextScopeRef* orphan = takeOrphans(context);
  while (orphan != nullptr) {
    BaseContextScopeRef* next = orphan->nextOrphan_;
    utils::Ref<BaseContextScopeRef>::adopt(orphan).reset();
    orphan = next;
  }
}

void BaseContextScopeRef::clearValueAndDestruct(Context* context) {
  clearValueOnJsThread(context);
  this->~BaseContextScopeRef();
}

NAPIContextScopeRef::NAPIContextScopeRef(const std::shared_ptr<Context>& context, napi_value value,
                                         uint32_t initialCount)
    : BaseContextScopeRef(context) {
  if (!contextDestroyed.load()) {
    checkNAPIStatus(*context, napi_create_reference(context->env, value, initialCount, &ref_));
  }
}

NAPIContextScopeRef::~NAPIContextScopeRef() = default;

napi_value NAPIContextScopeRef::get() const {
  std::shared_ptr<Context> owner = context();
  if (owner == nullptr || owner->env == nullptr) {
    return defaultValue();
  }
  napi_value value = nullptr;
  if (!checkNAPIStatus(*owner, napi_get_reference_value(owner->env, ref_, &value))) {
    return nullptr;
  }
  return value;
}

void NAPIContextScopeRef::clearValueOnJsThread(Context* context) {
  // Cleared first: the failure pattern runs listeners that may come back here.
  if (napi_ref ref = std::exchange(ref_, nullptr)) {
    checkNAPIStatus(*context, napi_delete_reference(context->env, ref));
  }
}

}  // namespace vesk::krel
