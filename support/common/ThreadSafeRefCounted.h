#pragma once

#include <atomic>
#include <cstdint>
#include <new>
#include <utility>

namespace vesk::utils {

// Intrusive count for objects that may be released on any thread. The object
// starts with one strong count for its maker. The last strong release calls
// T::destroy(), which runs the destructor (now or later, possibly on another
// thread) but never frees the memory; the memory goes once both counts are 0.
// The guard count keeps one releaser from freeing the memory while another is
// still releasing. Objects must be made with plain new.
template <typename T>
class ThreadSafeRefCounted {
 public:
  ThreadSafeRefCounted() = default;
  ThreadSafeRefCounted(const ThreadSafeRefCounted&) = delete;
  ThreadSafeRefCounted& operator=(const ThreadSafeRefCounted&) = delete;

  std::atomic<uint32_t> strongCount{1};
  std::atomic<uint32_t> guardCount{0};
};

// Holds one strong count of a T derived from ThreadSafeRefCounted.
template <typename T>
class Ref {
  // Marks the guard count once the object is destroyed and its memory waits
  // for the releasers still inside.
  static constexpr uint32_t kFreePending = 0x80000000u;
  // Marks the strong count of an object whose destructor has run for good.
  static constexpr uint32_t kDead = 0x80000000u;

 public:
  Ref() = default;
  Ref(const Ref& other) : object_(other.object_) {
    if (object_ != nullptr) {
      object_->strongCount.fetch_add(1, std::memory_order_relaxed);
    }
  }
  Ref(Ref&& other) noexcept : object_(std::exchange(other.object_, nullptr)) {}
  ~Ref() { reset(); }

  Ref& operator=(const Ref& other) {
    if (this != &other) {
      Ref copy(other);
      reset();
      object_ = std::exchange(copy.object_, nullptr);
    }
    return *this;
  }
  Ref& operator=(Ref&& other) noexcept {
    if (this != &other) {
      reset();
      object_ = std::exchange(other.object_, nullptr);
    }
    return *this;
  }

  // Takes over one strong count the caller already owns: the initial count of
  // a newly made object, or one the caller added itself.
  static Ref adopt(T* object) {
    Ref ref;
    ref.object_ = object;
    return ref;
  }

  // A new strong count on an object that still has one; empty when its last
  // strong release has begun (that releaser alone ends the object).
  static Ref retainIfAlive(T* object) {
    if (object == nullptr) {
      return Ref();
    }
    uint32_t count = object->strongCount.load(std::memory_order_acquire);
    while (count != 0 && (count & kDead) == 0) {
      if (object->strongCount.compare_exchange_weak(count, count + 1, std::memory_order_acq_rel)) {
        return adopt(object);
      }
    }
    return Ref();
  }

  // noexcept: an exception out of destroy() while releasing ends the process.
  void reset() noexcept {
    T* object = std::exchange(object_, nullptr);
    if (object == nullptr) {
      return;
    }
    // Take the counters while the object is certainly alive; after destroy()
    // only its raw memory is touched.
    std::atomic<uint32_t>& strong = object->strongCount;
    std::atomic<uint32_t>& guard = object->guardCount;
    void* memory = static_cast<void*>(object);
    guard.fetch_add(1, std::memory_order_acq_rel);
    if (strong.fetch_sub(1, std::memory_order_acq_rel) == 1) {
      object->destroy();
      // destroy() may hand the object a new count, whose release can come
      // back here (on another thread, or nested inside destroy()) before this
      // releaser looks again. Claiming the zero count in one step makes
      // exactly one releaser the one that ends the object, and that one
      // decides on the guard in one step: free now when no other releaser is
      // inside, else leave the freeing to the last one out. A destroy() that
      // follows a handed-out count must not hand out another.
      uint32_t zero = 0;
      if (strong.compare_exchange_strong(zero, kDead, std::memory_order_acq_rel)) {
        uint32_t inside = guard.load(std::memory_order_acquire);
        for (;;) {
          if (inside == 1) {
            if (guard.compare_exchange_weak(inside, 0, std::memory_order_acq_rel)) {
              ::operator delete(memory);
              return;
            }
          } else if (guard.compare_exchange_weak(inside, (inside - 1) | kFreePending,
                                                 std::memory_order_acq_rel)) {
            return;
          }
        }
      }
    }
    if (guard.fetch_sub(1, std::memory_order_acq_rel) == (kFreePending | 1)) {
      ::operator delete(memory);
    }
  }

  T* get() const { return object_; }
  T* operator->() const { return object_; }
  T& operator*() const { return *object_; }
  explicit operator bool() const { return object_ != nullptr; }

 private:
  T* object_ = nullptr;
};

}  // namespace vesk::utils
