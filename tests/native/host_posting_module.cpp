// A native test module for the host's posting callbacks, which it is handed
// as the add-on is: work posted from other threads, in order, and across the
// environment's teardown.

#include <node_api.h>
#include <uv.h>

#include <atomic>
#include <cstdint>
#include <mutex>
#include <thread>
#include <utility>
#include <vector>

#include "host/ModuleCallbacks.h"
#include "host/NapiHelpers.h"

namespace {

using ostra::host::firstArgument;
using ostra::host::numberValue;
using ostra::host::objectValue;
using ostra::host::throwError;

ostra::host::ModuleCallbacks gHost;

// postFromThreads(threads, perThread, delayMs) posts threads x perThread tasks
// from that many threads (with post-after when delayMs >= 0) and resolves with
// { ran, offMainThread } once every task has run.
//
// The probe keeps Node's loop alive only until its threads have finished
// posting, as an add-on with work in flight would; after that, only what the
// poster holds may keep the tasks from being lost.
struct PostProbe {
  napi_env env = nullptr;
  napi_deferred deferred = nullptr;
  std::thread::id mainThread = std::this_thread::get_id();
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
  if (std::this_thread::get_id() != probe->mainThread) {
    probe->offMainThread.fetch_add(1);
  }
  if (probe->ran.fetch_add(1) + 1 != probe->expected) {
    return;
  }
  napi_env env = probe->env;
  napi_value result = objectValue(env);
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
          gHost.post(&probeTask, probe);
        } else {
          gHost.postAfter(&probeTask, probe, delayMs + (i % 3));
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
  napi_value delays = firstArgument(env, info);
  uint32_t count = 0;
  bool isArray = false;
  if (delays == nullptr || napi_is_array(env, delays, &isArray) != napi_ok || !isArray ||
      napi_get_array_length(env, delays, &count) != napi_ok || count == 0) {
    return throwError(env, "postInOrder: a non-empty array of delays is required");
  }
  auto* probe = new OrderProbe;
  probe->env = env;
  for (uint32_t i = 0; i < count; ++i) {
    napi_value element = nullptr;
    int64_t delay = -1;
    napi_get_element(env, delays, i, &element);
    napi_get_value_int64(env, element, &delay);
    probe->delays.push_back(delay);
    probe->tasks.emplace_back(probe, i);
  }
  napi_value promise = nullptr;
  napi_create_promise(env, &probe->deferred, &promise);
  for (size_t i = 0; i < probe->delays.size(); ++i) {
    void* arg = &probe->tasks[i];
    if (probe->delays[i] < 0) {
      gHost.post(&orderTask, arg);
    } else {
      gHost.postAfter(&orderTask, arg, probe->delays[i]);
    }
  }
  return promise;
}

// postUntilRefused(threads): that many threads post (now and after a delay,
// in turn) until a post answers false, as an add-on's threads may across its
// environment's teardown. joinPosting() waits for them; it and postingStatus()
// answer { accepted, refused, ran }. Process-wide, so that an environment
// other than the one torn down can read the outcome.
struct RefusalProbe {
  std::atomic<uint64_t> accepted{0};
  std::atomic<uint64_t> refused{0};
  std::atomic<uint64_t> ran{0};
  std::mutex mutex;
  std::vector<std::thread> threads;
};

// Never destroyed: its threads may outlive every environment.
RefusalProbe& refusalProbe() {
  static RefusalProbe* const probe = new RefusalProbe();
  return *probe;
}

void refusalTask(void* arg) {
  static_cast<RefusalProbe*>(arg)->ran.fetch_add(1);
}

void postUntilRefusedOn(RefusalProbe* probe) {
  for (uint64_t i = 0;; ++i) {
    const bool accepted =
        i % 2 == 0 ? gHost.post(&refusalTask, probe) : gHost.postAfter(&refusalTask, probe, 1);
    if (!accepted) {
      probe->refused.fetch_add(1);
      return;
    }
    probe->accepted.fetch_add(1);
  }
}

napi_value refusalStatus(napi_env env) {
  RefusalProbe& probe = refusalProbe();
  napi_value result = objectValue(env);
  napi_set_named_property(env, result, "accepted", numberValue(env, probe.accepted.load()));
  napi_set_named_property(env, result, "refused", numberValue(env, probe.refused.load()));
  napi_set_named_property(env, result, "ran", numberValue(env, probe.ran.load()));
  return result;
}

napi_value postUntilRefused(napi_env env, napi_callback_info info) {
  uint32_t threadCount = 0;
  if (napi_get_value_uint32(env, firstArgument(env, info), &threadCount) != napi_ok ||
      threadCount == 0) {
    return throwError(env, "postUntilRefused: a positive thread count is required");
  }
  RefusalProbe& probe = refusalProbe();
  std::lock_guard lock(probe.mutex);
  for (uint32_t t = 0; t < threadCount; ++t) {
    probe.threads.emplace_back(&postUntilRefusedOn, &probe);
  }
  return nullptr;
}

napi_value postingStatus(napi_env env, napi_callback_info) {
  return refusalStatus(env);
}

napi_value joinPosting(napi_env env, napi_callback_info) {
  RefusalProbe& probe = refusalProbe();
  std::vector<std::thread> threads;
  {
    std::lock_guard lock(probe.mutex);
    threads.swap(probe.threads);
  }
  for (std::thread& thread : threads) {
    thread.join();
  }
  return refusalStatus(env);
}

}  // namespace

extern "C" __attribute__((visibility("default"))) napi_value ostraTestModuleInit(
    napi_env env, napi_value exports, callback_table* callbacks) {
  // Set once: threads of an earlier load may still be posting through it.
  if (gHost.post == nullptr) {
    gHost = ostra::host::readModuleCallbacks(callbacks);
  }
  if (gHost.post == nullptr || gHost.postAfter == nullptr) {
    return throwError(env, "posting module: the host gave no posting callbacks");
  }
  ostra::host::defineMethods(env, exports,
                             {
                                 {"postFromThreads", postFromThreads},
                                 {"postInOrder", postInOrder},
                                 {"postUntilRefused", postUntilRefused},
                                 {"postingStatus", postingStatus},
                                 {"joinPosting", joinPosting},
                             });
  return exports;
}
