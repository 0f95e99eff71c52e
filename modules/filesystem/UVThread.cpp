#include "modules/filesystem/UVThread.h"

#include <memory>
#include <stdexcept>
#include <utility>

#include "support/diagnostics/ThreadName.h"
#include "support/tasks/BaseTask.h"

namespace vesk::ostra {

namespace {

constexpr int kLoopThreadOrder = -700;
constexpr size_t kKeptQueueRoom = 1024;
// What requests still running at exit get to complete before the process goes on without them.
constexpr std::chrono::milliseconds kExitGrace{2000};

uv_handle_t* asHandle(uv_async_t* async) {
  return reinterpret_cast<uv_handle_t*>(async);
}

// Set when a loop thread was left behind at exit.
std::atomic<bool> gLeftBehind{false};

// libuv's own clean-up joins its worker threads (the bundled libuv does not run it at unload
// by itself). After the process-wide thread, whose static is made later, has stopped; not
// when a request was left running, since that join would never end.
struct LibuvShutdown {
  LibuvShutdown() = default;
  LibuvShutdown(const LibuvShutdown&) = delete;
  LibuvShutdown& operator=(const LibuvShutdown&) = delete;
  ~LibuvShutdown() {
    if (!gLeftBehind.load()) {
      uv_library_shutdown();
    }
  }
} gLibuvShutdown;

}  // namespace

// Owns the process-wide thread. Its storage is a union member so that a thread left behind
// is never destroyed: the loop thread and libuv's workers still use it, and it stays
// reachable for leak checkers.
class UVThread::ProcessThread {
 public:
  ProcessThread() { std::construct_at(&thread_, create()); }
  ProcessThread(const ProcessThread&) = delete;
  ProcessThread& operator=(const ProcessThread&) = delete;
  ~ProcessThread() {
    if (!thread_->terminateWithin(kExitGrace)) {
      gLeftBehind.store(true);
      return;
    }
    std::destroy_at(&thread_);
  }

  const std::shared_ptr<UVThread>& thread() const { return thread_; }

 private:
  union {
    std::shared_ptr<UVThread> thread_;
  };
};

const std::shared_ptr<UVThread>& UVThread::instance() {
  // A throw leaves the static unmade, so the next call tries again.
  static const ProcessThread process;
  return process.thread();
}

std::shared_ptr<UVThread> UVThread::create() {
  auto thread = std::make_shared<UVThread>();
  thread->start();
  return thread;
}

UVThread::UVThread()
    : loop_(std::make_unique<uv_loop_t>()), wakeup_(std::make_unique<uv_async_t>()) {
  (void)uv_loop_init(loop_.get());
  uv_loop_set_data(loop_.get(), this);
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
    std::unique_lock gate(gate_);
    stopIfLeftBehind(gate);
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

void UVThread::queueStop() {
  async([this](const UVThread&) { stop(); });
}

void UVThread::terminate() {
  if (!thread_.joinable()) {
    return;
  }
  queueStop();
  loopDone_.wait();
  thread_.join();
}

bool UVThread::terminateWithin(std::chrono::milliseconds grace) {
  if (!thread_.joinable()) {
    return true;
  }
  queueStop();
  if (loopDone_.wait_for(grace) != std::future_status::ready) {
    // Waits for a task or completion that is running: the exit goes on only once it is over.
    std::lock_guard gate(gate_);
    leftBehind_ = loopDone_.wait_for(std::chrono::seconds(0)) != std::future_status::ready;
  }
  if (leftBehind_) {
    thread_.detach();
    return false;
  }
  thread_.join();
  return true;
}

void UVThread::stopIfLeftBehind(std::unique_lock<std::recursive_mutex>& lock) {
  // Nothing notifies: a thread left behind waits here until the process has ended.
  leftBehindWait_.wait(lock, [this] { return !leftBehind_; });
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
