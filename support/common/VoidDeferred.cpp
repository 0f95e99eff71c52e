/*
 * Settles a deferred by setting its state and emptying both callback lists under the lock, then
 * running the matching callbacks after unlocking. A callback registered later finds the settled
 * state and is run or dropped on the spot. Following another deferred hangs one callback of each
 * kind on it to forward its outcome.
 */
#include "support/common/VoidDeferred.h"

#include <stdexcept>
#include <utility>

namespace vesk::utils {

TypeId InvalidDeferredValue::type() const {
  return getTypeId<InvalidDeferredValue>();
}

void VoidDeferred::resolve() {
  std::list<ThenCallback> callbacks;
  std::list<CatchCallback> dropped;
  {
    std::lock_guard<std::recursive_mutex> lock(lock_);
    // State and lists change under one lock, so a concurrent then() either gets into the swapped
    // list or sees kResolved and runs its callback itself.
    state_ = kResolved;
    dropped.swap(catchCallbacks_);
    callbacks.swap(thenCallbacks_);
  }
  // The dropped callbacks die here, outside the lock, before any callback
  // runs; what they hold may call into this deferred when it goes.
  dropped.clear();
  // A throwing callback ends the loop; the remaining ones are destroyed.
  for (ThenCallback& callback : callbacks) {
    callback();
  }
}

void VoidDeferred::reject(const std::shared_ptr<DeferredError>& error) {
  std::list<CatchCallback> callbacks;
  std::list<ThenCallback> dropped;
  std::shared_ptr<DeferredError> stored;
  {
    std::lock_guard<std::recursive_mutex> lock(lock_);
    state_ = kRejected;
    error_ = error;
    // The callbacks get this local copy, since error_ may only be read under the lock.
    stored = error_;
    dropped.swap(thenCallbacks_);
    callbacks.swap(catchCallbacks_);
  }
  dropped.clear();
  for (CatchCallback& callback : callbacks) {
    callback(stored);
  }
}

void VoidDeferred::reject() {
  // Catch callbacks then receive a null error and must allow for it.
  reject(nullptr);
}

void VoidDeferred::then(ThenCallback&& callback) {
  std::unique_lock<std::recursive_mutex> lock(lock_);
  if (state_ == kRejected) {
    return;
  }
  if (state_ == kResolved) {
    lock.unlock();
    callback();
    return;
  }
  thenCallbacks_.push_back(std::move(callback));
}

void VoidDeferred::catchRejection(CatchCallback&& callback) {
  std::unique_lock<std::recursive_mutex> lock(lock_);
  if (state_ == kResolved) {
    return;
  }
  if (state_ == kRejected) {
    std::shared_ptr<DeferredError> error = error_;
    lock.unlock();
    callback(error);
    return;
  }
  catchCallbacks_.push_back(std::move(callback));
}

void VoidDeferred::resolveWithPromise(const std::shared_ptr<VoidDeferred>& other) {
  if (!other) {
    throw std::invalid_argument("VoidDeferred::resolveWithPromise: no deferred to follow");
  }
  std::unique_lock<std::recursive_mutex> lock(other->lock_);
  if (other->state_ == kRejected) {
    std::shared_ptr<DeferredError> error = other->error_;
    lock.unlock();
    reject(error);
    return;
  }
  if (other->state_ == kResolved) {
    lock.unlock();
    resolve();
    return;
  }
  // Throws std::bad_weak_ptr (releasing the lock) when nothing owns this one.
  std::shared_ptr<VoidDeferred> self = shared_from_this();
  // Both are added under one hold of other's lock, so it cannot settle between them.
  other->thenCallbacks_.push_back([self] { self->resolve(); });
  other->catchCallbacks_.push_back(
      [self](const std::shared_ptr<DeferredError>& error) { self->reject(error); });
}

}  // namespace vesk::utils
