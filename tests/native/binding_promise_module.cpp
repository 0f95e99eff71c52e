// A native test module for Promise: promises kept by id, settled from the JS
// thread or from other threads, awaited as JavaScript promises (in the
// module's Context or in a second Context on the same environment) or by
// blocking calls.

#include <atomic>
#include <chrono>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "binding/async/Promise.h"
#include "binding/context/Context.h"
#include "binding/functions/MethodAdapters.h"
#include "binding/functions/PropertyDefinition.h"
#include "binding/functions/VeskUndefinedType.h"
#include "napi/NapiFunctions.h"
#include "tests/common/binding_test_support.h"

namespace ostra::test {
namespace {

using vesk::krel::Context;
using vesk::krel::MethodDefinition;
using vesk::krel::Promise;
using vesk::krel::toMethod;
using vesk::krel::toSyncMethod;
using vesk::krel::VeskCallbackInfo;
using vesk::krel::VeskUndefinedType;

using PromisePtr = std::shared_ptr<Promise>;

// A native result whose JavaScript value is a wrapper object, one per Context.
class Thing {
 public:
  explicit Thing(int serial) : serial_(serial) {}
  long long serial(VeskCallbackInfo&) { return serial_; }

  static void buildPrototype(const std::shared_ptr<Context>& context, napi_value,
                             napi_value prototype) {
    context->setProperties(prototype, MethodDefinition{"serial", toMethod(&Thing::serial)});
  }

 private:
  int serial_;
};

// A native copy of a JavaScript result: undefined, a number or a string.
struct NativeValue {
  enum class Kind { Undefined, Number, Text } kind = Kind::Undefined;
  double number = 0;
  std::string text;
};

NativeValue nativeValue(Context& context, napi_value value) {
  napi_valuetype type = napi_undefined;
  napi_typeof(context.env, value, &type);
  if (type == napi_number) {
    return {NativeValue::Kind::Number, context.valueToDouble(value), {}};
  }
  if (type == napi_string) {
    return {NativeValue::Kind::Text, 0, context.stringRefToString(value)};
  }
  return {};
}

bool settle(Promise& promise, bool success, const NativeValue& value) {
  switch (value.kind) {
    case NativeValue::Kind::Number:
      return promise.setResult(success, value.number);
    case NativeValue::Kind::Text:
      return promise.setResult(success, value.text);
    case NativeValue::Kind::Undefined:
      break;
  }
  return success ? promise.resolve() : promise.reject();
}

struct State {
  std::map<int, PromisePtr> promises;
  int nextId = 1;
  int nextSerial = 1;
  std::shared_ptr<Context> second;
  std::mutex threadsMutex;
  std::vector<std::thread> threads;
  std::atomic<int> accepted{0};
};

State& state() {
  static State* s = new State();  // lives as long as Node's environment may call in
  return *s;
}

void startThread(std::function<void()> work) {
  State& s = state();
  std::lock_guard<std::mutex> lock(s.threadsMutex);
  s.threads.emplace_back(std::move(work));
}

PromisePtr found(int id) {
  auto entry = state().promises.find(id);
  return entry == state().promises.end() ? nullptr : entry->second;
}

// create(): a new pending promise's id.
int create(VeskCallbackInfo&) {
  State& s = state();
  const int id = s.nextId++;
  s.promises[id] = std::make_shared<Promise>("PromiseTest::create");
  return id;
}

// promise(id): its JavaScript promise in the calling Context; waitSync(id)
// blocks for its result.
PromisePtr promise(VeskCallbackInfo&, int id) {
  return found(id);
}

// release(id): the module forgets the promise; what else holds it decides
// whether it lives on.
void release(VeskCallbackInfo&, int id) {
  state().promises.erase(id);
}

// settle(id, success, value) on the JS thread: true when it was the first.
bool settleHere(VeskCallbackInfo& info, int id, int success, napi_value value) {
  PromisePtr target = found(id);
  return target != nullptr && settle(*target, success != 0, nativeValue(*info.context, value));
}

// settleOnThread(id, success, value, delayMs): settled by a new thread after
// the delay.
void settleOnThread(VeskCallbackInfo& info, int id, int success, napi_value value, int delayMs) {
  PromisePtr target = found(id);
  NativeValue copy = nativeValue(*info.context, value);
  startThread([target, success, copy, delayMs] {
    std::this_thread::sleep_for(std::chrono::milliseconds(delayMs));
    if (target != nullptr && settle(*target, success != 0, copy)) {
      ++state().accepted;
    }
  });
}

// holdOnThread(id, delayMs): a new thread holds the promise for the delay and
// drops it unsettled; the module forgets it at once.
void holdOnThread(VeskCallbackInfo&, int id, int delayMs) {
  PromisePtr held = found(id);
  state().promises.erase(id);
  startThread([held = std::move(held), delayMs]() mutable {
    std::this_thread::sleep_for(std::chrono::milliseconds(delayMs));
    held.reset();
  });
}

// dropSync(id, delayMs): the module forgets the promise and blocks on it
// while a new thread holds it for the delay and then drops it unsettled (for
// a negative delay no thread holds it: the waiter is its only owner).
PromisePtr drop(VeskCallbackInfo& info, int id, int delayMs) {
  PromisePtr target = found(id);
  if (delayMs >= 0) {
    holdOnThread(info, id, delayMs);
  } else {
    release(info, id);
  }
  return target;
}

// settleThing(id): resolves with a new Thing.
bool settleThing(VeskCallbackInfo&, int id) {
  PromisePtr target = found(id);
  return target != nullptr &&
         target->setResult(true, std::make_shared<Thing>(state().nextSerial++));
}

// settleThrowing(id, onThread): resolves with a maker that throws.
void settleThrowing(VeskCallbackInfo&, int id, int onThread) {
  PromisePtr target = found(id);
  auto work = [target] {
    target->setResult(true, [](const std::shared_ptr<Context>&) -> napi_value {
      throw std::runtime_error("maker failed");
    });
  };
  if (onThread != 0) {
    startThread(work);
  } else {
    work();
  }
}

// settleWithNoValue(id, success): settled with a maker that gives no value,
// as when the engine cannot make it.
bool settleWithNoValue(VeskCallbackInfo&, int id, int success) {
  PromisePtr target = found(id);
  return target != nullptr &&
         target->setResult(success != 0,
                           [](const std::shared_ptr<Context>&) -> napi_value { return nullptr; });
}

// stress(threads, perThread): threads x perThread promises, each settled by
// two threads at once with the same result: number i resolves when i is not a
// multiple of 3, else the string "r<i>" rejects. Half the JavaScript promises
// are asked for before the threads start, half while they run.
napi_value stress(VeskCallbackInfo& info, int threads, int perThread) {
  const int count = threads * perThread;
  auto promises = std::make_shared<std::vector<PromisePtr>>();
  for (int i = 0; i < count; ++i) {
    promises->push_back(std::make_shared<Promise>("PromiseTest::stress"));
  }
  std::vector<napi_value> results(count, nullptr);
  for (int i = 0; i < count; i += 2) {
    results[i] = Promise::toJS(info.context, (*promises)[i]);
  }
  state().accepted = 0;
  for (int t = 0; t < threads; ++t) {
    startThread([promises, t, threads] {
      // Thread t settles the promises of slots t and t - 1.
      for (int slot : {t, (t + threads - 1) % threads}) {
        for (size_t i = slot; i < promises->size(); i += threads) {
          // A reference of the thread's own for each call, as settling code holds one.
          const PromisePtr target = (*promises)[i];
          // Appended, not "r" + ...: GCC 12 at -O2 sees a false -Wrestrict in that form.
          const bool accepted =
              i % 3 != 0 ? target->setResult(true, static_cast<int>(i))
                         : target->setResult(false, std::string("r").append(std::to_string(i)));
          if (accepted) {
            ++state().accepted;
          }
        }
      }
    });
  }
  for (int i = 1; i < count; i += 2) {
    results[i] = Promise::toJS(info.context, (*promises)[i]);
  }
  return info.context->makeArrayRef(results.size(), results.data());
}

// joinThreads(): waits for the module's threads; answers how many settlements
// they had accepted.
int joinThreads(VeskCallbackInfo&) {
  State& s = state();
  std::vector<std::thread> threads;
  {
    std::lock_guard<std::mutex> lock(s.threadsMutex);
    threads = std::move(s.threads);
  }
  for (std::thread& thread : threads) {
    thread.join();
  }
  return s.accepted.exchange(0);
}

PromisePtr nullPromise(VeskCallbackInfo&) {
  return nullptr;
}

// A blocking call that had already recorded a failure before it waited.
napi_value failedThenNullSync(VeskCallbackInfo& info) {
  info.hasException = true;
  *info.exception = info.context->makeStringValue("recorded first");
  return Promise::toJSWithSyncWait(info, nullptr);
}

PromisePtr resolvedPromise(VeskCallbackInfo&) {
  return Promise::resolved();
}
PromisePtr rejectedPromise(VeskCallbackInfo&) {
  return Promise::rejected();
}

napi_value exportAPI(const std::shared_ptr<Context>& context) {
  return context->makeDictionary(
      MethodDefinition{"create", toMethod(&create)},
      MethodDefinition{"promise", toMethod(&promise)},
      MethodDefinition{"waitSync", toSyncMethod(&promise)},
      MethodDefinition{"release", toMethod(&release)},
      MethodDefinition{"settle", toMethod(&settleHere)},
      MethodDefinition{"settleOnThread", toMethod(&settleOnThread)},
      MethodDefinition{"holdOnThread", toMethod(&holdOnThread)},
      MethodDefinition{"dropSync", toSyncMethod(&drop)},
      MethodDefinition{"settleThing", toMethod(&settleThing)},
      MethodDefinition{"settleThrowing", toMethod(&settleThrowing)},
      MethodDefinition{"settleWithNoValue", toMethod(&settleWithNoValue)},
      MethodDefinition{"stress", toMethod(&stress)},
      MethodDefinition{"joinThreads", toMethod(&joinThreads)},
      MethodDefinition{"nullPromise", toMethod(&nullPromise)},
      MethodDefinition{"nullPromiseSync", toSyncMethod(&nullPromise)},
      MethodDefinition{"failedThenNullSync", toMethod(&failedThenNullSync)},
      MethodDefinition{"resolved", toMethod(&resolvedPromise)},
      MethodDefinition{"rejected", toMethod(&rejectedPromise)});
}

// api(): the functions made in the module's Context.
napi_value api(napi_env, napi_callback_info) {
  return exportAPI(ModuleContext::get());
}

// secondApi(): the same functions made in a second Context on the same
// environment (made on first use), so that calls through them ask in it.
napi_value secondApi(napi_env, napi_callback_info) {
  State& s = state();
  if (s.second == nullptr || s.second->destroyed.load()) {
    const auto& first = ModuleContext::get();
    s.second = makeHostContext(first->env, first->delegate.lock());
  }
  return exportAPI(s.second);
}

// destroySecond(): destroys the second Context (kept alive, as a native owner
// would keep it).
napi_value destroySecond(napi_env, napi_callback_info) {
  State& s = state();
  if (s.second != nullptr) {
    s.second->destroy();
    ModuleContext::keep(std::move(s.second));
  }
  return jsUndefined();
}

}  // namespace
}  // namespace ostra::test

OSTRA_TEST_MODULE({{"api", api}, {"secondApi", secondApi}, {"destroySecond", destroySecond}})
