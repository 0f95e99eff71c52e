#include "support/tasks/RunLoopQueue.h"

#include <future>
#include <stdexcept>
#include <system_error>
#include <utility>

#include "support/diagnostics/Logger.h"
#include "support/diagnostics/TraceSite.h"

namespace vesk::threading {

namespace cf = ostra::platform;
using utils::LogLevel;

namespace {

constexpr const char* kRunLoopTraceCategory = "RunLoopQueue";

// `record` is traceBeginCopy or traceEndCopy.
cf::CFRunLoopObserverRef makeObserver(cf::CFRunLoopActivity activity,
                                      void (*record)(const char*, const char*), const char* name) {
  return cf::CFRunLoopObserverCreateWithHandler(
      cf::kCFAllocatorDefault, activity, true, 0,
      [record, name](cf::CFRunLoopObserverRef, cf::CFRunLoopActivity) {
        record(kRunLoopTraceCategory, name);
      });
}

}  // namespace

RunLoopQueue::RunLoopQueue()
    : entryObserver(makeObserver(cf::kCFRunLoopEntry, &utils::traceBeginCopy, "NSRunLoop")),
      beforeWaitingObserver(
          makeObserver(cf::kCFRunLoopBeforeWaiting, &utils::traceBeginCopy, "NSRunLoopWait")),
      afterWaitingObserver(
          makeObserver(cf::kCFRunLoopAfterWaiting, &utils::traceEndCopy, "NSRunLoopWait")),
      exitObserver(makeObserver(cf::kCFRunLoopExit, &utils::traceEndCopy, "NSRunLoop")) {}

// An exit request posted to the queue's thread. Destroyed unrun, the queue stopped
// before it could run (its loop ended or refused the task): the fence is resolved all
// the same, so that nobody waits for good.
class RunLoopQueue::PendingExit {
 public:
  PendingExit(std::weak_ptr<TaskQueue> queue, Fence* fence)
      : queue_(std::move(queue)), fence_(fence) {}
  PendingExit(PendingExit&& other) noexcept
      : queue_(std::move(other.queue_)), fence_(std::exchange(other.fence_, nullptr)) {}
  PendingExit(const PendingExit&) = delete;
  PendingExit& operator=(const PendingExit&) = delete;
  PendingExit& operator=(PendingExit&&) = delete;

  ~PendingExit() {
    if (Fence* fence = std::exchange(fence_, nullptr)) {
      try {
        fence->resolve();
      } catch (...) {
        // A fence whose promise was already fulfilled: nobody waits on it any more.
      }
    }
  }

  void operator()() {
    Fence* fence = std::exchange(fence_, nullptr);
    if (auto queue = std::static_pointer_cast<RunLoopQueue>(queue_.lock())) {
      queue->exitOnOwnThread(fence);
    } else {
      fence->resolve();
    }
  }

 private:
  std::weak_ptr<TaskQueue> queue_;
  Fence* fence_;
};

RunLoopQueue::~RunLoopQueue() {
  for (cf::CFRunLoopObserverRef observer :
       {entryObserver, beforeWaitingObserver, afterWaitingObserver, exitObserver}) {
    cf::CFRunLoopObserverInvalidate(observer);
    cf::CFRelease(observer);
  }
  runLoop.store(nullptr);
  cf::CFRelease(std::exchange(retainedLoop, nullptr));
  if (thread.joinable()) {
    // Only the thread itself can still be inside its function here (it drops its
    // reference last, after an exit without exitSync); elsewhere it is about to end.
    if (thread.get_id() == std::this_thread::get_id()) {
      thread.detach();
    } else {
      thread.join();
    }
  }
}

void RunLoopQueue::attach() {
  cf::CFRunLoopRef loop = cf::CFRunLoopGetCurrent();
  for (cf::CFRunLoopObserverRef observer :
       {entryObserver, beforeWaitingObserver, afterWaitingObserver, exitObserver}) {
    cf::CFRunLoopAddObserver(loop, observer, cf::kCFRunLoopDefaultMode);
  }
  if (loop != retainedLoop) {
    cf::CFRelease(std::exchange(retainedLoop, cf::CFRetain(loop)));
  }
  runLoop.store(loop);
  exitFence = nullptr;
  earlierExitFences.clear();
  exitRequested = false;
  attachToCurrentThread();
}

void RunLoopQueue::detach() {
  detachFromCurrentThread();
  if (cf::CFRunLoopRef loop = runLoop.exchange(nullptr)) {
    for (cf::CFRunLoopObserverRef observer :
         {entryObserver, beforeWaitingObserver, afterWaitingObserver, exitObserver}) {
      cf::CFRunLoopRemoveObserver(loop, observer, cf::kCFRunLoopDefaultMode);
    }
  }
  for (Fence* fence : std::exchange(earlierExitFences, {})) {
    fence->resolve();
  }
  if (Fence* fence = std::exchange(exitFence, nullptr)) {
    fence->resolve();
  }
}

void RunLoopQueue::make() {
  auto self = std::static_pointer_cast<RunLoopQueue>(shared_from_this());
  std::promise<bool> attached;
  {
    std::lock_guard lock(threadMutex);
    if (threadId != std::thread::id()) {
      // Replacing a joinable std::thread would end the process.
      throw std::logic_error("RunLoopQueue::make: the queue already has a running thread");
    }
    try {
      thread = std::thread([self = std::move(self), attached = &attached]() mutable {
        self->attach();
        attached->set_value(true);
        while (!self->exitRequested) {
          cf::CFRunLoopRun();
        }
        self.reset();
      });
    } catch (const std::system_error& error) {
      throw std::system_error(error.code(), "thread constructor failed");
    }
    threadId = thread.get_id();
  }
  attached.get_future().wait();
}

void RunLoopQueue::joinThread() {
  std::unique_lock lock(threadMutex);
  if (threadId == std::this_thread::get_id()) {
    return;
  }
  if (!thread.joinable()) {
    // Not started, or another caller is joining it: wait for that join to end.
    threadJoined.wait(lock, [this] { return threadId == std::thread::id(); });
    return;
  }
  // Joined outside the lock: the thread may itself call exitSync on its way out.
  std::thread ending = std::move(thread);
  lock.unlock();
  ending.join();
  lock.lock();
  threadId = std::thread::id();
  threadJoined.notify_all();
}

bool RunLoopQueue::wait(Fence* fence) {
  cf::CFRunLoopRef loop = runLoop.load();
  if (loop == nullptr) {
    // Not attached: no loop to run, so block until the changing thread stores it.
    std::unique_lock lock(statusMutex);
    statusChanged.wait(lock, [fence] { return fence->status != FenceStatus::pending; });
    return fence->status == FenceStatus::resolved;
  }
  Fence* outerFence = std::exchange(waitFence, fence);
  while (fence->status == FenceStatus::pending) {
    cf::CFRunLoopRun();
  }
  waitFence = outerFence;
  if (outerFence != nullptr) {
    if (outerFence->status != FenceStatus::pending) {
      cf::CFRunLoopStop(loop);
    }
  } else if (exitRequested) {
    // As an exit outside a wait does: also end the run this wait was called from, so
    // that a thread started by make sees the request instead of sleeping on.
    cf::CFRunLoopStop(loop);
    detach();
  }
  return fence->status == FenceStatus::resolved;
}

void RunLoopQueue::exitOnOwnThread(Fence* fence) {
  cf::CFRunLoopRef loop = runLoop.load();
  if (loop == nullptr) {
    // Detached meanwhile: already stopped.
    fence->resolve();
    return;
  }
  exitRequested = true;
  if (exitFence != nullptr) {
    earlierExitFences.push_back(exitFence);
  }
  exitFence = fence;
  if (waitFence == nullptr) {
    cf::CFRunLoopStop(loop);
    detach();
  }
}

void RunLoopQueue::exit(Fence* fence) {
  cf::CFRunLoopRef loop = runLoop.load();
  if (loop == nullptr) {
    fence->resolve();
    return;
  }
  if (loop == cf::CFRunLoopGetCurrent()) {
    exitOnOwnThread(fence);
    return;
  }
  async(PendingExit(weak_from_this(), fence));
}

bool RunLoopQueue::exitSync() {
  cf::CFRunLoopRef loop = runLoop.load();
  if (loop != nullptr && loop == cf::CFRunLoopGetCurrent() && waitFence != nullptr) {
    // Inside a wait on this very queue the exit cannot complete before the wait ends:
    // record it (the outermost wait detaches) instead of blocking for good.
    exitRequested = true;
    return false;
  }
  const bool result = TaskQueue::exitSync();
  joinThread();
  return result;
}

bool RunLoopQueue::enqueue(std::unique_ptr<BaseTask>&& task) {
  cf::CFRunLoopRef loop = runLoop.load();
  if (loop == nullptr) {
    return false;
  }
  log::task_queue::logWithLevel(LogLevel::Info, "RunLoopQueue::enqueue start", task.get());
  cf::CFRunLoopPerformBlock(loop, cf::kCFRunLoopCommonModes, [task = std::move(task)]() mutable {
    log::task_queue::logWithLevel(LogLevel::Info, "RunLoopQueue::enqueue exec", task.get());
    task->execute();
    task.reset();
  });
  cf::CFRunLoopWakeUp(loop);
  return true;
}

bool RunLoopQueue::enqueueLater(long long delayNs, std::unique_ptr<BaseTask>&& task) {
  cf::CFRunLoopRef loop = runLoop.load();
  if (loop == nullptr) {
    return false;
  }
  const cf::CFAbsoluteTime fireDate =
      cf::CFAbsoluteTimeGetCurrent() + static_cast<double>(delayNs) * 1e-9;
  cf::CFRunLoopTimerRef timer = cf::CFRunLoopTimerCreateWithHandler(
      cf::kCFAllocatorDefault, fireDate, 0, 0, 0,
      [task = std::move(task)](cf::CFRunLoopTimerRef) mutable {
        log::task_queue::logWithLevel(LogLevel::Info, "RunLoopQueue::enqueue exec", task.get());
        task->execute();
        task.reset();
      });
  cf::CFRunLoopAddTimer(loop, timer, cf::kCFRunLoopCommonModes);
  // The loop holds the timer until it fires; dropping the creation reference now
  // (rather than in the handler) also frees a timer whose loop ends before it fires.
  cf::CFRelease(timer);
  return true;
}

void RunLoopQueue::fenceStatusDidChange(Fence* fence, FenceStatus status) {
  {
    std::lock_guard lock(statusMutex);
    fence->status = status;
    statusChanged.notify_all();
  }
  // A wait on the queue's thread runs the loop and needs a nudge to look again. The
  // nudge names no fence: this one may be gone by the time it runs.
  async([weakSelf = weak_from_this()] {
    if (auto self = std::static_pointer_cast<RunLoopQueue>(weakSelf.lock())) {
      self->stopWaitIfChanged();
    }
  });
}

void RunLoopQueue::stopWaitIfChanged() {
  if (waitFence != nullptr && waitFence->status != FenceStatus::pending) {
    cf::CFRunLoopStop(cf::CFRunLoopGetCurrent());
  }
}

}  // namespace vesk::threading
