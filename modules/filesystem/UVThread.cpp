#include "modules/filesystem/UVThread.h"

#include <stdexcept>
#include <utility>

#include "support/diagnostics/ThreadName.h"
#include "support/tasks/BaseTask.h"

namespace vesk::ostra {

namespace {

constexpr int kLoopThreadOrder = -700;
constexpr size_t kKeptQueueRoom = 1024;

uv_handle_t* asHandle(uv_async_t* async) {
  return reinterpret_cast<uv_handle_t*>(async);
}

}  // namespace

const std::shared_ptr<UVThread>& UVThread::instance() {
  // A throw leaves the static unmade, so the next call tries again.
  static const std::shared_ptr<UVThread> thread = create();
  return thread;
}

std::shared_ptr<UVThread> UVThread::create() {
  auto thread = std::make_shared<UVThread>();
  thread->start();
  return thread;
}

UVThread::UVThread()
    : loop_(std::make_unique<uv_loop_t>()), wakeup_(std::make_unique<uv_async_t>()) {
  (void)uv_loop_init(loop_.get());
  (void)uv_async_init(loop_.get(), wakeup_.get(), &UVThread::static_asyncCallback);
  uv_handle_set_data(asHandle(wakeup_.get()), this);
}

UVThread::~UVThread() {
  terminate();
  if (loop_) {
    closeUnrunLoop();
  }
}

void UVThread::start() {
  std::promise<void> done;
  std::future<void> loopDone = done.get_future();
  thread_ = std::thread([this, done = std::move(done)]() mutable {
    runLoop();
    done.set_value();
  });
  loopDone_ = std::move(loopDone);
}

void UVThread::runLoop() {
  utils::setThreadName("LibUV Loop Thread", kLoopThreadOrder);
  // The wake-up handle keeps the loop alive until the stop task closes it; running on
  // while the loop is alive lets every request in flight complete before the close.
  do {
    uv_run(loop_.get(), UV_RUN_DEFAULT);
    // Tasks accepted just before the stop task closed the wake-up handle get no callback.
    drainQueue();
  } while (uv_loop_alive(loop_.get()) != 0);
  (void)uv_loop_close(loop_.get());
  wakeup_.reset();
  loop_.reset();
}

void UVThread::async(Task task) {
  // A refused task is destroyed here, outside the lock.
  (void)enqueue(task);
}

bool UVThread::enqueue(Task& task) {
  {
    std::lock_guard lock(queueMutex_);
    if (!accepting_) {
      return false;
    }
    const bool firstOfBatch = taskQueue_.empty();
    taskQueue_.push_back(std::move(task));
    // The thread that queued the first task of a batch wakes the loop for the whole batch.
    if (!firstOfBatch) {
      return true;
    }
    // Counted under the lock, so that the stop task, which stops accepting under it, waits
    // for this send before it closes the handle.
    senders_.fetch_add(1, std::memory_order_relaxed);
  }
  // Outside the lock: the send is a system call, and the loop thread takes the lock to drain.
  (void)uv_async_send(wakeup_.get());
  senders_.fetch_sub(1, std::memory_order_release);
  return true;
}

void UVThread::static_asyncCallback(uv_async_t* handle) {
  static_cast<UVThread*>(uv_handle_get_data(asHandle(handle)))->drainQueue();
}

void UVThread::drainQueue() {
  // Only the loop thread drains, so the spare vector is its own between drains.
  std::vector<Task>& batch = spareQueue_;
  {
    std::lock_guard lock(queueMutex_);
    batch.swap(taskQueue_);
  }
  while (!batch.empty()) {
    // A throw must not unwind through libuv, nor cost the rest of the batch.
    threading::CustomTask guarded([&] { batch.back()(*this); });
    guarded.safeExecute();
    batch.pop_back();
  }
  // A burst's worth of room is not kept for ever.
  if (batch.capacity() > kKeptQueueRoom) {
    batch.shrink_to_fit();
  }
}

void UVThread::sync(Task task) {
  std::promise<void> ran;
  std::future<void> done = ran.get_future();
  Task wrapper = [&task, &ran](const UVThread& thread) {
    // The waiter is released even when the task throws; the drain reports the throw.
    struct Release {
      std::promise<void>& ran;
      ~Release() { ran.set_value(); }
    } release{ran};
    task(thread);
  };
  if (!enqueue(wrapper)) {
    throw std::logic_error("UVThread::sync after the loop thread has stopped");
  }
  done.wait();
}

void UVThread::stop() {
  {
    std::lock_guard lock(queueMutex_);
    accepting_ = false;
  }
  // A send that began before that is a few instructions from its end.
  while (senders_.load(std::memory_order_acquire) != 0) {
    std::this_thread::yield();
  }
  uv_close(asHandle(wakeup_.get()), nullptr);
  uv_stop(loop_.get());
}

void UVThread::terminate() {
  if (!thread_.joinable()) {
    return;
  }
  async([this](const UVThread&) { stop(); });
  loopDone_.wait();
  thread_.join();
}

void UVThread::closeUnrunLoop() {
  // The thread never ran: close the wake-up handle here so the loop can be closed and
  // its descriptors and memory released.
  uv_close(asHandle(wakeup_.get()), nullptr);
  uv_run(loop_.get(), UV_RUN_DEFAULT);
  (void)uv_loop_close(loop_.get());
  wakeup_.reset();
  loop_.reset();
}

}  // namespace vesk::ostra
