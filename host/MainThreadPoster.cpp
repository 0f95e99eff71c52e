#include "host/MainThreadPoster.h"

#include <algorithm>

#include "host/NapiHelpers.h"

namespace ostra::host {

namespace {

// The installed poster, read by posting threads while the main thread installs
// or clears it. Never destroyed: threads may still post while the process
// exits.
struct Slot {
  std::mutex mutex;
  std::shared_ptr<MainThreadPoster> poster;
};

Slot& slot() {
  static Slot* const instance = new Slot();
  return *instance;
}

template <typename Handle>
uv_handle_t* asHandle(Handle* handle) {
  return reinterpret_cast<uv_handle_t*>(handle);
}

}  // namespace

bool postToMainThread(TaskFunction fn, void* arg) {
  std::shared_ptr<MainThreadPoster> poster = MainThreadPoster::current();
  return poster != nullptr && poster->post(fn, arg);
}

bool postToMainThreadAfter(TaskFunction fn, void* arg, int64_t delayMs) {
  std::shared_ptr<MainThreadPoster> poster = MainThreadPoster::current();
  return poster != nullptr && poster->postAfter(fn, arg, delayMs);
}

napi_status MainThreadPoster::install(napi_env env) {
  Slot& s = slot();
  std::lock_guard lock(s.mutex);
  if (s.poster != nullptr) {
    return napi_ok;
  }
  uv_loop_t* loop = nullptr;
  OSTRA_STATUS_CALL(napi_get_uv_event_loop(env, &loop));
  auto poster = std::make_shared<MainThreadPoster>(PrivateTag{}, env, loop);
  OSTRA_STATUS_CALL(napi_add_env_cleanup_hook(env, &MainThreadPoster::close, poster.get()));
  poster->start();
  s.poster = std::move(poster);
  return napi_ok;
}

std::shared_ptr<MainThreadPoster> MainThreadPoster::current() {
  Slot& s = slot();
  std::lock_guard lock(s.mutex);
  return s.poster;
}

MainThreadPoster::MainThreadPoster(PrivateTag, napi_env env, uv_loop_t* loop)
    : env_(env), loop_(loop), mainThread_(std::this_thread::get_id()) {}

MainThreadPoster::~MainThreadPoster() = default;

void MainThreadPoster::start() {
  uv_async_init(loop_, &wakeup_, [](uv_async_t* handle) {
    static_cast<MainThreadPoster*>(handle->data)->runReady();
  });
  wakeup_.data = this;
  uv_unref(asHandle(&wakeup_));
  uv_timer_init(loop_, &timer_);
  timer_.data = this;
  uv_check_init(loop_, &check_);
  check_.data = this;
  uv_check_start(&check_, [](uv_check_t* handle) {
    static_cast<MainThreadPoster*>(handle->data)->holdLoopWhilePending();
  });
  uv_unref(asHandle(&check_));
  openHandles_ = 3;
}

bool MainThreadPoster::post(TaskFunction fn, void* arg) {
  return enqueue(fn, arg, -1);
}

bool MainThreadPoster::postAfter(TaskFunction fn, void* arg, int64_t delayMs) {
  return enqueue(fn, arg, std::max<int64_t>(delayMs, 0));
}

bool MainThreadPoster::enqueue(TaskFunction fn, void* arg, int64_t delayMs) {
  {
    std::lock_guard lock(mutex_);
    if (closing_) {
      return false;
    }
    // Ready work joins a wake-up already on its way; delayed work always
    // wakes the main thread, which may have to re-arm the timer earlier.
    bool wake = true;
    if (delayMs < 0) {
      wake = ready_.empty();
      ready_.push_back({fn, arg});
    } else {
      delayed_.push({dueAfter(delayMs), nextOrder_++, {fn, arg}});
    }
    pending_ = true;
    if (onMainThread()) {
      uv_ref(asHandle(&wakeup_));
    }
    if (!wake) {
      return true;
    }
    // Counted under the lock: teardown, which stops taking work under it,
    // closes the handle only once this send is over.
    senders_.fetch_add(1, std::memory_order_relaxed);
  }
  // Outside the lock: the send is a system call, and the main thread takes
  // the lock to run what waits.
  uv_async_send(&wakeup_);
  senders_.fetch_sub(1, std::memory_order_release);
  return true;
}

// The longest delays stay in the far future instead of wrapping the clock.
MainThreadPoster::Clock::time_point MainThreadPoster::dueAfter(int64_t delayMs) {
  const auto now = Clock::now();
  const auto room = std::chrono::floor<std::chrono::milliseconds>(Clock::time_point::max() - now);
  return now + std::chrono::milliseconds(std::min<int64_t>(delayMs, room.count()));
}

void MainThreadPoster::runReady() {
  std::deque<Task> batch;
  Clock::time_point nextDue{};
  bool haveDelayed = false;
  {
    std::lock_guard lock(mutex_);
    if (closing_) {
      return;
    }
    batch.swap(ready_);
    pending_ = false;
    const auto now = Clock::now();
    while (!delayed_.empty() && delayed_.top().due <= now) {
      batch.push_back(delayed_.top().task);
      delayed_.pop();
    }
    if (!delayed_.empty()) {
      haveDelayed = true;
      nextDue = delayed_.top().due;
    }
  }
  if (!batch.empty()) {
    runInCallbackScope(batch);
  }
  if (haveDelayed) {
    auto wait = std::chrono::ceil<std::chrono::milliseconds>(nextDue - Clock::now());
    uv_timer_start(
        &timer_,
        [](uv_timer_t* handle) { static_cast<MainThreadPoster*>(handle->data)->runReady(); },
        static_cast<uint64_t>(std::max<int64_t>(wait.count(), 0)), 0);
  } else {
    uv_timer_stop(&timer_);
  }
  holdLoopWhilePending();
}

// Tasks call into JavaScript; a callback scope makes Node run the microtasks
// and next-tick work they queue, as it does after any native callback.
void MainThreadPoster::runInCallbackScope(const std::deque<Task>& batch) {
  napi_handle_scope handles = nullptr;
  napi_open_handle_scope(env_, &handles);
  napi_value resource = nullptr;
  napi_value name = nullptr;
  napi_create_object(env_, &resource);
  napi_create_string_utf8(env_, "OstraHostTask", NAPI_AUTO_LENGTH, &name);
  napi_async_context context = nullptr;
  napi_async_init(env_, resource, name, &context);
  napi_callback_scope scope = nullptr;
  napi_open_callback_scope(env_, resource, context, &scope);
  for (const Task& task : batch) {
    if (napi_value error = run(task)) {
      napi_fatal_exception(env_, error);
    }
  }
  napi_close_callback_scope(env_, scope);
  napi_async_destroy(env_, context);
  napi_close_handle_scope(env_, handles);
}

// Nothing can report an exception any more; it is only cleared.
void MainThreadPoster::runAtTeardown(const std::deque<Task>& unrun) {
  if (unrun.empty()) {
    return;
  }
  napi_handle_scope handles = nullptr;
  napi_open_handle_scope(env_, &handles);
  for (const Task& task : unrun) {
    (void)run(task);
  }
  napi_close_handle_scope(env_, handles);
}

napi_value MainThreadPoster::run(const Task& task) {
  task.fn(task.arg);
  bool pending = false;
  napi_value error = nullptr;
  if (napi_is_exception_pending(env_, &pending) == napi_ok && pending) {
    napi_get_and_clear_last_exception(env_, &error);
  }
  return error;
}

// On the main thread: the last moment of each loop iteration before the loop
// decides whether it is still alive, and after each run of posted work.
void MainThreadPoster::holdLoopWhilePending() {
  std::lock_guard lock(mutex_);
  if (closing_) {
    return;
  }
  if (pending_) {
    uv_ref(asHandle(&wakeup_));
  } else {
    uv_unref(asHandle(&wakeup_));
  }
}

// The environment's cleanup hook: nothing can run on it any more.
void MainThreadPoster::close(void* arg) {
  std::shared_ptr<MainThreadPoster> self = static_cast<MainThreadPoster*>(arg)->shared_from_this();
  std::deque<Task> unrun;
  DelayedQueue unrunLater;
  {
    std::lock_guard lock(self->mutex_);
    self->closing_ = true;
    self->pending_ = false;
    unrun.swap(self->ready_);
    unrunLater.swap(self->delayed_);
  }
  {
    Slot& s = slot();
    std::lock_guard lock(s.mutex);
    if (s.poster == self) {
      s.poster.reset();
    }
  }
  self->selfWhileClosing_ = self;
  // A send that began before closing_ was set is a few instructions from its end.
  while (self->senders_.load(std::memory_order_acquire) != 0) {
    std::this_thread::yield();
  }
  // Work accepted is the host's until it has called it: it is called now, the
  // delayed work too, in an environment that no longer runs JavaScript, so
  // each task can let go of what it holds. Posts they make are refused.
  while (!unrunLater.empty()) {
    unrun.push_back(unrunLater.top().task);
    unrunLater.pop();
  }
  self->runAtTeardown(unrun);
  uv_close(asHandle(&self->wakeup_), &MainThreadPoster::onClosed);
  uv_close(asHandle(&self->timer_), &MainThreadPoster::onClosed);
  uv_close(asHandle(&self->check_), &MainThreadPoster::onClosed);
}

// libuv is done with a handle; the last one lets the poster go.
void MainThreadPoster::onClosed(uv_handle_t* handle) {
  auto* self = static_cast<MainThreadPoster*>(handle->data);
  if (--self->openHandles_ == 0) {
    std::shared_ptr<MainThreadPoster> last = std::move(self->selfWhileClosing_);
  }
}

}  // namespace ostra::host
