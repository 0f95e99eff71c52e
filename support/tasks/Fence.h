#pragma once

#include <atomic>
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
// status is written only by that queue's fenceStatusDidChange, which may run on the
// changing thread, so it is atomic and the waiter reads it at any time. A fence must
// outlive every wait and exit that names it, and may go as soon as its status has
// changed: a queue keeps no pointer to it past fenceStatusDidChange.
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
  std::atomic<FenceStatus> status{FenceStatus::pending};
};

}  // namespace vesk::threading
