#include "support/tasks/Timer.h"

#include <utility>

#include "support/diagnostics/ZavAssert.h"
#include "support/tasks/TaskQueue.h"

namespace vesk::threading {

Timer::Timer(long long intervalNs, std::function<void()> callback)
    : timerThread(std::make_shared<TimerThread>()), intervalNs(intervalNs) {
  timerThread->callback = std::make_shared<std::function<void()>>(std::move(callback));
}

Timer::~Timer() {
  timerThread->running = false;
}

void Timer::start() {
  if (timerThread->running) {
    return;
  }
  if (!TaskQueue::current()) {
    utils::ZavAssert::instance()->showErrorMessage(
        "Timer::start called on a thread without a task queue.");
    return;
  }
  timerThread->running = true;
  reschedule(intervalNs, timerThread);
}

void Timer::stop() {
  if (!timerThread->running) {
    return;
  }
  timerThread->running = false;
  // Reusing the old state would let a quick restart revive the pending firing, leaving two chains
  // running.
  auto next = std::make_shared<TimerThread>();
  next->callback = timerThread->callback;
  timerThread = std::move(next);
}

void Timer::reschedule(long long intervalNs, const std::shared_ptr<TimerThread>& state) {
  const std::shared_ptr<TaskQueue> queue = TaskQueue::current();
  if (!queue) {
    // Its queue has left the thread (a run-loop queue that detached while a firing was
    // still due): nothing can carry the chain on.
    state->running = false;
    utils::ZavAssert::instance()->showErrorMessage(
        "Timer stopped: its thread has no task queue any more.");
    return;
  }
  queue->after(intervalNs, [intervalNs, state] {
    if (!state->running) {
      return;
    }
    reschedule(intervalNs, state);
    if (!state->running) {
      return;
    }
    const std::shared_ptr<std::function<void()>> callback = state->callback;
    (*callback)();
  });
}

}  // namespace vesk::threading
