#include "entry/ContextDelegateImpl.h"

#include <cstdio>
#include <memory>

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

namespace {

// A host that answers true owns the Task and deletes it through
// TaskExecuteMethod. One that refuses (it is tearing down) has taken nothing:
// the Task goes here, on the posting thread, with what its work holds. The
// library's work holds its Context weakly, and JS-thread-bound handles it
// carries find their own way (or, with the environment gone, just go).
template <typename Post>
void handOver(Post post, std::function<void()>& fn) {
  auto task = std::make_unique<Task>(fn);
  if (post(task.get())) {
    (void)task.release();
  }
}

}  // namespace

// Without a callback (no accepted PreInit) the work is dropped unposted.
void ContextDelegateImpl::async(std::function<void()>&& fn) {
  if (postMainThread == nullptr) {
    return;
  }
  handOver([this](Task* task) { return postMainThread(&TaskExecuteMethod, task); }, fn);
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
  handOver(
      [this, delayNs](Task* task) {
        return postMainThreadAfter(&TaskExecuteMethod, task, delayNs / 1000000);
      },
      fn);
}

}  // namespace vesk::krel
