#include "entry/ContextDelegateImpl.h"

#include <cstdio>

#include "support/tasks/TaskQueue.h"

namespace vesk::krel {

namespace {

// The delegate is used from any thread: each line goes out in one call, so
// lines written at the same time never interleave.
void writeLine(const char* lineWithEnd) {
  std::fputs(lineWithEnd, stdout);
  std::fflush(stdout);
}

}  // namespace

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
  writeLine("forceAsync call is made via the task queue\n");
  ContextDelegateImpl::async(std::move(fn));
}

void ContextDelegateImpl::sync(std::function<void()>&& fn) {
  writeLine("Sync calls should not be made via the task queue\n");
  if (isOnJsThread()) {
    fn();
    return;
  }
  writeLine("Sync calls made from other thread to JS thread\n");
}

void ContextDelegateImpl::after(int64_t delayNs, std::function<void()>&& fn) {
  if (postMainThreadAfter == nullptr) {
    return;
  }
  postMainThreadAfter(&TaskExecuteMethod, new Task(fn), delayNs / 1000000);
}

}  // namespace vesk::krel
