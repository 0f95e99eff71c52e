// Work posted to Node's main thread from any thread: the two posting callbacks
// the host hands the add-on.
#pragma once

#include <node_api.h>
#include <uv.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <queue>
#include <thread>
#include <vector>

namespace ostra::host {

using TaskFunction = void (*)(void*);

// The host's callbacks: run fn(arg) on the main thread, now or after delayMs.
// False when no environment takes work any more (before load, after teardown).
bool postToMainThread(TaskFunction fn, void* arg);
bool postToMainThreadAfter(TaskFunction fn, void* arg, int64_t delayMs);

// One per process, on the loop of the environment that loaded the add-on.
//
// Node exits when its loop has nothing referenced. The wake-up handle is
// referenced only while posted work waits to be taken, and the delay timer is
// active only while delayed work waits, so an idle add-on never keeps the
// process alive. A post from another thread cannot reference the handle itself
// (libuv's handles belong to the loop's thread), so a check handle does it on
// the main thread once per loop iteration, before the loop decides whether it
// is still alive: work posted before whatever held the loop let go of it is
// run, not lost.
//
// Posting threads hold the poster by shared pointer; at teardown it stops
// taking work, calls what it accepted and has not run (JavaScript no longer
// runs then, but each task lets go of what it holds) and is freed once its
// handles are closed and the last posting thread has let go of it.
class MainThreadPoster : public std::enable_shared_from_this<MainThreadPoster> {
  struct PrivateTag {};

 public:
  // Makes the poster on env's loop unless one exists; it closes at env's
  // teardown.
  static napi_status install(napi_env env);
  // The poster, or null before install and after teardown.
  static std::shared_ptr<MainThreadPoster> current();

  MainThreadPoster(PrivateTag, napi_env env, uv_loop_t* loop);
  ~MainThreadPoster();
  MainThreadPoster(const MainThreadPoster&) = delete;
  MainThreadPoster& operator=(const MainThreadPoster&) = delete;

  // False once the poster has closed; fn(arg) then never runs.
  bool post(TaskFunction fn, void* arg);
  bool postAfter(TaskFunction fn, void* arg, int64_t delayMs);

  // Runs what is waiting now and arms the timer for what waits later.
  void drain() { runReady(); }

  bool onMainThread() const { return std::this_thread::get_id() == mainThread_; }

 private:
  using Clock = std::chrono::steady_clock;
  struct Task {
    TaskFunction fn;
    void* arg;
  };
  struct Delayed {
    Clock::time_point due;
    uint64_t order;
    Task task;
    bool operator>(const Delayed& other) const {
      return due != other.due ? due > other.due : order > other.order;
    }
  };
  using DelayedQueue = std::priority_queue<Delayed, std::vector<Delayed>, std::greater<>>;

  void start();
  bool enqueue(TaskFunction fn, void* arg, int64_t delayMs);
  static Clock::time_point dueAfter(int64_t delayMs);
  void runReady();
  void runInCallbackScope(const std::deque<Task>& batch);
  void runAtTeardown(const std::deque<Task>& unrun);
  // Calls the task; the exception it left pending, taken off, or null.
  napi_value run(const Task& task);
  void holdLoopWhilePending();
  static void close(void* arg);
  static void onClosed(uv_handle_t* handle);

  napi_env env_;
  uv_loop_t* loop_;
  std::thread::id mainThread_;
  uv_async_t wakeup_{};
  uv_timer_t timer_{};
  uv_check_t check_{};
  // Keeps the poster while libuv still holds its handles after teardown.
  std::shared_ptr<MainThreadPoster> selfWhileClosing_;
  int openHandles_ = 0;

  std::mutex mutex_;
  bool closing_ = false;
  // Posted work the main thread has not taken yet.
  bool pending_ = false;
  // Posting threads between queueing work and the end of their wake-up send.
  std::atomic<int> senders_{0};
  std::deque<Task> ready_;
  DelayedQueue delayed_;
  uint64_t nextOrder_ = 0;
};

}  // namespace ostra::host
