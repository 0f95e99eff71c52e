#include "platform/DispatchQueue.h"

#include <algorithm>
#include <limits>
#include <utility>

namespace ostra::platform {

namespace {

using Clock = std::chrono::steady_clock;

dispatch_time_t monotonicNow() {
  const auto ns =
      std::chrono::duration_cast<std::chrono::nanoseconds>(Clock::now().time_since_epoch());
  return static_cast<dispatch_time_t>(std::max<std::int64_t>(ns.count(), 1));
}

Clock::time_point toTimePoint(dispatch_time_t when) {
  const auto capped = std::min<dispatch_time_t>(when, std::numeric_limits<std::int64_t>::max());
  return Clock::time_point(std::chrono::nanoseconds(static_cast<std::int64_t>(capped)));
}

}  // namespace

DispatchQueue::DispatchQueue(unsigned threadCount) {
  const unsigned count = std::max(threadCount, 1U);
  workers_.reserve(count);
  for (unsigned i = 0; i < count; ++i) {
    workers_.emplace_back([this] { runWorker(); });
  }
}

DispatchQueue::~DispatchQueue() {
  shutdown();
  join();
}

void DispatchQueue::async(dispatch_block_t block) {
  std::unique_lock lock(mutex_);
  if (shuttingDown_) {
    lock.unlock();
    return;  // `block` is destroyed here, outside the lock
  }
  ready_.push_back(std::move(block));
  condition_.notify_one();
}

void DispatchQueue::after(dispatch_time_t when, dispatch_block_t block) {
  std::unique_lock lock(mutex_);
  if (shuttingDown_) {
    lock.unlock();
    return;
  }
  delayed_.push(Delayed{when, nextOrder_++, std::move(block)});
  // Every sleeping worker may be timing an earlier deadline; the one that wakes for
  // this block is whichever recomputes first.
  condition_.notify_all();
}

void DispatchQueue::shutdown() {
  std::deque<dispatch_block_t> ready;
  decltype(delayed_) delayed;
  {
    std::lock_guard lock(mutex_);
    shuttingDown_ = true;
    ready.swap(ready_);
    delayed.swap(delayed_);
    condition_.notify_all();
  }
  // Destroyed unrun, outside the lock: a block's captures may submit again.
}

void DispatchQueue::join() {
  for (std::thread& worker : workers_) {
    if (!worker.joinable()) {
      continue;
    }
    if (worker.get_id() == std::this_thread::get_id()) {
      // The process is exiting from inside one of our blocks: this thread never returns
      // to the worker loop.
      worker.detach();
    } else {
      worker.join();
    }
  }
}

void DispatchQueue::promoteDueLocked(dispatch_time_t now) {
  while (!delayed_.empty() && delayed_.top().when <= now) {
    ready_.push_back(std::move(delayed_.top().block));
    delayed_.pop();
  }
}

void DispatchQueue::runWorker() {
  std::unique_lock lock(mutex_);
  while (!shuttingDown_) {
    if (!delayed_.empty()) {
      promoteDueLocked(monotonicNow());
    }
    if (!ready_.empty()) {
      dispatch_block_t block = std::move(ready_.front());
      ready_.pop_front();
      if (!delayed_.empty()) {
        // This worker may have been the one timing the earliest deadline: hand that
        // over to a sleeping one while this block runs.
        condition_.notify_one();
      }
      lock.unlock();
      block();
      block = {};
      lock.lock();
      continue;
    }
    if (delayed_.empty() || delayed_.top().when == DISPATCH_TIME_FOREVER) {
      condition_.wait(lock);
    } else {
      condition_.wait_until(lock, toTimePoint(delayed_.top().when));
    }
  }
}

namespace {

// The global queue is never destroyed, so that a block submitted by a destructor that
// runs after the workers have been joined still finds it (and is destroyed unrun).
union GlobalQueueStorage {
  explicit GlobalQueueStorage(unsigned threadCount) : queue(threadCount) {}
  ~GlobalQueueStorage() {}
  DispatchQueue queue;
};

// Made after the queue, so destroyed before it at exit: stops and joins the workers.
struct GlobalQueueJoiner {
  ~GlobalQueueJoiner() {
    queue->shutdown();
    queue->join();
  }
  DispatchQueue* queue;
};

}  // namespace

dispatch_queue_t dispatch_get_global_queue(long /*priority*/, unsigned long /*flags*/) {
  static GlobalQueueStorage storage(std::thread::hardware_concurrency());
  static GlobalQueueJoiner joiner{&storage.queue};
  return &storage.queue;
}

void dispatch_async(dispatch_queue_t queue, dispatch_block_t block) {
  queue->async(std::move(block));
}

dispatch_time_t dispatch_time(dispatch_time_t when, std::int64_t deltaNs) {
  if (when == DISPATCH_TIME_FOREVER) {
    return DISPATCH_TIME_FOREVER;
  }
  const dispatch_time_t base = when == DISPATCH_TIME_NOW ? monotonicNow() : when;
  if (deltaNs >= 0) {
    const auto delta = static_cast<dispatch_time_t>(deltaNs);
    return delta >= DISPATCH_TIME_FOREVER - base ? DISPATCH_TIME_FOREVER : base + delta;
  }
  const dispatch_time_t back = static_cast<dispatch_time_t>(-(deltaNs + 1)) + 1;
  return back >= base ? 1 : base - back;
}

void dispatch_after(dispatch_time_t when, dispatch_queue_t queue, dispatch_block_t block) {
  queue->after(when, std::move(block));
}

}  // namespace ostra::platform
