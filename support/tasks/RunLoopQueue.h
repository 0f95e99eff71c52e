#pragma once

#include <atomic>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "platform/RunLoop.h"
#include "support/tasks/TaskQueue.h"

namespace vesk::threading {

// The task queue of a thread that runs its run loop: tasks arrive as run-loop blocks
// and one-shot timers, a wait runs the loop nested, and four observers mark the loop's
// activity in the trace. Bound to the calling thread (attach) or to a thread of its
// own (make). Made with std::make_shared.
class RunLoopQueue : public TaskQueue {
 public:
  RunLoopQueue();
  ~RunLoopQueue() override;
  RunLoopQueue(const RunLoopQueue&) = delete;
  RunLoopQueue& operator=(const RunLoopQueue&) = delete;

  // Binds the queue to the calling thread's run loop and makes it the thread's current
  // queue. Starts no thread and runs nothing.
  void attach();
  // Undoes attach on the calling thread and resolves the exit fence, if any.
  void detach();
  // Starts a thread that attaches the queue and runs its loop until an exit; returns
  // once the queue is current there. One thread at a time: std::logic_error while the
  // previous one has not been joined by exitSync.
  void make();

  bool wait(Fence* fence) override;
  void exit(Fence* fence) override;
  // Also joins the thread make started, unless called on that thread; callers on other
  // threads all return once it has ended. Called during a wait on this queue, it
  // records the exit and answers false without blocking.
  bool exitSync() override;
  // Both answer false, leaving the task with the caller, when the queue is not attached.
  bool enqueue(std::unique_ptr<BaseTask>&& task) override;
  bool enqueueLater(long long delayNs, std::unique_ptr<BaseTask>&& task) override;
  void fenceStatusDidChange(Fence* fence, FenceStatus status) override;

 private:
  class PendingExit;

  void exitOnOwnThread(Fence* fence);
  // Ends the innermost wait on this thread once its fence has changed.
  void stopWaitIfChanged();
  // Joins the thread make started, once; a concurrent caller waits for that join.
  // Returns at once on that thread itself.
  void joinThread();

  // The loop served while attached; written on the queue's thread by attach and
  // detach, read by posters on any thread.
  std::atomic<ostra::platform::CFRunLoopRef> runLoop{nullptr};
  // The reference that keeps the last loop alive until the queue goes (or attaches
  // elsewhere): a poster that read `runLoop` just before a detach never touches a
  // freed loop, and what it posts then is dropped when that loop's thread ends.
  ostra::platform::CFRunLoopRef retainedLoop = nullptr;
  ostra::platform::CFRunLoopObserverRef entryObserver = nullptr;
  ostra::platform::CFRunLoopObserverRef beforeWaitingObserver = nullptr;
  ostra::platform::CFRunLoopObserverRef afterWaitingObserver = nullptr;
  ostra::platform::CFRunLoopObserverRef exitObserver = nullptr;
  // Status changes are stored under this lock and announced here, for waits made
  // while the queue is not attached (no loop runs for them).
  std::mutex statusMutex;
  std::condition_variable statusChanged;
  Fence* waitFence = nullptr;
  Fence* exitFence = nullptr;
  // Fences of exits that came in during the same wait before `exitFence`, resolved
  // with it so that no exit waits for good.
  std::vector<Fence*> earlierExitFences;
  // Guards `thread` and `threadId` against concurrent make and exitSync callers.
  std::mutex threadMutex;
  std::condition_variable threadJoined;
  std::thread thread;
  // The thread make started, from its start until it has been joined.
  std::thread::id threadId;
  bool exitRequested = false;
};

}  // namespace vesk::threading
