#include "binding/BaseContextScopeRef.h"

#include <mutex>

#include "binding/Context.h"
#include "binding/NapiStatus.h"
#include "entry/NapiFunctions.h"

namespace vesk::krel {

BaseContextScopeRef::BaseContextScopeRef(const std::shared_ptr<Context>& context)
    : weakContext_(context) {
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
  std::shared_ptr<Context> context = weakContext_.lock();
  if (context == nullptr || contextDestroyed.load()) {
    weakContext_.reset();
    this->~BaseContextScopeRef();
    return;
  }

  std::lock_guard<std::mutex> lock(context->destroyMutex());
  weakContext_.reset();
  if (context->destroyed.load()) {
    // The Context's destroy has cleared the value already.
    this->~BaseContextScopeRef();
  } else if (context->isOnJsThread()) {
    unlinkFrom(context.get());
    clearValueOnJsThread(context.get());
    this->~BaseContextScopeRef();
  } else {
    // Lives on in the posted task until it has released the value on the JS thread;
    // dropping the task's Ref comes back here with an empty weak pointer.
    strongCount.fetch_add(1, std::memory_order_relaxed);
    context->forceAsync(
        [self = utils::Ref<BaseContextScopeRef>::adopt(this)](const std::shared_ptr<Context>& ctx) {
          if (!self->contextDestroyed.load()) {
            self->removeFromPoolOnJsThread(ctx);
            self->clearValueOnJsThread(ctx.get());
          }
        });
  }
}

NAPIContextScopeRef::NAPIContextScopeRef(const std::shared_ptr<Context>& context, napi_value value)
    : BaseContextScopeRef(context) {
  checkNAPIStatus(*context, napi_create_reference(context->env, value, 1, &ref_));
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
  if (ref_ != nullptr) {
    checkNAPIStatus(*context, napi_delete_reference(context->env, ref_));
  }
  ref_ = nullptr;
}

}  // namespace vesk::krel
