#pragma once

#include <condition_variable>
#include <cstddef>
#include <future>
#include <latch>
#include <memory>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "support/diagnostics/ZavAssert.h"
#include "support/tasks/TaskQueue.h"

namespace vesk::threading::testing {

// Opened once; every waiter goes on from then.
class Gate {
 public:
  void open() { promise_.set_value(); }
  void wait() const { future_.wait(); }

 private:
  std::promise<void> promise_;
  std::shared_future<void> future_ = promise_.get_future().share();
};

// Runs `body` on the queue's thread and waits until it has run.
template <typename F>
void runOn(TaskQueue& queue, F body) {
  std::promise<void> done;
  queue.async([&] {
    body();
    done.set_value();
  });
  done.get_future().wait();
}

// Holds the queue's thread in a task until `gate` opens; returns once it is held, so
// whatever is enqueued next lands in one later pass.
inline void holdQueue(TaskQueue& queue, const Gate& gate) {
  std::latch held(1);
  queue.async([&held, &gate] {
    held.count_down();
    gate.wait();
  });
  held.wait();
}

// Sets a promise when destroyed: shows that something holding it was let go.
class DestructionSignal {
 public:
  explicit DestructionSignal(std::promise<void>* destroyed) : destroyed_(destroyed) {}
  DestructionSignal(const DestructionSignal&) = delete;
  DestructionSignal& operator=(const DestructionSignal&) = delete;
  ~DestructionSignal() { destroyed_->set_value(); }

 private:
  std::promise<void>* destroyed_;
};

// The error reporter's messages, from any thread, for the scope of one test.
class ReportRecorder : public utils::ZavAssertDelegate {
 public:
  void assertMessage(const std::string& message) override { showErrorMessage(message); }
  void showErrorMessage(const std::string& message) override {
    std::lock_guard lock(mutex_);
    messages_.push_back(message);
    changed_.notify_all();
  }

  // Blocks until at least `count` messages have come.
  std::vector<std::string> waitFor(std::size_t count) {
    std::unique_lock lock(mutex_);
    changed_.wait(lock, [&] { return messages_.size() >= count; });
    return messages_;
  }
  std::vector<std::string> messages() {
    std::lock_guard lock(mutex_);
    return messages_;
  }

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  std::vector<std::string> messages_;
};

class RecordingReports {
 public:
  RecordingReports() : scope_(recorder_) {}
  ReportRecorder& operator*() { return *recorder_; }
  ReportRecorder* operator->() { return recorder_.get(); }

 private:
  std::shared_ptr<ReportRecorder> recorder_ = std::make_shared<ReportRecorder>();
  utils::ZavMessageScope scope_;
};

}  // namespace vesk::threading::testing
