#include "entry/ContextDelegateImpl.h"

#include <iostream>

#include "support/tasks/TaskQueue.h"

namespace vesk::krel {

void TaskExecuteMethod(void* task) {
  Task* hostTask = static_cast<Task*>(task);
  hostTask->work();
  delete hostTask;
}

ContextDelegateImpl::ContextDelegateImpl(PostMainThreadCallback post,
                                         PostMainThreadAfterCallback postAfter)
    : jsThreadQueue(threading::TaskQueue::ensureCurrent()),
      postMainThread(post),
      postMainThreadAfter(postAfter),
      jsThread(pthread_self()) {}

ContextDelegateImpl::~ContextDelegateImpl() = default;

bool ContextDelegateImpl::isOnJsThread() const {
  return pthread_equal(jsThread, pthread_self()) != 0;
}

// The host's answer is not examined: a Task it refuses is neither run nor freed.
// Without a callback (no accepted PreInit) the work is dropped unposted.
void ContextDelegateImpl::async(std::function<void()>&& fn) {
  if (postMainThread == nullptr) {
    return;
  }
  postMainThread(&TaskExecuteMethod, new Task(fn));
}

void ContextDelegateImpl::forceAsync(std::function<void()>&& fn) {
  std::cout << "forceAsync call is made via the task queue" << std::endl;
  ContextDelegateImpl::async(std::move(fn));
}

void ContextDelegateImpl::sync(std::function<void()>&& fn) {
  std::cout << "Sync calls should not be made via the task queue" << std::endl;
  if (isOnJsThread()) {
    fn();
    return;
  }
  std::cout << "Sync calls made from other thread to JS thread" << std::endl;
}

void ContextDelegateImpl::after(int64_t delayNs, std::function<void()>&& fn) {
  if (postMainThreadAfter == nullptr) {
    return;
  }
  postMainThreadAfter(&TaskExecuteMethod, new Task(fn), delayNs / 1000000);
}

}  // namespace vesk::krel
