/*
 * Blocks a thread on a promise that the fence's status change fulfils, and refuses tasks by
 * returning false.
 */
#include "support/tasks/PromiseHostQueue.h"

namespace vesk::threading {

bool PromiseHostQueue::wait(Fence* /*fence*/) {
  return promise.get_future().get();
}

void PromiseHostQueue::exit(Fence* /*fence*/) {}

bool PromiseHostQueue::exitSync() {
  return false;
}

bool PromiseHostQueue::enqueue(std::unique_ptr<BaseTask>&& /*task*/) {
  return false;
}

bool PromiseHostQueue::enqueueLater(long long /*delayNs*/, std::unique_ptr<BaseTask>&& /*task*/) {
  return false;
}

void PromiseHostQueue::fenceStatusDidChange(Fence* fence, FenceStatus status) {
  // Stored before the promise is fulfilled, so the released waiter finds the final status. A
  // second change throws from set_value.
  fence->status = status;
  promise.set_value(true);
}

std::shared_ptr<TaskQueue> getHostQueue() {
  if (auto queue = TaskQueue::current()) {
    return queue;
  }
  return std::make_shared<PromiseHostQueue>();
}

}  // namespace vesk::threading
