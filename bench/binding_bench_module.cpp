// The binding library's road for the operations bench/binding_bench.mjs
// measures: a method published with toMethod, wrapping and unwrapping a
// native object, and making strings.

#include <memory>
#include <string>

#include "binding/context/Context.h"
#include "binding/context/NAPIScopes.h"
#include "binding/functions/MethodAdapters.h"
#include "binding/functions/PropertyDefinition.h"
#include "binding/objects/BaseProtectedValue.h"
#include "tests/common/binding_test_support.h"

namespace ostra::test {
namespace {

using vesk::krel::Context;
using vesk::krel::MethodDefinition;
using vesk::krel::toMethod;
using vesk::krel::VeskCallbackInfo;

struct Point {
  static void buildPrototype(const std::shared_ptr<Context>&, napi_value, napi_value) {}
  int x = 1;
};

long long add(VeskCallbackInfo&, int a, int b) {
  return static_cast<long long>(a) + b;
}

// Runs body count times, each in a handle scope of its own.
template <typename Body>
napi_value repeat(napi_env env, napi_callback_info info, Body body) {
  auto count = static_cast<long>(numberArg(CallArguments(env, info, 1)[0]));
  long sum = 0;
  for (long i = 0; i < count; ++i) {
    napi_handle_scope scope = nullptr;
    napi_open_handle_scope(env, &scope);
    sum += body();
    napi_close_handle_scope(env, scope);
  }
  return ModuleContext::get()->toJS(sum);
}

// wrap(count): a new native object wrapped and unwrapped, count times.
napi_value wrap(napi_env env, napi_callback_info info) {
  const auto& context = ModuleContext::get();
  return repeat(env, info, [&] {
    napi_value wrapper = context->makeSharedPtr(std::make_shared<Point>());
    return context->lookupSharedPtr<Point>(wrapper)->x;
  });
}

// rewrap(count): the same live native object wrapped and unwrapped.
napi_value rewrap(napi_env env, napi_callback_info info) {
  const auto& context = ModuleContext::get();
  static auto* kept = new std::shared_ptr<Point>(std::make_shared<Point>());
  static auto* anchor = new vesk::krel::BaseProtectedValue(context, context->makeSharedPtr(*kept));
  static_cast<void>(anchor);
  return repeat(env, info, [&] {
    napi_value wrapper = context->makeSharedPtr(*kept);
    return context->lookupSharedPtr<Point>(wrapper)->x;
  });
}

template <size_t kSize>
napi_value strings(napi_env env, napi_callback_info info) {
  const auto& context = ModuleContext::get();
  static const std::string text(kSize, 'a');
  return repeat(env, info, [&] { return context->makeStringValue(text) != nullptr ? 1 : 0; });
}

// What the library's road spends in the stand-in host's extensions, to read
// the ratios by: a napi_is_empty test, a callback's escapable handle scope
// with its context scope, and a read of an object's private native pointer.
napi_value hostEmptyTest(napi_env env, napi_callback_info info) {
  const auto& context = ModuleContext::get();
  napi_value value = context->makeStringValue("x");
  return repeat(env, info, [&] { return context->isEmpty(value) ? 0 : 1; });
}

napi_value hostCallbackScope(napi_env env, napi_callback_info info) {
  Context* context = ModuleContext::get().get();
  return repeat(env, info, [&] {
    vesk::krel::NAPIEscapableHandleScope scope(context);
    return 1;
  });
}

napi_value hostPrivateRead(napi_env env, napi_callback_info info) {
  const auto& context = ModuleContext::get();
  static auto* kept = new std::shared_ptr<Point>(std::make_shared<Point>());
  static auto* anchor = new vesk::krel::BaseProtectedValue(context, context->makeSharedPtr(*kept));
  napi_value wrapper = anchor->get();
  return repeat(env, info, [&] {
    void* data = nullptr;
    napi_get_object_private(wrapper, &data);
    return data == nullptr ? 0 : 1;
  });
}

// A handle scope alone, the floor of every native loop here.
napi_value emptyLoop(napi_env env, napi_callback_info info) {
  return repeat(env, info, [] { return 1; });
}

napi_value api(napi_env, napi_callback_info) {
  return ModuleContext::get()->makeDictionary(MethodDefinition{"add", toMethod(&add)});
}

}  // namespace
}  // namespace ostra::test

OSTRA_TEST_MODULE({{"api", api},
                   {"wrap", wrap},
                   {"rewrap", rewrap},
                   {"strings16", strings<16>},
                   {"strings64k", strings<65536>},
                   {"hostEmptyTest", hostEmptyTest},
                   {"hostCallbackScope", hostCallbackScope},
                   {"hostPrivateRead", hostPrivateRead},
                   {"emptyLoop", emptyLoop}})
