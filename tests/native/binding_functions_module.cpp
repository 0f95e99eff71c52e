// A native test module for native functions: a probe helper whose behaviour
// each function chooses by its mode, and counters of what ran.

#include <atomic>
#include <memory>
#include <stdexcept>
#include <string>

#include "binding/context/Context.h"
#include "binding/functions/VeskCallbackHelper.h"
#include "tests/common/binding_test_support.h"

namespace ostra::test {
namespace {

using vesk::krel::Context;
using vesk::krel::VeskCallbackHelper;

std::atomic<int> gCalls{0};
std::atomic<int> gConstructs{0};
std::atomic<int> gDeleted{0};

class ProbeHelper : public VeskCallbackHelper {
 public:
  explicit ProbeHelper(std::string mode) : mode_(std::move(mode)) {}
  ~ProbeHelper() override { ++gDeleted; }

  napi_value executeImpl(napi_value thisValue, size_t argc, const napi_value* argv,
                         napi_value* exception) const override {
    ++gCalls;
    return behave(thisValue, argc, argv, exception);
  }

  napi_value constructImpl(size_t argc, const napi_value* argv,
                           napi_value* exception) const override {
    ++gConstructs;
    return behave(nullptr, argc, argv, exception);
  }

 private:
  napi_value behave(napi_value thisValue, size_t argc, const napi_value* argv,
                    napi_value* exception) const {
    std::shared_ptr<Context> context = this->context.lock();
    napi_env env = context->env;
    if (mode_ == "runtimeError") {
      throw std::runtime_error("boom");
    }
    if (mode_ == "int") {
      throw 42;
    }
    if (mode_ == "nullSlot") {
      napi_get_null(env, exception);
      return jsString("result");
    }
    if (mode_ == "error") {
      *exception = vesk::krel::makeErrorValue(*context, "stored");
      return jsString("ignored");
    }
    if (mode_ == "nothing") {
      return nullptr;
    }
    napi_value args = context->makeArrayRef(argc, argv);
    return jsObject({{"argc", jsNumber(static_cast<double>(argc))},
                     {"argvIsNull", jsBool(argv == nullptr)},
                     {"args", args},
                     {"this", thisValue}});
  }

  std::string mode_;
};

// makeFunction(mode): a function over a new probe helper.
napi_value makeFunction(napi_env env, napi_callback_info info) {
  std::string mode = stringArg(CallArguments(env, info, 1)[0]);
  return ModuleContext::get()->makeFunctionWithHelper(std::make_unique<ProbeHelper>(mode));
}

// counters(): what the probes did, and how many helpers the Context lists.
napi_value counters(napi_env, napi_callback_info) {
  return jsObject(
      {{"calls", jsNumber(gCalls)},
       {"constructs", jsNumber(gConstructs)},
       {"deleted", jsNumber(gDeleted)},
       {"helpers", jsNumber(static_cast<double>(ModuleContext::get()->helpers.size()))}});
}

// destroyButKeep(): destroys the Context while a native owner keeps it, and
// makes a new one.
napi_value destroyButKeep(napi_env, napi_callback_info) {
  ModuleContext::keep(ModuleContext::get());
  ModuleContext::renew();
  return jsUndefined();
}

}  // namespace
}  // namespace ostra::test

OSTRA_TEST_MODULE({{"makeFunction", makeFunction},
                   {"counters", counters},
                   {"destroyButKeep", destroyButKeep}})
