#pragma once

#include <uv.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <future>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

namespace vesk::ostra {

// The process's one libuv loop and the thread that runs it, "LibUV Loop Thread". Every
// file-system operation reaches libuv through a task run here.
class UVThread : public std::enable_shared_from_this<UVThread> {
 public:
  // Runs on the loop thread; reaches the loop through the thread to start requests.
  using Task = std::function<void(const UVThread&)>;

  // The process-wide thread, made and started on first use and stopped at exit. Use the
  // reference for one call; if making it throws, the next call tries again. At exit the
  // requests in flight get a short grace time; a thread whose requests have not completed
  // by then is left behind, runs nothing more and is never freed.
  static const std::shared_ptr<UVThread>& instance();
  // A thread of its own, started.
  static std::shared_ptr<UVThread> create();

  // Builds the loop and the wake-up handle; does not start the thread.
  UVThread();
  // Stops and joins the thread (see terminate); a thread never started still releases its
  // loop, and the tasks queued on it are dropped unrun.
  ~UVThread();

  UVThread(const UVThread&) = delete;
  UVThread& operator=(const UVThread&) = delete;

  // Starts the loop thread; once, right after construction.
  void start();

  // Queues the task and wakes the loop thread; any thread, returns at once. Tasks gathered
  // by one wake-up run newest first. Once terminate has stopped the loop, the task is
  // destroyed unrun.
  void async(Task task);
  // Runs the task on the loop thread and returns when it has run (also when it throws).
  // Not on the loop thread; throws std::logic_error once the loop has stopped.
  void sync(Task task);
  // Stops the loop once the requests in flight have completed, then joins the thread.
  // Not on the loop thread; a second call does nothing.
  void terminate();

  uv_loop_t* loop() const { return loop_.get(); }

  static void static_asyncCallback(uv_async_t* handle);

  // Loop thread: runs a completion of a request started on the loop. A thread left behind
  // at exit runs nothing more: it stops here, with what the completion holds, until the
  // process has ended.
  template <typename Completion>
  static void complete(uv_loop_t* loop, Completion&& completion) {
    auto* self = static_cast<UVThread*>(uv_loop_get_data(loop));
    std::unique_lock lock(self->gate_);
    self->stopIfLeftBehind(lock);
    std::forward<Completion>(completion)();
  }

 private:
  class ProcessThread;

  // terminate, waiting at most the grace time for the loop to end; false when the thread
  // had to be left behind (then nothing of it may be freed).
  bool terminateWithin(std::chrono::milliseconds grace);
  void queueStop();
  void stopIfLeftBehind(std::unique_lock<std::recursive_mutex>& lock);
  void runLoop();
  // Queues the task unless the loop has stopped; moves from it only when it is queued.
  bool enqueue(Task& task);
  void drainQueue();
  void stop();
  void closeUnrunLoop();

  std::thread thread_;
  std::future<void> loopDone_;
  std::unique_ptr<uv_loop_t> loop_;
  std::unique_ptr<uv_async_t> wakeup_;
  std::mutex queueMutex_;
  // Oldest first; a drain runs it backwards. Swapped, not copied, so its storage is reused.
  std::vector<Task> taskQueue_;
  std::vector<Task> spareQueue_;
  // Cleared when the stop task closes wakeup_; guarded by queueMutex_.
  bool accepting_ = true;
  // Threads between queueing a task and the end of their wake-up send.
  std::atomic<int> senders_{0};
  // Held by the loop thread while a task or a completion runs, and taken to leave the thread
  // behind, so that nothing of it runs once the exit has gone on. Recursive: a task's request
  // that libuv refuses completes inside the task.
  std::recursive_mutex gate_;
  std::condition_variable_any leftBehindWait_;
  // Guarded by gate_.
  bool leftBehind_ = false;
};

}  // namespace vesk::ostra
