#pragma once

#include <atomic>
#include <cstdint>

namespace ostra::platform {

// Base of every reference-counted platform object. An object starts with one
// reference, owned by its maker; the last release destroys it.
class objc_object {
 public:
  objc_object() = default;
  objc_object(const objc_object&) = delete;
  objc_object& operator=(const objc_object&) = delete;

  uint32_t retainCount() const { return refCount_.load(std::memory_order_relaxed); }

 protected:
  virtual ~objc_object() = default;

 private:
  friend objc_object* objc_retain(objc_object* object);
  friend void objc_release(objc_object* object);

  std::atomic<uint32_t> refCount_{1};
};

using id = objc_object*;

// All of these accept nil and then do nothing.
objc_object* objc_retain(objc_object* object);
void objc_release(objc_object* object);
// Hands one reference to the calling thread's innermost autorelease pool,
// which releases it when it is popped. Without a pool the reference is
// released when the thread ends (and kept for good when the thread's end has
// already passed, as in destructors run at exit).
objc_object* objc_autorelease(objc_object* object);

// Core Foundation spelling of objc_release, for objects made by *Create calls.
inline void CFRelease(objc_object* object) {
  objc_release(object);
}

// Autorelease pools are per thread and nest. Popping a pool also pops the
// pools pushed inside it; objects autoreleased while a pool drains are
// released by that same drain. A token that is not one of this thread's open
// pools is ignored.
void* objc_autoreleasePoolPush();
void objc_autoreleasePoolPop(void* token);

// Keeps an autorelease pool open for one scope.
class AutoreleasePool {
 public:
  AutoreleasePool() : token_(objc_autoreleasePoolPush()) {}
  AutoreleasePool(const AutoreleasePool&) = delete;
  AutoreleasePool& operator=(const AutoreleasePool&) = delete;
  ~AutoreleasePool() { objc_autoreleasePoolPop(token_); }

 private:
  void* token_;
};

}  // namespace ostra::platform
