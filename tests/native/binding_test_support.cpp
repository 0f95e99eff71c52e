#include "tests/native/binding_test_support.h"

#include <cstring>

#include "entry/ContextDelegateImpl.h"
#include "support/diagnostics/Logger.h"

namespace ostra::test {

namespace {

using vesk::krel::ContextDelegateImpl;

struct ModuleState {
  napi_env env = nullptr;
  std::shared_ptr<ContextDelegateImpl> delegate;
  std::shared_ptr<Context> context;
  // Only ever appended to, so a Context put here is held for as long as the state itself.
  std::vector<std::shared_ptr<Context>> kept;
  std::shared_ptr<LogRecorder> log;
};

ModuleState& state() {
  // Lives as long as Node's environment may call in.
  static ModuleState* s = new ModuleState();
  return *s;
}

std::shared_ptr<Context> makeContext(napi_env env) {
  auto context = std::make_shared<Context>();
  context->groupIsExternal = true;
  context->destroyGroupAnyway = true;
  napi_create_context_group_from_context(env, &context->group);
  context->envIsExternal = true;
  context->env = env;
  context->creationFlag = true;
  context->setDelegate(state().delegate);
  context->init();
  return context;
}

napi_value takeLog(napi_env env, napi_callback_info) {
  std::vector<std::string> lines = state().log->take();
  napi_value array = nullptr;
  napi_create_array_with_length(env, lines.size(), &array);
  for (size_t i = 0; i < lines.size(); ++i) {
    napi_set_element(env, array, static_cast<uint32_t>(i), jsString(env, lines[i]));
  }
  return array;
}

napi_value renewContext(napi_env env, napi_callback_info) {
  ModuleContext::renew();
  return jsUndefined(env);
}

}  // namespace

void ModuleContext::setUp(napi_env env, callback_table* callbacks) {
  ModuleState& s = state();
  if (s.delegate == nullptr) {
    s.env = env;
    s.delegate = std::make_shared<ContextDelegateImpl>(
        reinterpret_cast<PostMainThreadCallback>(callbacks->items[0]),
        reinterpret_cast<PostMainThreadAfterCallback>(callbacks->items[1]));
    s.log = LogRecorder::install();
    s.context = makeContext(env);
  }
}

// Returns a reference to the slot, not a copy: a reference held across renew sees the new Context.
// Before the first setUp the pointer is null.
const std::shared_ptr<Context>& ModuleContext::get() {
  return state().context;
}

void ModuleContext::renew() {
  ModuleState& s = state();
  s.context->destroy();
  s.context = makeContext(s.env);
}

void ModuleContext::keep(std::shared_ptr<Context> context) {
  state().kept.push_back(std::move(context));
}

std::shared_ptr<LogRecorder> LogRecorder::install() {
  auto recorder = std::make_shared<LogRecorder>();
  vesk::utils::Logger::setLoggerBackend(recorder);
  return recorder;
}

void LogRecorder::logMessage(vesk::utils::LogLevel level, const std::string& line) {
  std::lock_guard<std::mutex> lock(mutex_);
  lines_.push_back(std::string(vesk::utils::levelToChar(level)) + "|" + line);
}

std::vector<std::string> LogRecorder::take() {
  std::lock_guard<std::mutex> lock(mutex_);
  // Reads and empties the list under one lock, so a line logged from another thread lands in this
  // batch or the next, never in both.
  return std::exchange(lines_, {});
}

napi_value publish(napi_env env, napi_value exports,
                   std::initializer_list<ModuleFunction> functions) {
  auto add = [&](const ModuleFunction& function) {
    napi_value fn = nullptr;
    napi_create_function(env, function.name, std::strlen(function.name), function.callback, nullptr,
                         &fn);
    napi_set_named_property(env, exports, function.name, fn);
  };
  add({"takeLog", takeLog});
  add({"renewContext", renewContext});
  for (const ModuleFunction& function : functions) {
    add(function);
  }
  return exports;
}

std::vector<napi_value> argsOf(napi_env env, napi_callback_info info, size_t count) {
  std::vector<napi_value> argv(count, nullptr);
  size_t argc = count;
  napi_get_cb_info(env, info, &argc, argv.data(), nullptr, nullptr);
  return argv;
}

size_t argcOf(napi_env env, napi_callback_info info) {
  size_t argc = 0;
  napi_get_cb_info(env, info, &argc, nullptr, nullptr, nullptr);
  return argc;
}

napi_value jsNumber(napi_env env, double value) {
  napi_value result = nullptr;
  napi_create_double(env, value, &result);
  return result;
}

napi_value jsBool(napi_env env, bool value) {
  napi_value result = nullptr;
  napi_get_boolean(env, value, &result);
  return result;
}

napi_value jsUndefined(napi_env env) {
  napi_value result = nullptr;
  napi_get_undefined(env, &result);
  return result;
}

napi_value jsString(napi_env env, const std::string& text) {
  napi_value result = nullptr;
  napi_create_string_utf8(env, text.data(), text.size(), &result);
  return result;
}

double numberArg(napi_env env, napi_value value) {
  double result = 0;
  napi_get_value_double(env, value, &result);
  return result;
}

std::string stringArg(napi_env env, napi_value value) {
  size_t length = 0;
  napi_get_value_string_utf8(env, value, nullptr, 0, &length);
  std::string text(length, '\0');
  napi_get_value_string_utf8(env, value, text.data(), length + 1, &length);
  return text;
}

napi_value jsObject(napi_env env,
                    std::initializer_list<std::pair<const char*, napi_value>> fields) {
  napi_value object = nullptr;
  napi_create_object(env, &object);
  for (const auto& [key, value] : fields) {
    napi_set_named_property(env, object, key, value == nullptr ? jsUndefined(env) : value);
  }
  return object;
}

}  // namespace ostra::test
