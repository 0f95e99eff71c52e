#pragma once

#include <cstdint>
#include <memory>

namespace vesk::threading {

class TaskQueue;

enum class FenceStatus : std::int32_t {
  pending = 0,
  resolved = 1,
  cancelled = 2,
};

// A one-shot completion signal bound to the queue of the thread that made it. The
// status is written only by that queue's fenceStatusDidChange, on the waiter's side,
// so the waiter reads it without a lock. Queues keep raw pointers to fences: a fence
// must outlive every wait and exit that names it.
class Fence {
 public:
  Fence();
  ~Fence();
  Fence(const Fence&) = delete;
  Fence& operator=(const Fence&) = delete;

  void resolve();
  void cancel();
  void updateStatus(FenceStatus newStatus);
  // Blocks until the status leaves pending, running the queue's own loop meanwhile;
  // true when it ended resolved.
  bool wait();
  // Stops depending on `oldQueue` (replaced with a promise-backed host queue).
  void updateQueue(TaskQueue* oldQueue);

  std::shared_ptr<TaskQueue> queue;
  FenceStatus status = FenceStatus::pending;
};

}  // namespace vesk::threading
