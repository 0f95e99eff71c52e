#pragma once

#include <utility>

namespace vesk::threading {

// A unit of work run by a task queue. Nothing a task throws leaves execute(): failures
// go to the error reporter and the queue goes on with its next task.
class BaseTask {
 public:
  virtual ~BaseTask() = default;

  // Runs the task inside an autorelease pool, with both safety nets.
  void execute();
  // Runs the task and reports any exception it throws.
  void safeExecute();

 protected:
  virtual void internalExecute() = 0;
};

template <typename F>
class CustomTask final : public BaseTask {
 public:
  explicit CustomTask(F&& callable) : callable_(std::move(callable)) {}

 protected:
  void internalExecute() override { callable_(); }

 private:
  F callable_;
};

}  // namespace vesk::threading
