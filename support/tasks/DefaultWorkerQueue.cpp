/*
 * Hands tasks to the system's global concurrent queue, at once or after a delay, and keeps no task
 * list of its own. The dispatched block owns its task and runs it through runOnWorker, which
 * reports exceptions. Fence and exit operations return immediately without touching the fence.
 */
#include "support/tasks/DefaultWorkerQueue.h"

#include <utility>

#include "platform/DispatchQueue.h"
#include "platform/ObjectRuntime.h"
#include "support/diagnostics/Logger.h"

namespace vesk::threading {

namespace dispatch = ostra::platform;
using utils::LogLevel;

namespace {

// A function-local static is built on first use, so a queue can be set even during another file's
// static initialisation.
std::shared_ptr<DefaultWorkerQueue>& externalDefaultStorage() {
  static std::shared_ptr<DefaultWorkerQueue> queue;
  return queue;
}

dispatch::dispatch_queue_t globalQueue() {
  return dispatch::dispatch_get_global_queue(dispatch::DISPATCH_QUEUE_PRIORITY_DEFAULT, 0);
}

void runOnWorker(BaseTask& task) {
  // Each task gets its own pool, drained when the task ends rather than whenever the worker thread
  // gets round to it.
  ostra::platform::AutoreleasePool pool;
  task.safeExecute();
}

}  // namespace

std::shared_ptr<DefaultWorkerQueue>& DefaultWorkerQueue::instance() {
  static std::shared_ptr<DefaultWorkerQueue> workerQueue = [] {
    const auto& external = externalDefaultStorage();
    return external ? external : std::make_shared<DefaultWorkerQueue>();
  }();
  return workerQueue;
}

void DefaultWorkerQueue::setExternalDefaultWorkerQueue(
    std::shared_ptr<DefaultWorkerQueue>&& queue) {
  externalDefaultStorage() = std::move(queue);
}

// False means that nothing was waited for; it says nothing about the fence's status.
bool DefaultWorkerQueue::wait(Fence* /*fence*/) {
  return false;
}

void DefaultWorkerQueue::exit(Fence* /*fence*/) {}

bool DefaultWorkerQueue::exitSync() {
  return false;
}

bool DefaultWorkerQueue::enqueue(std::unique_ptr<BaseTask>&& task) {
  log::task_queue::logWithLevel(LogLevel::Info, "BaseTaskPtr::enqueue start", task.get());
  // The log call above reads the pointer first, because this move leaves `task` empty. The result
  // true means handed over, not finished.
  dispatch::dispatch_async(globalQueue(), [task = std::move(task)] {
    log::task_queue::logWithLevel(LogLevel::Info, "RunLoopQueue::enqueue exec", task.get());
    runOnWorker(*task);
  });
  return true;
}

bool DefaultWorkerQueue::enqueueLater(long long delayNs, std::unique_ptr<BaseTask>&& task) {
  log::task_queue::logWithLevel(LogLevel::Info, "BaseTaskPtr::enqueueLater start", task.get(),
                                delayNs);
  // The delay counts in nanoseconds from now, so 1500000000 makes the task due after 1.5 seconds.
  dispatch::dispatch_after(dispatch::dispatch_time(dispatch::DISPATCH_TIME_NOW, delayNs),
                           globalQueue(), [task = std::move(task), delayNs] {
                             log::task_queue::logWithLevel(LogLevel::Info,
                                                           "RunLoopQueue::enqueueLater exec",
                                                           task.get(), delayNs);
                             runOnWorker(*task);
                           });
  return true;
}

void DefaultWorkerQueue::fenceStatusDidChange(Fence* /*fence*/, FenceStatus /*status*/) {}

}  // namespace vesk::threading
