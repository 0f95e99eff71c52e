/*
 * Settles the queue at construction, where a null argument may attach a new run-loop queue to the
 * calling thread.
 */
#include "support/tasks/ThreadController.h"

namespace vesk::threading {

ThreadController::ThreadController(const std::shared_ptr<TaskQueue>& queue)
    : queue_(queue ? queue : TaskQueue::ensureCurrent()) {}

ThreadController::~ThreadController() = default;

bool ThreadController::hasWindow() const {
  return false;
}

}  // namespace vesk::threading
