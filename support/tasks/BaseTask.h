#pragma once

#include <cstddef>
#include <new>
#include <utility>

#include "support/tasks/TaskMemory.h"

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

  // Made on one thread and destroyed on the queue's: recycled memory, not the
  // allocator's round trip between two threads' caches.
  static void* operator new(std::size_t size) { return TaskMemory::allocate(size); }
  static void operator delete(void* memory, std::size_t size) noexcept {
    TaskMemory::release(memory, size);
  }
  static void* operator new(std::size_t size, std::align_val_t alignment) {
    return ::operator new(size, alignment);
  }
  static void operator delete(void* memory, std::size_t, std::align_val_t alignment) noexcept {
    ::operator delete(memory, alignment);
  }

 protected:
  void internalExecute() override { callable_(); }

 private:
  F callable_;
};

}  // namespace vesk::threading
