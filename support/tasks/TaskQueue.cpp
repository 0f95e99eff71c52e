/*
 * Keeps a thread's current queue in a thread-local holder on which queues can nest: attaching
 * saves the queue it replaces, and detaching puts that one back. Detaches therefore belong on the
 * attaching thread, in reverse order. The default exitSync turns the asynchronous exit into a
 * blocking one by waiting on a local fence.
 */
#include "support/tasks/TaskQueue.h"

#include "support/diagnostics/Logger.h"
#include "support/tasks/PromiseHostQueue.h"
#include "support/tasks/RunLoopQueue.h"

namespace vesk::threading {

CurrentTaskQueue& CurrentTaskQueue::ref() {
  thread_local CurrentTaskQueue queue;
  return queue;
}

CurrentTaskQueue::~CurrentTaskQueue() {
  queue.reset();
}

TaskQueue::~TaskQueue() = default;

std::shared_ptr<TaskQueue> TaskQueue::current() {
  return CurrentTaskQueue::ref().queue;
}

std::shared_ptr<TaskQueue> TaskQueue::ensureCurrent() {
  if (auto queue = current()) {
    return queue;
  }
  auto queue = std::make_shared<RunLoopQueue>();
  queue->attach();
  return queue;
}

void TaskQueue::attachToCurrentThread() {
  auto& holder = CurrentTaskQueue::ref();
  // There is one slot: attaching again before a detach would overwrite the saved queue with this
  // one.
  previousQueue = holder.queue;
  holder.queue = shared_from_this();
}

void TaskQueue::detachFromCurrentThread() {
  CurrentTaskQueue::ref().queue = previousQueue;
  previousQueue.reset();
}

bool TaskQueue::exitSync() {
  Fence fence;
  // Stopping the queue we run on: the wait must not depend on its loop.
  if (fence.queue.get() == this) {
    fence.queue = std::make_shared<PromiseHostQueue>();
  }
  exit(&fence);
  log::task_queue::logWithLevel(utils::LogLevel::Info, "Fence::wait", &fence);
  return fence.queue->wait(&fence);
}

}  // namespace vesk::threading
