#include "support/tasks/WorkerThread.h"

#include <system_error>

#include "support/diagnostics/Logger.h"
#include "support/diagnostics/ThreadName.h"
#include "support/tasks/Fence.h"

namespace vesk::threading {

using utils::LogLevel;

WorkerThread::WorkerThread() : queue(std::make_shared<WorkerQueue>()) {
  log::task_queue::logWithLevel(LogLevel::Info, "WorkerThread::WorkerThread", this);
  try {
    thread = std::thread([queue = queue] { queue->run(); });
  } catch (const std::system_error& error) {
    throw std::system_error(error.code(), "thread constructor failed");
  }
}

WorkerThread::~WorkerThread() {
  log::task_queue::logWithLevel(LogLevel::Info, "WorkerThread::~WorkerThread", this);
  if (thread.joinable()) {
    join();
  }
}

void WorkerThread::join() {
  log::task_queue::logWithLevel(LogLevel::Info, "WorkerThread::join", this);
  if (!queue) {
    return;
  }
  if (thread.get_id() == std::this_thread::get_id()) {
    // A thread cannot join itself, and an exit posted now would wait behind the task
    // we are in: stop after this pass and let the thread end on its own. It keeps its
    // own reference to the queue.
    queue->prepareForExit(nullptr);
    thread.detach();
    queue.reset();
    return;
  }
  Fence fence;
  queue->exit(&fence);
  fence.wait();
  thread.join();
  queue.reset();
}

void WorkerThread::setThreadName(const std::string& name, int sortIndex) {
  queue->async([name, sortIndex] { utils::setThreadName(name, sortIndex); });
}

}  // namespace vesk::threading
