#pragma once

#include <condition_variable>
#include <functional>
#include <mutex>
#include <thread>
#include <utility>

namespace vesk::utils::testing {

// Runs its setup on a thread of its own, then parks that thread until destroyed, so that it
// stays registered with the tracer. The constructor returns once the setup has run.
class ParkedThread {
 public:
  explicit ParkedThread(std::function<void()> setup) {
    thread_ = std::thread([this, setup = std::move(setup)] {
      setup();
      std::unique_lock<std::mutex> lock(mutex_);
      id_ = std::this_thread::get_id();
      ready_ = true;
      cv_.notify_all();
      cv_.wait(lock, [this] { return released_; });
    });
    std::unique_lock<std::mutex> lock(mutex_);
    cv_.wait(lock, [this] { return ready_; });
  }
  ~ParkedThread() {
    {
      std::lock_guard<std::mutex> lock(mutex_);
      released_ = true;
    }
    cv_.notify_all();
    thread_.join();
  }

  ParkedThread(const ParkedThread&) = delete;
  ParkedThread& operator=(const ParkedThread&) = delete;

  std::thread::id id() const { return id_; }

 private:
  std::mutex mutex_;
  std::condition_variable cv_;
  bool ready_ = false;
  bool released_ = false;
  std::thread::id id_;
  std::thread thread_;
};

}  // namespace vesk::utils::testing
