// Shared parts of the native test modules of the binding library: the
// module's Context on Node's own environment (made the way the add-on's entry
// point makes it), a recorder of log lines, and small helpers for values
// whose conversions are not under test.
#pragma once

#include <initializer_list>
#include <memory>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "binding/context/Context.h"
#include "napi/EntryTables.h"
#include "napi/NapiFunctions.h"
#include "support/diagnostics/LoggerBackend.h"

namespace ostra::test {

using vesk::krel::Context;

// A Context on the host's environment, as the add-on's entry point makes it:
// the environment and a group taken from it are the host's, the delegate
// carries its work to the host's main thread.
std::shared_ptr<Context> makeHostContext(
    napi_env env, const std::shared_ptr<vesk::krel::ContextDelegate>& delegate);

// The module's one live Context.
class ModuleContext {
 public:
  static const std::shared_ptr<Context>& get();
  // Destroys the live Context (its objects stay reachable from JavaScript) and
  // makes a new one on the same environment.
  static void renew();
  // Keeps a destroyed Context alive, as a native owner would.
  static void keep(std::shared_ptr<Context> context);
};

// Every log line since the last take, as "level|line".
class LogRecorder : public vesk::utils::LoggerBackend {
 public:
  static std::shared_ptr<LogRecorder> install();
  void logMessage(vesk::utils::LogLevel level, const std::string& line) override;
  std::vector<std::string> take();

 private:
  std::mutex mutex_;
  std::vector<std::string> lines_;
};

struct ModuleFunction {
  const char* name;
  napi_callback callback;
};

// A module's entry point: sets up its Context (on the first load) and sets
// each function on exports under its name; the recorder's takeLog and the
// Context's renewContext come with every module.
napi_value initModule(napi_env env, napi_value exports, callback_table* callbacks,
                      std::initializer_list<ModuleFunction> functions);

// The arguments of a call, read once: the count the caller passed, and the
// values padded with null handles up to the capacity asked for.
struct CallArguments {
  CallArguments(napi_env env, napi_callback_info info, size_t capacity);
  napi_value operator[](size_t index) const { return values[index]; }

  size_t count = 0;
  std::vector<napi_value> values;
};

// Plain values made by the module's Context.
napi_value jsNumber(double value);
napi_value jsBool(bool value);
napi_value jsUndefined();
napi_value jsString(const std::string& text);
// The fields in order; a null handle becomes undefined.
napi_value jsObject(std::initializer_list<std::pair<const char*, napi_value>> fields);
double numberArg(napi_value value);
std::string stringArg(napi_value value);

}  // namespace ostra::test

// Defines a module's entry point over its functions:
//   OSTRA_TEST_MODULE({{"name", function}, ...})
#define OSTRA_TEST_MODULE(...)                                                      \
  extern "C" __attribute__((visibility("default"))) napi_value ostraTestModuleInit( \
      napi_env env, napi_value exports, callback_table* callbacks) {                \
    using namespace ostra::test;                                                    \
    return initModule(env, exports, callbacks, __VA_ARGS__);                        \
  }
