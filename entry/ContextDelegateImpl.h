#pragma once

#include <pthread.h>

#include <cstdint>
#include <functional>
#include <memory>

#include "binding/context/ContextDelegate.h"
#include "entry/OSTRAInit.h"

namespace vesk::threading {
class TaskQueue;
}

namespace vesk::krel {

// One piece of work handed to the host: the host runs TaskExecuteMethod with
// the Task's address on its main thread, which runs and deletes it.
class Task {
 public:
  explicit Task(std::function<void()> fn) : work(std::move(fn)) {}
  virtual ~Task() = default;

  std::function<void()> work;
};

// Runs and deletes a Task; an exception from its work leaves it undeleted.
void TaskExecuteMethod(void* task);

// Carries a Context's work to the host's main thread through the host's two
// posting callbacks. The constructing thread is the JS thread.
class ContextDelegateImpl : public ContextDelegate {
 public:
  ContextDelegateImpl(PostMainThreadCallback post, PostMainThreadAfterCallback postAfter);
  ~ContextDelegateImpl() override;

  void async(std::function<void()>&& fn) override;
  void sync(std::function<void()>&& fn) override;
  void after(int64_t delayNs, std::function<void()>&& fn) override;
  void forceAsync(std::function<void()>&& fn) override;
  bool isOnJsThread() const override;

 private:
  // Kept only so that the JS thread's queue lives as long as the delegate.
  std::shared_ptr<threading::TaskQueue> jsThreadQueue;
  PostMainThreadCallback postMainThread;
  PostMainThreadAfterCallback postMainThreadAfter;
  pthread_t jsThread;
};

}  // namespace vesk::krel
