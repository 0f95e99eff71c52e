#pragma once

#include <memory>

#include "support/tasks/TaskQueue.h"

namespace vesk::threading {

// The process-wide queue for work that may run on any background thread: every task
// goes to the system's global concurrent queue, so tasks run concurrently and in no
// fixed order. It owns no thread, is no thread's current queue, and supports neither
// waiting nor exiting. All operations may be called from any thread.
class DefaultWorkerQueue : public TaskQueue {
 public:
  // The default queue, fixed at the first call: the queue given to
  // setExternalDefaultWorkerQueue before then, else a new one.
  static std::shared_ptr<DefaultWorkerQueue>& instance();
  // Takes effect only when made before the first instance() call.
  static void setExternalDefaultWorkerQueue(std::shared_ptr<DefaultWorkerQueue>&& queue);

  bool wait(Fence* fence) override;
  void exit(Fence* fence) override;
  bool exitSync() override;
  bool enqueue(std::unique_ptr<BaseTask>&& task) override;
  bool enqueueLater(long long delayNs, std::unique_ptr<BaseTask>&& task) override;
  // Stores nothing: a fence bound to this queue never changes.
  void fenceStatusDidChange(Fence* fence, FenceStatus status) override;
};

}  // namespace vesk::threading
