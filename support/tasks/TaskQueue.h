#pragma once

#include <cstdint>
#include <memory>
#include <tuple>
#include <type_traits>
#include <utility>

#include "support/diagnostics/TraceSite.h"
#include "support/tasks/BaseTask.h"
#include "support/tasks/Fence.h"

namespace vesk::threading {

namespace detail {

inline constexpr const char* kTaskTraceCategory = "Threading";

struct AsyncTraceNames {
  static constexpr const char* kFlow = "TaskQueue::async";
  static constexpr const char* kCallback = "TaskQueue::asyncCallback";
};

struct AfterTraceNames {
  static constexpr const char* kFlow = "TaskQueue::after";
  static constexpr const char* kCallback = "TaskQueue::afterCallback";
};

// What async and after post: the caller's callable (called with the copied trailing
// arguments) and the flow it ends. The texts are static, kept as pointers.
template <typename Names, typename F, typename... Args>
struct TracedCallable {
  void operator()() {
    utils::TraceDuration callback(kTaskTraceCategory, Names::kCallback);
    utils::traceFlowEnd(category, name, flowId);
    std::apply(callable, arguments);
  }

  F callable;
  std::tuple<Args...> arguments;
  std::uint64_t flowId;
  const char* category;
  const char* name;
};

template <typename Names, typename F, typename... Args>
std::unique_ptr<BaseTask> makeTracedTask(F&& callable, const Args&... args) {
  using Callable = TracedCallable<Names, std::decay_t<F>, Args...>;
  const std::uint64_t flowId = utils::traceFlowStart(kTaskTraceCategory, Names::kFlow);
  return std::make_unique<CustomTask<Callable>>(Callable{std::forward<F>(callable),
                                                         std::tuple<Args...>(args...), flowId,
                                                         kTaskTraceCategory, Names::kFlow});
}

}  // namespace detail

// A queue of tasks bound to one thread (or system queue), always owned by a
// std::shared_ptr. Each thread has at most one current queue.
class TaskQueue : public std::enable_shared_from_this<TaskQueue> {
 public:
  virtual ~TaskQueue();

  // Blocks the calling thread, running this queue's own loop where it has one, until
  // the fence leaves pending; true when it ended resolved.
  virtual bool wait(Fence* fence) = 0;
  // Asks the queue to stop; the fence is resolved once it has.
  virtual void exit(Fence* fence) = 0;
  // Asks the queue to stop and waits until it has.
  virtual bool exitSync();
  // Runs the task later on the queue's thread; false when the queue did not take it,
  // and then the task stays with the caller.
  virtual bool enqueue(std::unique_ptr<BaseTask>&& task) = 0;
  virtual bool enqueueLater(long long delayNs, std::unique_ptr<BaseTask>&& task) = 0;
  // Stores the fence's new status and ends a wait on it. The fence may be gone as soon
  // as its status is stored: nothing done later may reach it through the pointer.
  virtual void fenceStatusDidChange(Fence* fence, FenceStatus status) = 0;

  // The calling thread's current queue, possibly empty.
  static std::shared_ptr<TaskQueue> current();
  // The current queue, or a new run-loop queue attached to this thread's run loop.
  static std::shared_ptr<TaskQueue> ensureCurrent();

  void attachToCurrentThread();
  void detachFromCurrentThread();

  // Wraps the callable into a task and enqueues it; a queue that refuses it destroys
  // it unrun. The trailing arguments are copied and passed to the callable.
  template <typename F, typename... Args>
  void async(F&& callable, const Args&... args) {
    enqueue(detail::makeTracedTask<detail::AsyncTraceNames>(std::forward<F>(callable), args...));
  }

  template <typename F, typename... Args>
  void after(long long delayNs, F&& callable, const Args&... args) {
    enqueueLater(delayNs, detail::makeTracedTask<detail::AfterTraceNames>(std::forward<F>(callable),
                                                                          args...));
  }

 private:
  std::shared_ptr<TaskQueue> previousQueue;
};

// The holder of a thread's current queue, made on the thread's first use.
class CurrentTaskQueue {
 public:
  static CurrentTaskQueue& ref();
  ~CurrentTaskQueue();

  std::shared_ptr<TaskQueue> queue;
};

}  // namespace vesk::threading
