// The roads bench/scripts.bench.mjs compares, all through the four-argument
// Context::runScript: a script compiled once and kept under a key, then run
// again and again; the same source compiled and run each time; and, to read
// the second by, a source text new to the engine each time, which the
// engine's own cache of compiled sources cannot serve.

#include <memory>
#include <string>

#include "binding/context/Context.h"
#include "binding/scripts/RunScriptOptions.h"
#include "binding/scripts/ScriptCacheKey.h"
#include "binding/scripts/TryCatchResult.h"
#include "tests/common/binding_test_support.h"

namespace ostra::test {
namespace {

using vesk::krel::RunScriptOptions;
using vesk::krel::ScriptCacheKey;
using vesk::krel::TryCatchResult;

struct Source {
  std::string text;
  std::string name;
};

Source& current() {
  static auto* source = new Source();
  return *source;
}

// use(text, name): the source the roads run from now on; the kept script of
// each name is compiled on its first run.
napi_value use(napi_env env, napi_callback_info info) {
  auto argv = CallArguments(env, info, 2);
  current() = Source{stringArg(argv[0]), stringArg(argv[1])};
  return jsUndefined();
}

RunScriptOptions keptOptions() {
  RunScriptOptions options;
  options.keepCompiledScript = true;
  options.cacheKey = ScriptCacheKey("bench", current().name);
  return options;
}

// Runs count times, each run in a handle scope of its own, with the current
// source and name made JavaScript strings once, before the runs; the number
// of runs that gave a result.
template <typename Run>
napi_value repeat(napi_env env, napi_callback_info info, Run run) {
  auto count = static_cast<long>(numberArg(CallArguments(env, info, 1)[0]));
  const auto& context = ModuleContext::get();
  napi_value text = context->makeStringValue(current().text);
  napi_value name = context->makeStringValue(current().name);
  long succeeded = 0;
  for (long i = 0; i < count; ++i) {
    napi_handle_scope scope = nullptr;
    napi_open_handle_scope(env, &scope);
    TryCatchResult record;
    run(text, name, record);
    succeeded += record.hasCaught() ? 0 : 1;
    napi_close_handle_scope(env, scope);
  }
  return jsNumber(static_cast<double>(succeeded));
}

// runKept(count): the kept script, run count times.
napi_value runKept(napi_env env, napi_callback_info info) {
  const auto& context = ModuleContext::get();
  const RunScriptOptions options = keptOptions();
  return repeat(env, info, [&](napi_value text, napi_value name, TryCatchResult& record) {
    context->runScript(text, name, options, record);
  });
}

// runCompiled(count): the same source compiled and run, count times.
napi_value runCompiled(napi_env env, napi_callback_info info) {
  const auto& context = ModuleContext::get();
  const RunScriptOptions options;
  return repeat(env, info, [&](napi_value text, napi_value name, TryCatchResult& record) {
    context->runScript(text, name, options, record);
  });
}

// runFresh(count): the source with a comment of its own each time, compiled
// and run, count times.
napi_value runFresh(napi_env env, napi_callback_info info) {
  const auto& context = ModuleContext::get();
  const RunScriptOptions options;
  static long serial = 0;
  return repeat(env, info, [&](napi_value, napi_value name, TryCatchResult& record) {
    napi_value text = context->makeStringValue(current().text + "\n// " + std::to_string(++serial));
    context->runScript(text, name, options, record);
  });
}

// resultOf(kept): what one run gives, on the kept road or the compiling one.
napi_value resultOf(napi_env env, napi_callback_info info) {
  const auto& context = ModuleContext::get();
  bool kept = false;
  napi_get_value_bool(env, CallArguments(env, info, 1)[0], &kept);
  TryCatchResult record;
  context->runScript(context->makeStringValue(current().text),
                     context->makeStringValue(current().name),
                     kept ? keptOptions() : RunScriptOptions(), record);
  return record.hasCaught() ? record.exception() : record.result();
}

}  // namespace
}  // namespace ostra::test

OSTRA_TEST_MODULE({{"use", use},
                   {"runKept", runKept},
                   {"runCompiled", runCompiled},
                   {"runFresh", runFresh},
                   {"resultOf", resultOf}})
