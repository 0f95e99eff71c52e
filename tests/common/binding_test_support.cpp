/*
 * Gives native test modules a shared Context, a log recorder and value helpers, all resting on one
 * process-wide state. initModule must run first: it fills that state on the first load and then
 * puts the functions on exports. Later calls from JavaScript reach the Context through
 * ModuleContext::get(), which the helpers dereference without a null check. Renewing swaps the
 * Context in the state, while the environment, delegate and recorder stay the same.
 */
#include "tests/common/binding_test_support.h"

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
  // Only ever added to, so a Context put here is never released by this state.
  std::vector<std::shared_ptr<Context>> kept;
  std::shared_ptr<LogRecorder> log;
};

// The object is never deleted, so no static destructor releases the Contexts at process exit.
ModuleState& state() {
  // Lives as long as Node's environment may call in.
  static ModuleState* s = new ModuleState();
  return *s;
}

napi_value takeLog(napi_env, napi_callback_info) {
  const auto& context = ModuleContext::get();
  // The lines are taken before the conversion starts, so anything logged during it waits for the
  // next take.
  return context->vectorToJS(state().log->take());
}

napi_value renewContext(napi_env, napi_callback_info) {
  ModuleContext::renew();
  return jsUndefined();
}

// The delegate marks the first load; a later one leaves the environment, Context and recorder
// untouched.
void setUp(napi_env env, callback_table* callbacks) {
  ModuleState& s = state();
  if (s.delegate == nullptr) {
    s.env = env;
    s.delegate = std::make_shared<ContextDelegateImpl>(
        reinterpret_cast<PostMainThreadCallback>(callbacks->items[0]),
        reinterpret_cast<PostMainThreadAfterCallback>(callbacks->items[1]));
    // Installed before the Context is made, so that lines logged while it is set up are recorded
    // too.
    s.log = LogRecorder::install();
    s.context = makeHostContext(env, s.delegate);
  }
}

}  // namespace

// Refers to the slot in the state, so after a renewal the same reference names the new Context.
// Copy the pointer to hold on to the old one.
const std::shared_ptr<Context>& ModuleContext::get() {
  return state().context;
}

std::shared_ptr<Context> makeHostContext(
    napi_env env, const std::shared_ptr<vesk::krel::ContextDelegate>& delegate) {
  auto context = std::make_shared<Context>();
  context->groupIsExternal = true;
  context->destroyGroupAnyway = true;
  napi_create_context_group_from_context(env, &context->group);
  context->envIsExternal = true;
  context->env = env;
  context->creationFlag = true;
  context->setDelegate(delegate);
  // Comes last, once the group, environment and delegate are in place.
  context->init();
  return context;
}

// The old Context is destroyed before its successor exists. The assignment then drops the state's
// reference, so the old object lives on only if keep or another owner holds it.
void ModuleContext::renew() {
  ModuleState& s = state();
  s.context->destroy();
  s.context = makeHostContext(s.env, s.delegate);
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

// Copying out and emptying happen under one lock, so each line appears in exactly one take.
std::vector<std::string> LogRecorder::take() {
  std::lock_guard<std::mutex> lock(mutex_);
  return std::exchange(lines_, {});
}

napi_value initModule(napi_env env, napi_value exports, callback_table* callbacks,
                      std::initializer_list<ModuleFunction> functions) {
  setUp(env, callbacks);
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

CallArguments::CallArguments(napi_env env, napi_callback_info info, size_t capacity)
    : values(capacity, nullptr) {
  // In and out value: the capacity goes in, the number of arguments passed comes out. With
  // capacity 2 and 3 arguments, count is 3 but values holds 2, so count is no bound for indexing.
  count = capacity;
  napi_get_cb_info(env, info, &count, values.data(), nullptr, nullptr);
}

napi_value jsNumber(double value) {
  return vesk::krel::makeNumberValue(*ModuleContext::get(), value);
}

napi_value jsBool(bool value) {
  return vesk::krel::makeBooleanValue(*ModuleContext::get(), value);
}

napi_value jsUndefined() {
  return vesk::krel::makeUndefinedValue(*ModuleContext::get());
}

napi_value jsString(const std::string& text) {
  return ModuleContext::get()->makeStringValue(text);
}

napi_value jsObject(std::initializer_list<std::pair<const char*, napi_value>> fields) {
  const auto& context = ModuleContext::get();
  napi_value object = vesk::krel::newObjectValue(*context);
  for (const auto& [key, value] : fields) {
    napi_set_named_property(context->env, object, key, value == nullptr ? jsUndefined() : value);
  }
  return object;
}

// Does not coerce: a value that isn't a number leaves the result at 0.
double numberArg(napi_value value) {
  double result = 0;
  napi_get_value_double(ModuleContext::get()->env, value, &result);
  return result;
}

std::string stringArg(napi_value value) {
  return ModuleContext::get()->stringRefToString(value);
}

}  // namespace ostra::test
