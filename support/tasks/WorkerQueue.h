#pragma once

#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <queue>
#include <vector>

#include "support/tasks/TaskInbox.h"
#include "support/tasks/TaskQueue.h"

namespace vesk::threading {

// One entry of a worker queue's delayed heap; ordered by due time only.
struct DelayedTask {
  // The monotonic clock in nanoseconds at which the task falls due.
  long long dueTime;
  std::unique_ptr<BaseTask> task;

  friend bool operator>(const DelayedTask& a, const DelayedTask& b) {
    return a.dueTime > b.dueTime;
  }
};

// The task queue of a thread that does nothing but run tasks: immediate tasks in a
// pending list, delayed ones in a heap, the thread asleep on a condition variable until
// there is work or the earliest delayed task falls due. A wait on a fence runs further
// passes of the same loop. Run by its own thread (run) or driven from another loop
// (attach, runTimers, runTimersAndPendingQueue, prepareForExit, detach). Made with
// std::make_shared.
//
// enqueue, enqueueLater, exit and fenceStatusDidChange may be called from any thread;
// everything else runs on the queue's thread.
class WorkerQueue : public TaskQueue {
 public:
  WorkerQueue();
  ~WorkerQueue() override;
  WorkerQueue(const WorkerQueue&) = delete;
  WorkerQueue& operator=(const WorkerQueue&) = delete;

  bool wait(Fence* fence) override;
  // After run has ended the fence is resolved at once.
  void exit(Fence* fence) override;
  // Called on the queue's own thread (from one of its tasks) it cannot wait for the
  // stop: it records the exit, which takes effect after the current pass (and every
  // enclosing wait), and answers false without blocking.
  bool exitSync() override;
  // Both answer false, leaving the task with the caller, once run has ended. A task
  // added while run is ending, by a caller that still saw it running, is destroyed
  // unrun with the queue.
  bool enqueue(std::unique_ptr<BaseTask>&& task) override;
  bool enqueueLater(long long delayNs, std::unique_ptr<BaseTask>&& task) override;
  void fenceStatusDidChange(Fence* fence, FenceStatus status) override;

  // The loop of the queue's own thread, until an exit. Tasks still queued when it ends
  // are destroyed unrun and every exit fence given so far is resolved.
  void run();
  // One pass: the due delayed tasks, then the pending ones, each task destroyed as
  // soon as it has run. A pending task whose producer is still writing it when the
  // pass reaches it ends the pass there; it and those after it go to the next pass.
  // A pass entered while an outer pass still has tasks left (a wait inside one of
  // them) runs those first.
  void processQueueInternal(bool waitForWork);
  // Passes until stopLoop; with `stopAtExit`, also until an exit request.
  void internalRunQueue(bool stopAtExit);

  void attach();
  void detach();
  // Records an exit request (a null fence records one without a fence); true when no
  // wait is in progress.
  bool prepareForExit(Fence* fence);
  // Runs the due delayed tasks; answers as getDelayedTasksToExecute.
  bool runTimers(long long* delayNs);
  // The same, then every pending task.
  bool runTimersAndPendingQueue(long long* delayNs);
  // Every delayed task at once, in order of due time; pending tasks stay queued.
  void runAllPendingTimersForTesting();

 private:
  // The tasks one pass has taken: its due delayed tasks and the pending ones up to
  // `end`. Each leaves the batch just before it runs and is destroyed right after, so
  // a nested pass can go on with the rest.
  struct Batch {
    std::vector<std::unique_ptr<BaseTask>> due;
    std::size_t nextDue = 0;
    TaskInbox::Position end{};
    bool pendingDone = true;
    bool empty() const { return nextDue == due.size() && pendingDone; }
  };

  // With `mutex` held: moves the due delayed tasks to the end of `tasks`. True when
  // delayed tasks remain, and then the time until the earliest goes to `delayNs`.
  bool getDelayedTasksToExecute(std::vector<std::unique_ptr<BaseTask>>& tasks, long long* delayNs);
  // Wakes the thread unless it was signalled since it last looked.
  void signal();
  // Takes every pending task added so far into `tasks`.
  void takeAllPending(std::vector<std::unique_ptr<BaseTask>>& tasks);
  void takeBatch(bool waitForWork);
  void finishRun();
  void resolveExitFences();

  // Immediate tasks; producers add to it without the mutex.
  TaskInbox pendingTasks;
  std::priority_queue<DelayedTask, std::deque<DelayedTask>, std::greater<DelayedTask>> delayedTasks;
  Fence* waitFence = nullptr;
  // Every exit request not yet answered, guarded by `mutex`: all are resolved when the
  // queue stops, not only the latest.
  std::vector<Fence*> exitFences;
  // Guards `delayedTasks` and `exitFences`; the thread sleeps on `condition` under it.
  std::mutex mutex;
  std::condition_variable condition;
  // Set by a producer that added work since the thread last looked; only the one that
  // sets it takes the mutex to wake the thread.
  std::atomic<bool> signaled{false};
  // Set under `mutex`: run has ended, no task will run again.
  std::atomic<bool> ended{false};
  bool stopLoop = false;
  bool exitRequested = false;
  Batch batch;
};

}  // namespace vesk::threading
