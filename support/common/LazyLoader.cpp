#include "support/common/LazyLoader.h"

#include "platform/ObjectRuntime.h"

namespace vesk::utils {

// This file's static initialisation (making the shared condition variable and
// registering its destruction at unload) runs inside an autorelease pool:
// the pool is pushed before the definitions below and popped after them.
namespace {
void* const gStaticInitPool = ostra::platform::objc_autoreleasePoolPush();
}  // namespace

constinit std::mutex LazyLoader::s_mutex_;
std::condition_variable LazyLoader::s_cv_;

namespace {
[[maybe_unused]] const bool gStaticInitPoolPopped =
    (ostra::platform::objc_autoreleasePoolPop(gStaticInitPool), true);
}  // namespace

bool LazyLoader::loadIfNeeded() {
  if (loaded_.load(std::memory_order_acquire)) {
    return result_;
  }
  bool expected = false;
  if (!loading_.compare_exchange_strong(expected, true, std::memory_order_acq_rel)) {
    std::unique_lock<std::mutex> lock(s_mutex_);
    s_cv_.wait(lock, [this] { return loaded_.load(std::memory_order_acquire); });
    return result_;
  }
  bool result = false;
  try {
    result = load();
  } catch (...) {
    finish(false);
    throw;
  }
  finish(result);
  return result;
}

void LazyLoader::finish(bool result) {
  result_ = result;
  {
    std::lock_guard<std::mutex> lock(s_mutex_);
    loaded_.store(true, std::memory_order_release);
  }
  s_cv_.notify_all();
}

}  // namespace vesk::utils
