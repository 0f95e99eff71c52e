// Shared parts of the native test modules of the binding library: the
// module's Context on Node's own environment (made the way the add-on's entry
// point makes it), a recorder of log lines, and small Node-API helpers for
// functions whose own conversions are not under test.
#pragma once

#include <initializer_list>
#include <memory>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "binding/Context.h"
#include "entry/EntryTables.h"
#include "entry/NapiFunctions.h"
#include "support/diagnostics/LoggerBackend.h"

namespace ostra::test {

using vesk::krel::Context;

// The module's one live Context.
class ModuleContext {
 public:
  // First call: keeps the host's callbacks and makes the delegate and the Context.
  static void setUp(napi_env env, callback_table* callbacks);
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

// Sets each function on exports under its name; the recorder's takeLog and
// the Context's renewContext come with every module.
napi_value publish(napi_env env, napi_value exports,
                   std::initializer_list<ModuleFunction> functions);

// The call's arguments, padded with null handles up to count.
std::vector<napi_value> argsOf(napi_env env, napi_callback_info info, size_t count);
// The call's argument count.
size_t argcOf(napi_env env, napi_callback_info info);

napi_value jsNumber(napi_env env, double value);
napi_value jsBool(napi_env env, bool value);
napi_value jsUndefined(napi_env env);
napi_value jsString(napi_env env, const std::string& text);
double numberArg(napi_env env, napi_value value);
std::string stringArg(napi_env env, napi_value value);
napi_value jsObject(napi_env env, std::initializer_list<std::pair<const char*, napi_value>> fields);

}  // namespace ostra::test
