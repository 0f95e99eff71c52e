#include "support/tasks/Fence.h"

#include "support/diagnostics/Logger.h"
#include "support/tasks/PromiseHostQueue.h"
#include "support/tasks/TaskQueue.h"

namespace vesk::threading {

using utils::LogLevel;

Fence::Fence() : queue(getHostQueue()) {
  log::task_queue::logWithLevel(LogLevel::Info, "Fence::Fence", this);
}

Fence::~Fence() {
  log::task_queue::logWithLevel(LogLevel::Info, "Fence::~Fence", this);
}

void Fence::resolve() {
  updateStatus(FenceStatus::resolved);
}

void Fence::cancel() {
  updateStatus(FenceStatus::cancelled);
}

void Fence::updateStatus(FenceStatus newStatus) {
  log::task_queue::logWithLevel(LogLevel::Info, "Fence::updateStatus", this,
                                static_cast<int>(newStatus));
  // The waiter may drop this fence, and with it the last reference to the queue, as
  // soon as the status is stored, before the queue has finished with the change.
  const std::shared_ptr<TaskQueue> target = queue;
  target->fenceStatusDidChange(this, newStatus);
}

bool Fence::wait() {
  log::task_queue::logWithLevel(LogLevel::Info, "Fence::wait", this);
  return queue->wait(this);
}

void Fence::updateQueue(TaskQueue* oldQueue) {
  if (queue.get() == oldQueue) {
    queue = std::make_shared<PromiseHostQueue>();
  }
}

}  // namespace vesk::threading
