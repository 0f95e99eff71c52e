#pragma once

#include <atomic>
#include <memory>
#include <thread>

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
  // once the queue is current there. At most once per queue.
  void make();

  bool wait(Fence* fence) override;
  void exit(Fence* fence) override;
  bool exitSync() override;
  // Answer false, leaving the task with the caller, when the queue is not attached.
  bool enqueue(std::unique_ptr<BaseTask>&& task) override;
  bool enqueueLater(long long delayNs, std::unique_ptr<BaseTask>&& task) override;
  void fenceStatusDidChange(Fence* fence, FenceStatus status) override;

 private:
  class PendingExit;

  void exitOnOwnThread(Fence* fence);

  // A retained run loop. Posters on other threads hold a copy while they post, so that
  // a detach on the queue's thread cannot free the loop under them.
  struct RetainedRunLoop {
    explicit RetainedRunLoop(ostra::platform::CFRunLoopRef retained) : loop(retained) {}
    ~RetainedRunLoop() { ostra::platform::CFRelease(loop); }
    RetainedRunLoop(const RetainedRunLoop&) = delete;
    RetainedRunLoop& operator=(const RetainedRunLoop&) = delete;
    ostra::platform::CFRunLoopRef loop;
  };

  // Written on the queue's thread by attach and detach, read by posters on any thread.
  std::atomic<std::shared_ptr<const RetainedRunLoop>> runLoop;
  ostra::platform::CFRunLoopObserverRef entryObserver = nullptr;
  ostra::platform::CFRunLoopObserverRef beforeWaitingObserver = nullptr;
  ostra::platform::CFRunLoopObserverRef afterWaitingObserver = nullptr;
  ostra::platform::CFRunLoopObserverRef exitObserver = nullptr;
  Fence* waitFence = nullptr;
  Fence* exitFence = nullptr;
  std::thread thread;
  bool exitRequested = false;
};

}  // namespace vesk::threading
