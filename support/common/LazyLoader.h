#pragma once

#include <atomic>
#include <condition_variable>
#include <mutex>

namespace vesk::utils {

// Runs load() once, on the first caller of loadIfNeeded; concurrent callers
// wait for it and every caller gets its result.
class LazyLoader {
 public:
  LazyLoader() = default;
  LazyLoader(const LazyLoader&) = delete;
  LazyLoader& operator=(const LazyLoader&) = delete;
  virtual ~LazyLoader() = default;

  // If load() throws, the exception reaches the caller that ran it and the
  // loader counts as loaded with the result false, so no caller waits forever.
  bool loadIfNeeded();

 protected:
  virtual bool load() = 0;

 private:
  void finish(bool result);

  std::atomic<bool> loaded_{false};
  std::atomic<bool> loading_{false};
  bool result_ = false;

  // Shared by all loaders.
  static std::mutex s_mutex_;
  static std::condition_variable s_cv_;
};

}  // namespace vesk::utils
