#pragma once

#include <cstdint>
#include <functional>
#include <list>
#include <memory>
#include <mutex>

#include "support/common/TypeId.h"

namespace vesk::utils {

// The error side of a deferred; concrete kinds are told apart by type().
class DeferredError : public std::enable_shared_from_this<DeferredError> {
 public:
  virtual ~DeferredError() = default;
  virtual TypeId type() const = 0;
};

class InvalidDeferredValue : public DeferredError {
 public:
  TypeId type() const override;
};

// A completion without a value, settled once (resolved or rejected) by one
// side while any thread hangs callbacks on it, before or after. Callbacks run
// on the thread that settles or registers, never under the lock, so they may
// call back into any deferred. Hold it in a std::shared_ptr to let it follow
// another deferred.
class VoidDeferred : public std::enable_shared_from_this<VoidDeferred> {
 public:
  using ThenCallback = std::function<void()>;
  using CatchCallback = std::function<void(const std::shared_ptr<DeferredError>&)>;

  VoidDeferred() = default;
  VoidDeferred(const VoidDeferred&) = delete;
  VoidDeferred& operator=(const VoidDeferred&) = delete;

  void resolve();
  void reject(const std::shared_ptr<DeferredError>& error);
  void reject();

  // Runs at once when resolved, waits when pending, is dropped when rejected.
  void then(ThenCallback&& callback);
  // Runs at once when rejected, waits when pending, is dropped when resolved.
  void catchRejection(CatchCallback&& callback);

  // Settles this deferred the way `other` settles. While `other` is pending it
  // keeps this deferred alive; this must then be owned by a std::shared_ptr
  // (std::bad_weak_ptr otherwise). Throws std::invalid_argument for null.
  void resolveWithPromise(const std::shared_ptr<VoidDeferred>& other);

 private:
  enum State : int32_t { kPending = 0, kResolved = 1, kRejected = 2 };

  std::recursive_mutex lock_;
  std::list<ThenCallback> thenCallbacks_;
  std::list<CatchCallback> catchCallbacks_;
  std::shared_ptr<DeferredError> error_;
  int32_t state_ = kPending;
};

}  // namespace vesk::utils
