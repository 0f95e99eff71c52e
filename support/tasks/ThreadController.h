#pragma once

#include <memory>

#include "support/tasks/TaskQueue.h"

namespace vesk::threading {

// Holds the task queue of a thread it controls.
class ThreadController {
 public:
  // An empty pointer means the calling thread's queue (made when it has none).
  explicit ThreadController(const std::shared_ptr<TaskQueue>& queue);
  virtual ~ThreadController();

  virtual bool hasWindow() const;

  const std::shared_ptr<TaskQueue>& taskQueue() const { return queue_; }

 private:
  std::shared_ptr<TaskQueue> queue_;
};

}  // namespace vesk::threading
