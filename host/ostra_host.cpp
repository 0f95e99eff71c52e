// The stand-in host: a Node addon that plays the host application. It loads
// libostra.so, hands it Node's own Node-API functions by name, the host
// engine's extensions built on them, and two posting callbacks that run work on
// Node's main thread, and calls PreInit.

#include <dlfcn.h>
#include <node_api.h>
#include <uv.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <deque>
#include <mutex>
#include <queue>
#include <string>
#include <thread>
#include <vector>

#include "entry/NapiFunctionList.h"
#include "host/AddonProbes.h"
#include "host/HostEngine.h"
#include "host/HostExtensions.h"
#include "host/HostTypes.h"
#include "host/NodeValues.h"

namespace {

using ostra::host::boolValue;
using ostra::host::CallbackTable;
using ostra::host::NapiTable;
using ostra::host::numberValue;
using ostra::host::TableEntry;
using ostra::host::utf8String;
using TaskFunction = void (*)(void*);
using PreInitFunction = bool (*)(NapiTable*, CallbackTable*);

constexpr uint32_t kAddonFunctionCount = 196;

// Names whose standard Node-API form the add-on expects. Host-form names and
// engine extensions are not Node's to give.
std::vector<const char*> standardNames() {
  std::vector<const char*> names;
#define OSTRA_HOST_NAME_STD(name) names.push_back(#name);
#define OSTRA_HOST_NAME_HOST(name)
#define OSTRA_HOST_NAME_EXT(name)
#define OSTRA_HOST_NAME_C(kind, name, params) OSTRA_HOST_NAME_##kind(name)
#define OSTRA_HOST_NAME_CXX(kind, name, symbol, params) OSTRA_HOST_NAME_##kind(name)
  OSTRA_NAPI_FUNCTIONS(OSTRA_HOST_NAME_C, OSTRA_HOST_NAME_CXX)
#undef OSTRA_HOST_NAME_C
#undef OSTRA_HOST_NAME_CXX
#undef OSTRA_HOST_NAME_STD
#undef OSTRA_HOST_NAME_HOST
#undef OSTRA_HOST_NAME_EXT
  return names;
}

// Work posted to Node's main thread from any thread.
//
// Node exits when its loop has nothing referenced. The wake-up handle is
// referenced only while work posted on the main thread waits, and the delay
// timer is active only while delayed work waits, so an idle add-on never keeps
// the process alive. Work posted from another thread wakes the loop through
// uv_async_send; if the loop was about to end instead, the beforeExit hook of
// the JavaScript side drains it (drainPosted), so nothing posted is lost.
class MainThreadPoster {
 public:
  static MainThreadPoster* instance() { return instance_.load(); }

  static napi_status install(napi_env env) {
    if (instance_.load() != nullptr) {
      return napi_ok;
    }
    uv_loop_t* loop = nullptr;
    napi_status status = napi_get_uv_event_loop(env, &loop);
    if (status != napi_ok) {
      return status;
    }
    auto* poster = new MainThreadPoster(env, loop);
    instance_.store(poster);
    return napi_add_env_cleanup_hook(env, &MainThreadPoster::cleanup, poster);
  }

  static bool post(TaskFunction fn, void* arg) {
    MainThreadPoster* self = instance_.load();
    return self != nullptr && self->enqueue(fn, arg, -1);
  }

  static bool postAfter(TaskFunction fn, void* arg, int64_t delayMs) {
    MainThreadPoster* self = instance_.load();
    return self != nullptr && self->enqueue(fn, arg, std::max<int64_t>(delayMs, 0));
  }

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

  MainThreadPoster(napi_env env, uv_loop_t* loop)
      : env_(env), loop_(loop), mainThread_(std::this_thread::get_id()) {
    uv_async_init(loop_, &wakeup_, &MainThreadPoster::onWakeup);
    wakeup_.data = this;
    uv_unref(reinterpret_cast<uv_handle_t*>(&wakeup_));
    uv_timer_init(loop_, &timer_);
    timer_.data = this;
  }

  bool enqueue(TaskFunction fn, void* arg, int64_t delayMs) {
    {
      std::lock_guard lock(mutex_);
      if (closing_) {
        return false;
      }
      if (delayMs < 0) {
        ready_.push_back({fn, arg});
      } else {
        delayed_.push({dueAfter(delayMs), nextOrder_++, {fn, arg}});
      }
    }
    if (onMainThread()) {
      // Keeps the loop alive until the work has run.
      uv_ref(reinterpret_cast<uv_handle_t*>(&wakeup_));
    }
    uv_async_send(&wakeup_);
    return true;
  }

  // The longest delays stay in the far future instead of wrapping the clock.
  static Clock::time_point dueAfter(int64_t delayMs) {
    const auto now = Clock::now();
    const auto room = std::chrono::floor<std::chrono::milliseconds>(Clock::time_point::max() - now);
    return now + std::chrono::milliseconds(std::min<int64_t>(delayMs, room.count()));
  }

  static void onWakeup(uv_async_t* handle) {
    static_cast<MainThreadPoster*>(handle->data)->runReady();
  }

  static void onTimer(uv_timer_t* handle) {
    static_cast<MainThreadPoster*>(handle->data)->runReady();
  }

  void runReady() {
    std::deque<Task> batch;
    Clock::time_point nextDue{};
    bool haveDelayed = false;
    {
      std::lock_guard lock(mutex_);
      batch.swap(ready_);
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
      uv_timer_start(&timer_, &MainThreadPoster::onTimer,
                     static_cast<uint64_t>(std::max<int64_t>(wait.count(), 0)), 0);
    } else {
      uv_timer_stop(&timer_);
    }
    std::lock_guard lock(mutex_);
    if (ready_.empty()) {
      uv_unref(reinterpret_cast<uv_handle_t*>(&wakeup_));
    }
  }

  // Tasks call into JavaScript; a callback scope makes Node run the microtasks
  // and next-tick work they queue, as it does after any native callback.
  void runInCallbackScope(const std::deque<Task>& batch) {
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
      task.fn(task.arg);
      bool pending = false;
      if (napi_is_exception_pending(env_, &pending) == napi_ok && pending) {
        napi_value error = nullptr;
        napi_get_and_clear_last_exception(env_, &error);
        napi_fatal_exception(env_, error);
      }
    }
    napi_close_callback_scope(env_, scope);
    napi_async_destroy(env_, context);
    napi_close_handle_scope(env_, handles);
  }

  static void cleanup(void* arg) {
    auto* self = static_cast<MainThreadPoster*>(arg);
    {
      std::lock_guard lock(self->mutex_);
      self->closing_ = true;
    }
    instance_.store(nullptr);
    uv_close(reinterpret_cast<uv_handle_t*>(&self->timer_), nullptr);
    uv_close(reinterpret_cast<uv_handle_t*>(&self->wakeup_),
             [](uv_handle_t* handle) { delete static_cast<MainThreadPoster*>(handle->data); });
  }

  // Read by posting threads while the main thread installs or clears it.
  static inline std::atomic<MainThreadPoster*> instance_{nullptr};

  napi_env env_;
  uv_loop_t* loop_;
  std::thread::id mainThread_;
  uv_async_t wakeup_{};
  uv_timer_t timer_{};
  std::mutex mutex_;
  bool closing_ = false;
  std::deque<Task> ready_;
  std::priority_queue<Delayed, std::vector<Delayed>, std::greater<>> delayed_;
  uint64_t nextOrder_ = 0;
};

bool hostPost(TaskFunction fn, void* arg) {
  return MainThreadPoster::post(fn, arg);
}
bool hostPostAfter(TaskFunction fn, void* arg, int64_t delayMs) {
  return MainThreadPoster::postAfter(fn, arg, delayMs);
}

// The loaded add-on. One per process, as the real host has.
struct Addon {
  void* handle = nullptr;
  bool preInitAnswer = false;
  uint32_t supplied = 0;
};
Addon gAddon;

napi_value throwError(napi_env env, const std::string& message) {
  napi_throw_error(env, nullptr, message.c_str());
  return nullptr;
}

void* addonSymbol(const char* name) {
  return gAddon.handle == nullptr ? nullptr : dlsym(gAddon.handle, name);
}

// load(path): loads the add-on and calls PreInit with Node's functions.
napi_value load(napi_env env, napi_callback_info info) {
  size_t argc = 1;
  napi_value argv[1];
  napi_get_cb_info(env, info, &argc, argv, nullptr, nullptr);
  if (argc < 1) {
    return throwError(env, "load: the path of libostra.so is required");
  }
  if (gAddon.handle != nullptr) {
    return throwError(env, "load: the add-on is already loaded");
  }
  std::string path = utf8String(env, argv[0]);
  if (MainThreadPoster::install(env) != napi_ok) {
    return throwError(env, "load: cannot reach Node's event loop");
  }
  if (ostra::host::HostEngine::install(env) != napi_ok) {
    return throwError(env, "load: cannot reach Node's engine");
  }
  void* handle = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (handle == nullptr) {
    return throwError(env, std::string("load: ") + dlerror());
  }
  auto preInit = reinterpret_cast<PreInitFunction>(dlsym(handle, "PreInit"));
  if (preInit == nullptr) {
    dlclose(handle);
    return throwError(env, "load: the library has no PreInit");
  }
  gAddon.handle = handle;

  // Node's own functions, found in the process's global scope. The add-on was
  // loaded with RTLD_LOCAL, so its forwarders of the same names are not there.
  std::vector<TableEntry> entries;
  for (const char* name : standardNames()) {
    if (void* function = dlsym(RTLD_DEFAULT, name)) {
      entries.push_back({name, function});
    }
  }
  // The extensions, and the host forms that replace Node's standard ones.
  for (const TableEntry& entry : ostra::host::hostExtensionEntries()) {
    entries.push_back(entry);
  }
  gAddon.supplied = static_cast<uint32_t>(entries.size());
  NapiTable table{entries.size(), entries.data()};
  void* callbacks[2] = {reinterpret_cast<void*>(&hostPost),
                        reinterpret_cast<void*>(&hostPostAfter)};
  CallbackTable callbackTable{2, callbacks};
  gAddon.preInitAnswer = preInit(&table, &callbackTable);

  napi_value result = nullptr;
  napi_create_object(env, &result);
  napi_set_named_property(env, result, "preInit", boolValue(env, gAddon.preInitAnswer));
  napi_set_named_property(env, result, "supplied", numberValue(env, gAddon.supplied));
  napi_set_named_property(env, result, "total", numberValue(env, kAddonFunctionCount));
  return result;
}

// drainPosted(): runs work that was posted but not yet run; for beforeExit.
napi_value drainPosted(napi_env env, napi_callback_info) {
  if (MainThreadPoster* poster = MainThreadPoster::instance()) {
    poster->drain();
  }
  napi_value undefined = nullptr;
  napi_get_undefined(env, &undefined);
  return undefined;
}

// addonCreateObject(): an object made by calling the add-on's own exported
// napi_create_object, which must reach Node's.
napi_value addonCreateObject(napi_env env, napi_callback_info) {
  using Fn = napi_status (*)(napi_env, napi_value*);
  auto fn = reinterpret_cast<Fn>(addonSymbol("napi_create_object"));
  if (fn == nullptr) {
    return throwError(env, "the add-on is not loaded");
  }
  napi_value object = nullptr;
  napi_status status = fn(env, &object);
  if (status != napi_ok) {
    return throwError(env, "napi_create_object through the add-on answered " +
                               std::to_string(static_cast<int>(status)));
  }
  return object;
}

// addonUvVersion(): the version of the libuv inside the add-on.
napi_value addonUvVersion(napi_env env, napi_callback_info) {
  using Fn = const char* (*)();
  auto fn = reinterpret_cast<Fn>(addonSymbol("uv_version_string"));
  if (fn == nullptr) {
    return throwError(env, "the add-on is not loaded");
  }
  napi_value text = nullptr;
  napi_create_string_utf8(env, fn(), NAPI_AUTO_LENGTH, &text);
  return text;
}

// Test support for the posting callbacks: postFromThreads(threads, perThread,
// delayMs) posts threads x perThread tasks from that many threads (with
// post-after when delayMs >= 0) and resolves with { ran, offMainThread } once
// every task has run.
//
// The probe keeps Node's loop alive only until its threads have finished
// posting, as an add-on with work in flight would; after that, only what the
// poster holds may keep the tasks from being lost.
struct PostProbe {
  napi_env env = nullptr;
  napi_deferred deferred = nullptr;
  uint32_t expected = 0;
  std::atomic<uint32_t> ran{0};
  std::atomic<uint32_t> offMainThread{0};
  std::atomic<uint32_t> threadsLeft{0};
  std::vector<std::thread> threads;
  uv_async_t postingDone{};
  bool settled = false;
  bool closed = false;

  void releaseIfDone() {
    if (settled && closed) {
      delete this;
    }
  }
};

void onPostingDone(uv_async_t* handle) {
  auto* probe = static_cast<PostProbe*>(handle->data);
  for (auto& t : probe->threads) {
    t.join();
  }
  uv_close(reinterpret_cast<uv_handle_t*>(handle), [](uv_handle_t* h) {
    auto* probe = static_cast<PostProbe*>(h->data);
    probe->closed = true;
    probe->releaseIfDone();
  });
}

void probeTask(void* arg) {
  auto* probe = static_cast<PostProbe*>(arg);
  MainThreadPoster* poster = MainThreadPoster::instance();
  if (poster == nullptr || !poster->onMainThread()) {
    probe->offMainThread.fetch_add(1);
  }
  if (probe->ran.fetch_add(1) + 1 != probe->expected) {
    return;
  }
  napi_env env = probe->env;
  napi_value result = nullptr;
  napi_create_object(env, &result);
  napi_set_named_property(env, result, "ran", numberValue(env, probe->ran));
  napi_set_named_property(env, result, "offMainThread", numberValue(env, probe->offMainThread));
  napi_resolve_deferred(env, probe->deferred, result);
  probe->settled = true;
  probe->releaseIfDone();
}

napi_value postFromThreads(napi_env env, napi_callback_info info) {
  size_t argc = 3;
  napi_value argv[3];
  napi_get_cb_info(env, info, &argc, argv, nullptr, nullptr);
  uint32_t threadCount = 0;
  uint32_t perThread = 0;
  int64_t delayMs = -1;
  if (argc >= 2) {
    napi_get_value_uint32(env, argv[0], &threadCount);
    napi_get_value_uint32(env, argv[1], &perThread);
  }
  if (argc > 2) {
    napi_get_value_int64(env, argv[2], &delayMs);
  }
  uv_loop_t* loop = nullptr;
  if (threadCount == 0 || perThread == 0 || napi_get_uv_event_loop(env, &loop) != napi_ok) {
    return throwError(env, "postFromThreads: threads and perThread must be positive");
  }
  auto* probe = new PostProbe;
  probe->env = env;
  probe->expected = threadCount * perThread;
  probe->threadsLeft = threadCount;
  napi_value promise = nullptr;
  napi_create_promise(env, &probe->deferred, &promise);
  uv_async_init(loop, &probe->postingDone, &onPostingDone);
  probe->postingDone.data = probe;
  for (uint32_t t = 0; t < threadCount; ++t) {
    probe->threads.emplace_back([probe, perThread, delayMs] {
      for (uint32_t i = 0; i < perThread; ++i) {
        if (delayMs < 0) {
          hostPost(&probeTask, probe);
        } else {
          hostPostAfter(&probeTask, probe, delayMs + (i % 3));
        }
      }
      if (probe->threadsLeft.fetch_sub(1) == 1) {
        uv_async_send(&probe->postingDone);
      }
    });
  }
  return promise;
}

// postInOrder(delaysMs): posts one task per delay (negative: at once), in that
// order; resolves, when the last task runs, with the
// indices of the tasks that had run by then, in the order they ran.
struct OrderProbe {
  napi_env env = nullptr;
  napi_deferred deferred = nullptr;
  std::vector<int64_t> delays;
  std::vector<uint32_t> ran;
  std::vector<std::pair<OrderProbe*, uint32_t>> tasks;
};

void orderTask(void* arg) {
  auto [probe, index] = *static_cast<std::pair<OrderProbe*, uint32_t>*>(arg);
  probe->ran.push_back(index);
  if (index + 1 == probe->tasks.size()) {
    napi_value order = nullptr;
    napi_create_array_with_length(probe->env, probe->ran.size(), &order);
    for (uint32_t i = 0; i < probe->ran.size(); ++i) {
      napi_set_element(probe->env, order, i, numberValue(probe->env, probe->ran[i]));
    }
    napi_resolve_deferred(probe->env, probe->deferred, order);
  }
  // Tasks that wait after the last one keep the probe until they run.
  if (probe->ran.size() == probe->tasks.size()) {
    delete probe;
  }
}

napi_value postInOrder(napi_env env, napi_callback_info info) {
  size_t argc = 1;
  napi_value argv[1] = {nullptr};
  napi_get_cb_info(env, info, &argc, argv, nullptr, nullptr);
  uint32_t count = 0;
  bool isArray = false;
  if (argc < 1 || napi_is_array(env, argv[0], &isArray) != napi_ok || !isArray ||
      napi_get_array_length(env, argv[0], &count) != napi_ok || count == 0) {
    return throwError(env, "postInOrder: a non-empty array of delays is required");
  }
  auto* probe = new OrderProbe;
  probe->env = env;
  for (uint32_t i = 0; i < count; ++i) {
    napi_value element = nullptr;
    int64_t delay = -1;
    napi_get_element(env, argv[0], i, &element);
    napi_get_value_int64(env, element, &delay);
    probe->delays.push_back(delay);
    probe->tasks.emplace_back(probe, i);
  }
  napi_value promise = nullptr;
  napi_create_promise(env, &probe->deferred, &promise);
  for (size_t i = 0; i < probe->delays.size(); ++i) {
    void* arg = &probe->tasks[i];
    if (probe->delays[i] < 0) {
      hostPost(&orderTask, arg);
    } else {
      hostPostAfter(&orderTask, arg, probe->delays[i]);
    }
  }
  return promise;
}

// loadTestModule(path): loads a native test module (a shared object linked
// against the add-on) and returns what its entry point publishes. The module is
// handed the same posting callbacks as the add-on, so it can build what Init
// builds.
using TestModuleInit = napi_value (*)(napi_env env, napi_value exports, CallbackTable* callbacks);

napi_value loadTestModule(napi_env env, napi_callback_info info) {
  size_t argc = 1;
  napi_value argv[1];
  napi_get_cb_info(env, info, &argc, argv, nullptr, nullptr);
  if (argc < 1 || gAddon.handle == nullptr) {
    return throwError(env, "loadTestModule: load the add-on first, then pass the module's path");
  }
  std::string path = utf8String(env, argv[0]);
  void* handle = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (handle == nullptr) {
    return throwError(env, std::string("loadTestModule: ") + dlerror());
  }
  auto entry = reinterpret_cast<TestModuleInit>(dlsym(handle, "ostraTestModuleInit"));
  if (entry == nullptr) {
    return throwError(env, "loadTestModule: the module has no ostraTestModuleInit");
  }
  static void* callbacks[2] = {reinterpret_cast<void*>(&hostPost),
                               reinterpret_cast<void*>(&hostPostAfter)};
  static CallbackTable callbackTable{2, callbacks};
  napi_value exports = nullptr;
  napi_create_object(env, &exports);
  return entry(env, exports, &callbackTable);
}

napi_value init(napi_env env, napi_value exports) {
  napi_property_descriptor properties[] = {
      {"load", nullptr, load, nullptr, nullptr, nullptr, napi_default, nullptr},
      {"drainPosted", nullptr, drainPosted, nullptr, nullptr, nullptr, napi_default, nullptr},
      {"addonCreateObject", nullptr, addonCreateObject, nullptr, nullptr, nullptr, napi_default,
       nullptr},
      {"addonUvVersion", nullptr, addonUvVersion, nullptr, nullptr, nullptr, napi_default, nullptr},
      {"postFromThreads", nullptr, postFromThreads, nullptr, nullptr, nullptr, napi_default,
       nullptr},
      {"postInOrder", nullptr, postInOrder, nullptr, nullptr, nullptr, napi_default, nullptr},
      {"loadTestModule", nullptr, loadTestModule, nullptr, nullptr, nullptr, napi_default, nullptr},
  };
  napi_define_properties(env, exports, sizeof(properties) / sizeof(properties[0]), properties);
  ostra::host::defineAddonProbes(env, exports, &addonSymbol);
  return exports;
}

}  // namespace

NAPI_MODULE_INIT() {
  return init(env, exports);
}
