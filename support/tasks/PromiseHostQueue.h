#pragma once

#include <future>
#include <memory>

#include "support/tasks/TaskQueue.h"

namespace vesk::threading {

// Lets a thread without a queue block on one fence: it runs no tasks, serves a single
// wait and a single status change.
class PromiseHostQueue : public TaskQueue {
 public:
  bool wait(Fence* fence) override;
  void exit(Fence* fence) override;
  // Nothing to stop and nothing that would ever resolve an exit fence: answers false
  // at once instead of blocking for good.
  bool exitSync() override;
  bool enqueue(std::unique_ptr<BaseTask>&& task) override;
  bool enqueueLater(long long delayNs, std::unique_ptr<BaseTask>&& task) override;
  void fenceStatusDidChange(Fence* fence, FenceStatus status) override;

 private:
  std::promise<bool> promise;
};

// The calling thread's current queue, or a new PromiseHostQueue (not made current).
std::shared_ptr<TaskQueue> getHostQueue();

}  // namespace vesk::threading
