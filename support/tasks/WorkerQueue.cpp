#include "support/tasks/WorkerQueue.h"

#include <chrono>
#include <limits>
#include <utility>

#include "support/diagnostics/Logger.h"
#include "support/diagnostics/TraceSite.h"

namespace vesk::threading {

using utils::LogLevel;

namespace {

constexpr const char* kTimersTraceCategory = "Vesk";

using DelayedHeap =
    std::priority_queue<DelayedTask, std::deque<DelayedTask>, std::greater<DelayedTask>>;

long long monotonicNowNs() {
  return std::chrono::duration_cast<std::chrono::nanoseconds>(
             std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

// A delay far in the future means "never", not a due time in the past.
long long saturatingAdd(long long a, long long b) {
  long long sum = 0;
  // Values of opposite sign cannot overflow, so the sign of b alone tells the direction: 100 plus
  // the largest long long gives the largest long long, not a negative due time.
  if (__builtin_add_overflow(a, b, &sum)) {
    return b > 0 ? std::numeric_limits<long long>::max() : std::numeric_limits<long long>::min();
  }
  return sum;
}

// Entries with equal due times come out in no fixed order, since the heap compares nothing else.
std::unique_ptr<BaseTask> popEarliest(DelayedHeap& heap) {
  // The order looks at dueTime only, so taking the task out of the top entry before
  // popping it leaves the heap intact.
  std::unique_ptr<BaseTask> task = std::move(const_cast<DelayedTask&>(heap.top()).task);
  heap.pop();
  return task;
}

void executeAll(std::vector<std::unique_ptr<BaseTask>>& tasks) {
  for (auto& task : tasks) {
    if (task) {
      task->execute();
    }
  }
}

void destroyLastFirst(std::vector<std::unique_ptr<BaseTask>>& tasks) {
  while (!tasks.empty()) {
    tasks.pop_back();
  }
}

}  // namespace

WorkerQueue::WorkerQueue() {
  log::task_queue::logWithLevel(LogLevel::Info, "WorkerQueue::WorkerQueue", this);
}

WorkerQueue::~WorkerQueue() {
  log::task_queue::logWithLevel(LogLevel::Info, "WorkerQueue::~WorkerQueue", this);
}

void WorkerQueue::signal() {
  // Sequentially consistent, as the slot the producer wrote just before: when the
  // thread clears the flag before looking, either it sees that slot or this sees the
  // flag cleared.
  if (signaled.load(std::memory_order_seq_cst) || signaled.exchange(true)) {
    return;
  }
  // The thread tests the flag under the mutex before it sleeps: after this lock it
  // either has not tested yet or is asleep and gets the notification.
  { std::lock_guard lock(mutex); }
  condition.notify_one();
}

bool WorkerQueue::enqueue(std::unique_ptr<BaseTask>&& task) {
  if (ended.load(std::memory_order_acquire)) {
    return false;
  }
  if (!task) {
    return true;  // an empty entry would be skipped when run
  }
  pendingTasks.push(std::move(task));
  signal();
  return true;
}

bool WorkerQueue::enqueueLater(long long delayNs, std::unique_ptr<BaseTask>&& task) {
  const long long dueTime = saturatingAdd(monotonicNowNs(), delayNs);
  std::unique_lock lock(mutex);
  if (ended) {
    return false;
  }
  const bool earliest = delayedTasks.empty() || dueTime < delayedTasks.top().dueTime;
  delayedTasks.push(DelayedTask{dueTime, std::move(task)});
  // A later due time wakes nobody: the sleeping thread's deadline is already earlier.
  if (earliest && !signaled.exchange(true)) {
    lock.unlock();
    condition.notify_one();
  }
  return true;
}

void WorkerQueue::takeBatch(bool waitForWork) {
  batch.due.clear();
  batch.nextDue = 0;
  std::unique_lock lock(mutex);
  if (waitForWork) {
    const auto isSignaled = [this] { return signaled.load(std::memory_order_seq_cst); };
    if (delayedTasks.empty()) {
      condition.wait(lock, isSignaled);
    } else {
      const std::chrono::steady_clock::time_point deadline{
          std::chrono::nanoseconds(delayedTasks.top().dueTime)};
      condition.wait_until(lock, deadline, isSignaled);
    }
  }
  // Cleared before the pending tasks are looked at: one added after this signals again.
  signaled.store(false, std::memory_order_seq_cst);
  batch.end = pendingTasks.end();
  batch.pendingDone = false;
  const long long now = monotonicNowNs();
  while (!delayedTasks.empty() && delayedTasks.top().dueTime <= now) {
    batch.due.push_back(popEarliest(delayedTasks));
  }
}

void WorkerQueue::processQueueInternal(bool waitForWork) {
  if (batch.empty()) {
    takeBatch(waitForWork);
  }
  // Indices, not iterators: a task that waits runs nested passes that go on with this
  // batch and may take the next one into the same vector.
  for (;;) {
    std::unique_ptr<BaseTask> task;
    if (batch.nextDue < batch.due.size()) {
      task = std::move(batch.due[batch.nextDue++]);
    } else if (!batch.pendingDone) {
      task = pendingTasks.take(batch.end);
      if (!task) {
        batch.pendingDone = true;
        break;
      }
    } else {
      break;
    }
    if (task) {
      task->execute();
    }
    // Destroyed as soon as it has run, while its memory is still warm.
  }
}

void WorkerQueue::takeAllPending(std::vector<std::unique_ptr<BaseTask>>& tasks) {
  const TaskInbox::Position end = pendingTasks.end();
  while (std::unique_ptr<BaseTask> task = pendingTasks.take(end)) {
    tasks.push_back(std::move(task));
  }
  // What an open pass still had is among them.
  batch.pendingDone = true;
}

void WorkerQueue::internalRunQueue(bool stopAtExit) {
  stopLoop = false;
  while (!(stopAtExit && exitRequested)) {
    processQueueInternal(true);
    if (stopLoop) {
      break;
    }
  }
  stopLoop = false;
}

void WorkerQueue::run() {
  // Keeps the queue alive to the final log line even if a task drops the last outside reference.
  auto self = shared_from_this();
  exitRequested = false;
  log::task_queue::logWithLevel(LogLevel::Info, "WorkerQueue::run begin", this);
  attachToCurrentThread();
  internalRunQueue(true);
  finishRun();
  log::task_queue::logWithLevel(LogLevel::Info, "WorkerQueue::run end", this);
}

void WorkerQueue::finishRun() {
  detachFromCurrentThread();
  std::vector<std::unique_ptr<BaseTask>> leftovers;
  DelayedHeap leftoverDelayed;
  {
    std::lock_guard lock(mutex);
    ended.store(true, std::memory_order_release);
    leftoverDelayed.swap(delayedTasks);
  }
  // A task still being added by a producer that saw the queue running stays in the
  // inbox and goes with the queue.
  batch.due.clear();
  takeAllPending(leftovers);
  // Unrun, and before the exit is answered; a destructor that enqueues is refused.
  destroyLastFirst(leftovers);
  while (!leftoverDelayed.empty()) {
    popEarliest(leftoverDelayed).reset();
  }
  resolveExitFences();
}

void WorkerQueue::resolveExitFences() {
  std::vector<Fence*> fences;
  {
    std::lock_guard lock(mutex);
    // Taken out under the lock but resolved outside it, so that resolving may lead back into
    // enqueue, which locks the same mutex.
    fences.swap(exitFences);
  }
  for (Fence* fence : fences) {
    fence->resolve();
  }
}

// Runs passes on top of the caller's stack until the task posted by fenceStatusDidChange sets
// stopLoop; a fence already settled needs none. The pass in which the stop arrives is still
// finished.
bool WorkerQueue::wait(Fence* fence) {
  Fence* outerFence = std::exchange(waitFence, fence);
  if (fence->status == FenceStatus::pending) {
    stopLoop = false;
    do {
      processQueueInternal(true);
    } while (!stopLoop);
    stopLoop = false;
  }
  waitFence = outerFence;
  // If outer fence A settles while inner fence B is awaited, A's nudge finds the pending B in
  // waitFence and does nothing. This check makes up for it; without it the outer loop could sleep
  // on with A already settled.
  if (outerFence != nullptr && outerFence->status != FenceStatus::pending) {
    stopLoop = true;
  }
  return fence->status == FenceStatus::resolved;
}

void WorkerQueue::fenceStatusDidChange(Fence* fence, FenceStatus status) {
  // The status is stored here: the fence may be gone as soon as it is, so the nudge that
  // ends a wait of ours names no fence.
  fence->status = status;
  log::task_queue::logWithLevel(LogLevel::Info, "WorkerQueue::fenceStatusDidChange", this, fence);
  // Posted as a task so that stopLoop is written on the queue's thread and a sleeping wait is
  // woken.
  enqueue(detail::makeTracedTask<detail::AsyncTraceNames>([this] {
    if (waitFence != nullptr && waitFence->status != FenceStatus::pending) {
      stopLoop = true;
    }
  }));
}

void WorkerQueue::exit(Fence* fence) {
  auto task = detail::makeTracedTask<detail::AsyncTraceNames>([this, fence] {
    log::task_queue::logWithLevel(LogLevel::Info, "WorkerQueue::exit", this, fence);
    exitRequested = true;
  });
  {
    std::unique_lock lock(mutex);
    if (ended) {
      lock.unlock();
      if (fence != nullptr) {
        fence->resolve();
      }
      return;
    }
    if (fence != nullptr) {
      exitFences.push_back(fence);
    }
  }
  // Refused only when run ended since: that end has resolved the fence.
  enqueue(std::move(task));
}

bool WorkerQueue::exitSync() {
  if (TaskQueue::current().get() == this) {
    // The exit task would wait behind the task we are in, and this thread with it.
    prepareForExit(nullptr);
    return false;
  }
  return TaskQueue::exitSync();
}

void WorkerQueue::attach() {
  exitRequested = false;
  attachToCurrentThread();
}

void WorkerQueue::detach() {
  detachFromCurrentThread();
  resolveExitFences();
}

// Raises the flag without queuing a task. A wait in progress does not look at it and goes on until
// its fence settles.
bool WorkerQueue::prepareForExit(Fence* fence) {
  exitRequested = true;
  if (fence != nullptr) {
    std::lock_guard lock(mutex);
    exitFences.push_back(fence);
  }
  return waitFence == nullptr;
}

// With now at 1000 and tasks due at 400, 900 and 1500, the first two move out, delayNs becomes 500
// and the answer is true. When none remain, delayNs is not written.
bool WorkerQueue::getDelayedTasksToExecute(std::vector<std::unique_ptr<BaseTask>>& tasks,
                                           long long* delayNs) {
  const long long now = monotonicNowNs();
  while (!delayedTasks.empty()) {
    if (delayedTasks.top().dueTime > now) {
      if (delayNs != nullptr) {
        *delayNs = delayedTasks.top().dueTime - now;
      }
      return true;
    }
    tasks.push_back(popEarliest(delayedTasks));
  }
  return false;
}

bool WorkerQueue::runTimers(long long* delayNs) {
  std::vector<std::unique_ptr<BaseTask>> due;
  bool remaining = false;
  {
    std::lock_guard lock(mutex);
    remaining = getDelayedTasksToExecute(due, delayNs);
  }
  if (!due.empty()) {
    utils::TraceDuration trace(kTimersTraceCategory, "WorkerQueue::runTimers");
    executeAll(due);
  }
  destroyLastFirst(due);
  return remaining;
}

bool WorkerQueue::runTimersAndPendingQueue(long long* delayNs) {
  std::vector<std::unique_ptr<BaseTask>> due;
  std::vector<std::unique_ptr<BaseTask>> pending;
  bool remaining = false;
  {
    std::lock_guard lock(mutex);
    takeAllPending(pending);
    remaining = getDelayedTasksToExecute(due, delayNs);
  }
  executeAll(due);
  executeAll(pending);
  destroyLastFirst(due);
  destroyLastFirst(pending);
  return remaining;
}

void WorkerQueue::runAllPendingTimersForTesting() {
  DelayedHeap all;
  {
    std::lock_guard lock(mutex);
    // Taking the whole heap leaves tasks that these ones delay anew for later, so a task that
    // reschedules itself does not loop here.
    all.swap(delayedTasks);
  }
  if (all.empty()) {
    return;
  }
  utils::TraceDuration trace(kTimersTraceCategory, "WorkerQueue::runAllPendingTimersForTesting");
  while (!all.empty()) {
    std::unique_ptr<BaseTask> task = popEarliest(all);
    if (task) {
      task->execute();
    }
  }
}

}  // namespace vesk::threading
