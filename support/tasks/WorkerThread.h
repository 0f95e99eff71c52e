#pragma once

#include <memory>
#include <string>
#include <thread>

#include "support/tasks/WorkerQueue.h"

namespace vesk::threading {

// A WorkerQueue and the thread that runs it, from construction until join.
class WorkerThread {
 public:
  // Starts the thread; std::system_error "thread constructor failed" when it cannot.
  WorkerThread();
  // Joins a thread that is still running, as join does.
  ~WorkerThread();
  WorkerThread(const WorkerThread&) = delete;
  WorkerThread& operator=(const WorkerThread&) = delete;

  // Stops the queue, waits (running the caller's own queue, if any) until it has, and
  // joins the thread; a second call does nothing. Called on the worker thread itself
  // (from one of its tasks), it asks the queue to stop after the current pass and
  // returns at once, letting the thread end on its own.
  void join();
  // Names the worker thread, from the worker thread itself.
  void setThreadName(const std::string& name, int sortIndex);

  // Empty once joined.
  const std::shared_ptr<WorkerQueue>& taskQueue() const { return queue; }

 private:
  std::shared_ptr<WorkerQueue> queue;
  std::thread thread;
};

}  // namespace vesk::threading
