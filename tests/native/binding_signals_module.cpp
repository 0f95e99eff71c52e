// A native test module for SignalDispatcher: dispatchers only their wrappers
// own (counted through their lives), dispatchers also held natively, and
// native triggers from the JS thread and from many threads at once.

#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "binding/async/SignalDispatcher.h"
#include "binding/context/Context.h"
#include "binding/functions/MethodAdapters.h"
#include "binding/functions/PropertyDefinition.h"
#include "binding/objects/PrototypeRef.h"
#include "tests/common/binding_test_support.h"

namespace ostra::test {
namespace {

using vesk::krel::Context;
using vesk::krel::MethodDefinition;
using vesk::krel::SignalDispatcher;
using vesk::krel::toMethod;
using vesk::krel::VeskCallbackInfo;

// Serials of the live dispatchers; they may be freed on any thread.
std::mutex gLiveMutex;
std::set<int> gLive;
int gNextSerial = 1;

// Wrapped as a SignalDispatcher; records its life under its serial.
class CountedDispatcher : public SignalDispatcher {
 public:
  CountedDispatcher() {
    std::lock_guard<std::mutex> lock(gLiveMutex);
    serial_ = gNextSerial++;
    gLive.insert(serial_);
  }
  ~CountedDispatcher() override {
    std::lock_guard<std::mutex> lock(gLiveMutex);
    gLive.erase(serial_);
  }
  CountedDispatcher(const CountedDispatcher&) = delete;
  CountedDispatcher& operator=(const CountedDispatcher&) = delete;
  int serial() const { return serial_; }

 private:
  int serial_ = 0;
};

// Dispatchers held natively as well as by their wrappers.
std::vector<std::shared_ptr<SignalDispatcher>>& held() {
  static auto* dispatchers = new std::vector<std::shared_ptr<SignalDispatcher>>();
  return *dispatchers;
}

std::shared_ptr<SignalDispatcher> dispatcherOf(VeskCallbackInfo& info, napi_value value) {
  return info.context->lookupSharedPtr<SignalDispatcher>(value);
}

// create(): a dispatcher only its wrapper owns.
napi_value create(VeskCallbackInfo& info) {
  std::shared_ptr<SignalDispatcher> dispatcher = std::make_shared<CountedDispatcher>();
  return info.context->makeSharedPtr(dispatcher);
}

// serial(dispatcher): its serial; isAlive(serial): whether it lives.
int serial(VeskCallbackInfo& info, napi_value value) {
  auto dispatcher = std::dynamic_pointer_cast<CountedDispatcher>(dispatcherOf(info, value));
  return dispatcher == nullptr ? 0 : dispatcher->serial();
}

bool isAlive(VeskCallbackInfo&, int serial) {
  std::lock_guard<std::mutex> lock(gLiveMutex);
  return gLive.count(serial) != 0;
}

// hold(dispatcher) / releaseHeld(): native owners beside the wrappers.
void hold(VeskCallbackInfo& info, napi_value value) {
  held().push_back(dispatcherOf(info, value));
}

void releaseHeld(VeskCallbackInfo&) {
  held().clear();
}

// fireHeld(name): triggers every held dispatcher from the JS thread.
void fireHeld(VeskCallbackInfo&, const std::string& name) {
  for (const auto& dispatcher : held()) {
    dispatcher->trigger(name);
  }
}

// heldWrapper(index): the JavaScript object of a held dispatcher now (made
// anew once the last one was collected).
std::shared_ptr<SignalDispatcher> heldWrapper(VeskCallbackInfo&, int index) {
  if (index < 0 || static_cast<size_t>(index) >= held().size()) {
    return nullptr;
  }
  return held()[static_cast<size_t>(index)];
}

// fire(dispatcher, name[, text]): a native trigger on the JS thread.
void fire(VeskCallbackInfo& info, napi_value value, const std::string& name) {
  std::shared_ptr<SignalDispatcher> dispatcher = dispatcherOf(info, value);
  if (info.argc < 3) {
    dispatcher->trigger(name);
  } else {
    dispatcher->trigger(name, info.context->valueToString(info.argv[2]));
  }
}

// fireMany(dispatcher, name, count): count native triggers in a row.
void fireMany(VeskCallbackInfo& info, napi_value value, const std::string& name, int count) {
  std::shared_ptr<SignalDispatcher> dispatcher = dispatcherOf(info, value);
  for (int i = 0; i < count; ++i) {
    dispatcher->trigger(name);
  }
}

// fireFromThreads(dispatcher, name, threads, perThread): each thread triggers
// the name with "<thread>:<index>" for index 0 up; all threads are joined
// before the call returns.
void fireFromThreads(VeskCallbackInfo& info, napi_value value, const std::string& name, int threads,
                     int perThread) {
  std::shared_ptr<SignalDispatcher> dispatcher = dispatcherOf(info, value);
  std::vector<std::thread> workers;
  for (int t = 0; t < threads; ++t) {
    workers.emplace_back([dispatcher, name, t, perThread] {
      for (int i = 0; i < perThread; ++i) {
        dispatcher->trigger(name, std::to_string(t) + ":" + std::to_string(i));
      }
    });
  }
  for (std::thread& worker : workers) {
    worker.join();
  }
}

napi_value api(napi_env, napi_callback_info) {
  return ModuleContext::get()->makeDictionary(
      MethodDefinition{"create", toMethod(&create)}, MethodDefinition{"serial", toMethod(&serial)},
      MethodDefinition{"isAlive", toMethod(&isAlive)}, MethodDefinition{"hold", toMethod(&hold)},
      MethodDefinition{"releaseHeld", toMethod(&releaseHeld)},
      MethodDefinition{"fireHeld", toMethod(&fireHeld)},
      MethodDefinition{"heldWrapper", toMethod(&heldWrapper)},
      MethodDefinition{"fire", toMethod(&fire)}, MethodDefinition{"fireMany", toMethod(&fireMany)},
      MethodDefinition{"fireFromThreads", toMethod(&fireFromThreads)});
}

}  // namespace
}  // namespace ostra::test

OSTRA_TEST_MODULE({{"api", api}})
