// A native test module: a Context on Node's own environment, made the way the
// add-on's entry point makes it, with small functions for the node tests.

#include <atomic>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

// The add-on's Node-API declarations come before the helpers, which use them.
#include "napi/NapiFunctions.h"

#include "binding/context/Context.h"
#include "binding/objects/BaseProtectedValue.h"
#include "entry/ContextDelegateImpl.h"
#include "entry/OSTRAInit.h"
#include "host/ModuleCallbacks.h"
#include "host/NapiHelpers.h"
#include "support/common/TypeId.h"
#include "tests/common/binding_test_support.h"
#include "tests/common/watchdog.h"

namespace {

using ostra::host::arguments;
using ostra::host::boolValue;
using ostra::host::numberValue;
using ostra::host::objectValue;
using ostra::host::throwError;
using ostra::host::undefinedValue;
using ostra::host::utf8String;
using vesk::krel::BaseProtectedValue;
using vesk::krel::Context;
using vesk::krel::ContextDelegateImpl;
using vesk::krel::UncaughtExceptionEvent;

ostra::host::ModuleCallbacks gHost;
std::atomic<int64_t> gLastAfterMs{-1};

// The host's callbacks, with the delay of each post-after kept for the tests.
bool recordingPost(HostTaskFunction fn, void* arg) {
  return gHost.post(fn, arg);
}
bool recordingPostAfter(HostTaskFunction fn, void* arg, int64_t delayMs) {
  gLastAfterMs = delayMs;
  return gHost.postAfter(fn, arg, delayMs);
}

struct State {
  std::shared_ptr<ContextDelegateImpl> delegate;
  std::shared_ptr<Context> context;
  std::mutex mutex;
  std::map<int, BaseProtectedValue> values;
  int nextId = 1;
  std::atomic<int> ran{0};
  std::atomic<int> offJsThread{0};
  int willDestroyCount = 0;
  pthread_t jsThread{};
};

State& state() {
  static State* s = new State();  // lives as long as Node's environment may call in
  return *s;
}

int64_t intArg(napi_env env, napi_value value) {
  int64_t result = 0;
  napi_get_value_int64(env, value, &result);
  return result;
}

// A new Context on this environment: host environment, a group taken from it,
// the delegate over the host's callbacks.
void makeContext(napi_env env) {
  State& s = state();
  auto context = ostra::test::makeHostContext(env, s.delegate);
  context->onWillDestroyEvent().addListener([](Context*) { ++state().willDestroyCount; });
  s.context = std::move(context);
}

// newContext(): destroys the live Context (if any) and makes a fresh one.
napi_value newContext(napi_env env, napi_callback_info) {
  State& s = state();
  if (s.context != nullptr) {
    s.context->destroy();
  }
  s.values.clear();
  s.willDestroyCount = 0;
  makeContext(env);
  return undefinedValue(env);
}

napi_value listSize(napi_env env, napi_callback_info) {
  int size = 0;
  for (auto* handle = state().context->scopeRefs; handle != nullptr; handle = handle->next) {
    ++size;
  }
  return numberValue(env, size);
}

// protect(value) -> id of a new handle to it.
napi_value protect(napi_env env, napi_callback_info info) {
  State& s = state();
  napi_value value = arguments(env, info, 1)[0];
  std::lock_guard<std::mutex> lock(s.mutex);
  int id = s.nextId++;
  s.values.emplace(id, BaseProtectedValue(s.context, value));
  return numberValue(env, id);
}

BaseProtectedValue take(napi_env env, napi_value idValue) {
  State& s = state();
  std::lock_guard<std::mutex> lock(s.mutex);
  auto it = s.values.find(static_cast<int>(intArg(env, idValue)));
  if (it == s.values.end()) {
    return {};
  }
  BaseProtectedValue value = std::move(it->second);
  s.values.erase(it);
  return value;
}

// get(id) -> the value, or undefined when the handle gives none.
napi_value get(napi_env env, napi_callback_info info) {
  State& s = state();
  int id = static_cast<int>(intArg(env, arguments(env, info, 1)[0]));
  std::lock_guard<std::mutex> lock(s.mutex);
  auto it = s.values.find(id);
  napi_value value = it == s.values.end() ? nullptr : it->second.get();
  return value == nullptr ? undefinedValue(env) : value;
}

napi_value dropHere(napi_env env, napi_callback_info info) {
  BaseProtectedValue value = take(env, arguments(env, info, 1)[0]);
  value.clear();
  return undefinedValue(env);
}

// dropOnThreads(id, n): n copies of the handle, each dropped on its own thread
// at the same moment; returns once all threads are done.
napi_value dropOnThreads(napi_env env, napi_callback_info info) {
  auto argv = arguments(env, info, 2);
  BaseProtectedValue value = take(env, argv[0]);
  int64_t count = intArg(env, argv[1]);
  std::vector<BaseProtectedValue> copies(static_cast<size_t>(count), value);
  value.clear();
  std::atomic<int64_t> ready{0};
  std::vector<std::thread> threads;
  for (auto& copy : copies) {
    threads.emplace_back([&ready, &copy, count] {
      ready.fetch_add(1);
      while (ready.load() < count) {
      }
      copy.clear();
    });
  }
  for (auto& thread : threads) {
    thread.join();
  }
  return undefinedValue(env);
}

napi_value destroy(napi_env env, napi_callback_info) {
  state().context->destroy();
  return undefinedValue(env);
}

// The key under which a listener caches its handle in the Context's per-type values.
struct CachedByListener {};

// destroyWithListener(event, action, object): destroys the live Context with a
// listener that protects the object, on "willDestroy", on "didRunDestructors",
// or on "uncaughtException" raised by a failing engine call inside will-destroy.
// With action "drop" the handle goes at once, with "keep" it is kept past
// destroy under the id returned, with "cache" it is left in the Context's
// per-type values, which destroy clears. Returns { held, id }: held says
// whether the handle gave the object back inside the listener.
napi_value destroyWithListener(napi_env env, napi_callback_info info) {
  auto argv = arguments(env, info, 3);
  const std::string event = utf8String(env, argv[0]);
  const std::string action = utf8String(env, argv[1]);
  napi_value object = argv[2];
  State& s = state();
  std::shared_ptr<Context> context = s.context;

  bool held = false;
  int keptId = 0;
  auto act = [&](Context* c) {
    BaseProtectedValue value(c->shared_from_this(), object);
    napi_value got = value.get();
    bool same = false;
    if (got != nullptr) {
      napi_strict_equals(env, got, object, &same);
    }
    held = same;
    if (action == "keep") {
      std::lock_guard<std::mutex> lock(s.mutex);
      keptId = s.nextId++;
      s.values.emplace(keptId, value);
    } else if (action == "cache") {
      c->typeValues[vesk::utils::getTypeId<CachedByListener>()] = value;
    }
  };
  auto willDestroy = [&](Context* c) {
    if (event == "willDestroy") {
      act(c);
    } else if (event == "uncaughtException") {
      // The lookup fails on the pending exception, which goes to the listeners.
      napi_throw_error(env, nullptr, "thrown while destroying");
      c->getProperty(object, "payload");
    }
  };
  auto willId = context->onWillDestroyEvent().addListener(willDestroy);
  auto didId = context->onDidRunDestructorsEvent().addListener([&](Context* c) {
    if (event == "didRunDestructors") {
      act(c);
    }
  });
  auto uncaughtId =
      context->onUncaughtExceptionEvent().addListener([&](UncaughtExceptionEvent& uncaught) {
        uncaught.handled = true;
        act(uncaught.context().get());
      });
  {
    testing_support::Watchdog watchdog("destroyWithListener(" + event + ", " + action + ")");
    context->destroy();
  }
  context->onWillDestroyEvent().removeListener(willId);
  context->onDidRunDestructorsEvent().removeListener(didId);
  context->onUncaughtExceptionEvent().removeListener(uncaughtId);

  napi_value result = objectValue(env);
  napi_set_named_property(env, result, "held", boolValue(env, held));
  napi_set_named_property(env, result, "id", numberValue(env, keptId));
  return result;
}

napi_value status(napi_env env, napi_callback_info) {
  State& s = state();
  napi_value result = objectValue(env);
  auto set = [&](const char* key, napi_value value) {
    napi_set_named_property(env, result, key, value);
  };
  set("destroyed", boolValue(env, s.context->destroyed.load()));
  set("willDestroyCount", numberValue(env, s.willDestroyCount));
  set("ran", numberValue(env, s.ran.load()));
  set("offJsThread", numberValue(env, s.offJsThread.load()));
  set("lastAfterMs", numberValue(env, static_cast<double>(gLastAfterMs.load())));
  return result;
}

void countRun(const std::shared_ptr<Context>&) {
  State& s = state();
  if (pthread_equal(s.jsThread, pthread_self()) == 0) {
    s.offJsThread.fetch_add(1);
  }
  s.ran.fetch_add(1);
}

// postFromThreads(threads, perThread): async from that many threads at once.
napi_value postFromThreads(napi_env env, napi_callback_info info) {
  auto argv = arguments(env, info, 2);
  int64_t threadCount = intArg(env, argv[0]);
  int64_t perThread = intArg(env, argv[1]);
  State& s = state();
  s.ran = 0;
  s.offJsThread = 0;
  std::shared_ptr<Context> context = s.context;
  std::vector<std::thread> threads;
  for (int64_t t = 0; t < threadCount; ++t) {
    threads.emplace_back([context, perThread] {
      for (int64_t i = 0; i < perThread; ++i) {
        context->async(&countRun);
      }
    });
  }
  for (auto& thread : threads) {
    thread.join();
  }
  return undefinedValue(env);
}

// after(ns): one delayed task.
napi_value after(napi_env env, napi_callback_info info) {
  State& s = state();
  s.ran = 0;
  s.context->after(intArg(env, arguments(env, info, 1)[0]), &countRun);
  return undefinedValue(env);
}

// destroyInTask(): posts a task that destroys its own Context and then posts
// another task, which must not run.
napi_value destroyInTask(napi_env env, napi_callback_info) {
  State& s = state();
  s.ran = 0;
  s.context->async([](const std::shared_ptr<Context>& context) {
    context->destroy();
    context->async(&countRun);
    countRun(context);
  });
  return undefinedValue(env);
}

// failWithPending(object, claim): throws an Error, then reads a property of
// the object through the Context while it is pending, so the engine answers
// the lookup with a pending exception. The listener sees the exception and
// claims it when asked; the result says what it saw.
napi_value failWithPending(napi_env env, napi_callback_info info) {
  auto argv = arguments(env, info, 2);
  bool claim = false;
  napi_get_value_bool(env, argv[1], &claim);

  State& s = state();
  napi_value seen = nullptr;
  int calls = 0;
  auto id = s.context->onUncaughtExceptionEvent().addListener([&](UncaughtExceptionEvent& event) {
    ++calls;
    seen = event.exception();
    event.handled = claim;
  });
  napi_throw_error(env, nullptr, "pending boom");
  napi_value value = s.context->getProperty(argv[0], "answer");
  s.context->onUncaughtExceptionEvent().removeListener(id);

  bool pending = true;
  napi_is_exception_pending(env, &pending);
  napi_value result = objectValue(env);
  napi_set_named_property(env, result, "listenerCalls", numberValue(env, calls));
  napi_set_named_property(env, result, "exception", seen == nullptr ? undefinedValue(env) : seen);
  napi_set_named_property(env, result, "stillPending", boolValue(env, pending));
  // The failed lookup hands back its key.
  napi_set_named_property(env, result, "value", value == nullptr ? undefinedValue(env) : value);
  return result;
}

}  // namespace

extern "C" __attribute__((visibility("default"))) napi_value ostraTestModuleInit(
    napi_env env, napi_value exports, callback_table* callbacks) {
  gHost = ostra::host::readModuleCallbacks(callbacks);
  if (gHost.post == nullptr || gHost.postAfter == nullptr) {
    return throwError(env, "context module: the host gave no posting callbacks");
  }
  State& s = state();
  s.jsThread = pthread_self();
  if (s.delegate == nullptr) {
    s.delegate = std::make_shared<ContextDelegateImpl>(&recordingPost, &recordingPostAfter);
  }
  makeContext(env);

  ostra::host::defineMethods(env, exports,
                             {
                                 {"newContext", newContext},
                                 {"listSize", listSize},
                                 {"protect", protect},
                                 {"get", get},
                                 {"dropHere", dropHere},
                                 {"dropOnThreads", dropOnThreads},
                                 {"destroy", destroy},
                                 {"destroyWithListener", destroyWithListener},
                                 {"status", status},
                                 {"postFromThreads", postFromThreads},
                                 {"after", after},
                                 {"destroyInTask", destroyInTask},
                                 {"failWithPending", failWithPending},
                             });
  return exports;
}
