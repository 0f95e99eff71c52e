#include "platform/ObjectRuntime.h"

#include <cstdint>
#include <utility>
#include <vector>

namespace ostra::platform {

namespace {

// Each thread's state takes a serial once; its tokens carry it in the high
// half, so a token popped on the wrong thread is not mistaken for one of that
// thread's pools, and a push costs no process-wide counter.
std::atomic<uint32_t> gNextThreadSerial{1};
static_assert(sizeof(uintptr_t) == sizeof(uint64_t));

class ThreadPools {
 public:
  ThreadPools()
      : tokenBase_(uint64_t{gNextThreadSerial.fetch_add(1, std::memory_order_relaxed)} << 32) {}

  void add(objc_object* object) { pending_.push_back(object); }

  void* push() {
    // The low half wraps after 2^32 pushes; pops look from the innermost pool out,
    // so only a pool left open that long could share a token with a new one.
    const uintptr_t token = tokenBase_ | ++pushes_;
    pools_.push_back(Pool{token, pending_.size()});
    return reinterpret_cast<void*>(token);
  }

  void pop(void* token) {
    const uintptr_t wanted = reinterpret_cast<uintptr_t>(token);
    for (size_t i = pools_.size(); i > 0; --i) {
      if (pools_[i - 1].token != wanted) {
        continue;
      }
      const size_t mark = pools_[i - 1].mark;
      pools_.resize(i - 1);
      drainTo(mark);
      return;
    }
  }

  // Releases newest first. A release may autorelease further objects; they
  // land above the mark and are released by this same loop.
  void drainTo(size_t mark) {
    while (pending_.size() > mark) {
      objc_object* object = pending_.back();
      pending_.pop_back();
      objc_release(object);
    }
  }

  bool idle() const { return pools_.empty() && pending_.empty(); }

 private:
  struct Pool {
    uintptr_t token;
    size_t mark;
  };

  uint64_t tokenBase_;
  uint32_t pushes_ = 0;
  std::vector<Pool> pools_;
  std::vector<objc_object*> pending_;
};

// The pool state is reached through a plain pointer, not a thread_local
// object, so that code running after this thread's teardown (destructors of
// other thread_local or static objects that log, say) still finds working
// pools instead of a destroyed object.
constinit thread_local ThreadPools* tPools = nullptr;
constinit thread_local bool tTornDown = false;

void tearDownThreadPools();

// Whatever is still pending when the thread ends is released then, as if the
// thread had run inside one outer pool.
class ThreadPoolsCleanup {
 public:
  ThreadPoolsCleanup() = default;
  ThreadPoolsCleanup(const ThreadPoolsCleanup&) = delete;
  ThreadPoolsCleanup& operator=(const ThreadPoolsCleanup&) = delete;
  ~ThreadPoolsCleanup() { tearDownThreadPools(); }
};

void tearDownThreadPools() {
  tTornDown = true;
  if (tPools == nullptr) {
    return;
  }
  tPools->drainTo(0);
  delete std::exchange(tPools, nullptr);
}

ThreadPools& threadPools() {
  if (tPools == nullptr) {
    tPools = new ThreadPools();
    if (!tTornDown) {
      thread_local ThreadPoolsCleanup cleanup;
    }
  }
  return *tPools;
}

// After teardown no thread-exit drain is left, so the state goes as soon as
// the last pool is popped.
void releaseIfTornDown() {
  if (tTornDown && tPools != nullptr && tPools->idle()) {
    delete std::exchange(tPools, nullptr);
  }
}

}  // namespace

objc_object* objc_retain(objc_object* object) {
  if (object != nullptr) {
    object->refCount_.fetch_add(1, std::memory_order_relaxed);
  }
  return object;
}

void objc_release(objc_object* object) {
  if (object == nullptr) {
    return;
  }
  if (object->refCount_.fetch_sub(1, std::memory_order_acq_rel) == 1) {
    delete object;
  }
}

objc_object* objc_autorelease(objc_object* object) {
  if (object != nullptr) {
    threadPools().add(object);
  }
  return object;
}

void* objc_autoreleasePoolPush() {
  return threadPools().push();
}

void objc_autoreleasePoolPop(void* token) {
  if (tPools == nullptr) {
    return;
  }
  tPools->pop(token);
  releaseIfTornDown();
}

}  // namespace ostra::platform
