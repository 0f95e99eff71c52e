// A recording table of fake host engine functions for the binding tests. The
// fakes keep a small model of the engine (groups, environments with a global
// object, values, references, scopes) and log every call with symbolic names
// for the handles, so tests can assert which engine calls a Context makes.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "binding/context/Context.h"
#include "binding/context/ContextDelegate.h"
#include "entry/OSTRAInit.h"
#include "napi/NapiFunctions.h"
#include "support/diagnostics/Logger.h"
#include "support/diagnostics/LoggerBackend.h"

namespace fake {

struct Value {
  enum Kind { Undefined, Null, Object, Function, String, Empty };
  Kind kind = Undefined;
  std::string text;
  std::map<std::string, napi_value> properties;
};

struct Call {
  std::string name;
  std::string args;
  std::thread::id thread;
};

struct Failure {
  napi_status status;
  napi_status recorded;
  bool setPending;
};

class Engine {
 public:
  static Engine& get() {
    static Engine engine;
    return engine;
  }

  void reset() {
    std::lock_guard<std::recursive_mutex> lock(mutex);
    calls.clear();
    labels.clear();
    counters.clear();
    failures.clear();
    refs.clear();
    lastError = {};
    pending = nullptr;
    envGlobals.clear();
    destroyedEnvs.clear();
    lastErrorInfoFails = false;
  }

  // A label such as "G1" or "E2" for a handle; null is "null".
  std::string label(const void* handle) {
    std::lock_guard<std::recursive_mutex> lock(mutex);
    if (handle == nullptr) {
      return "null";
    }
    auto it = labels.find(handle);
    return it == labels.end() ? "?" : it->second;
  }

  template <typename T>
  T newHandle(const std::string& prefix) {
    std::lock_guard<std::recursive_mutex> lock(mutex);
    handleStore.push_back(std::make_unique<char>(0));
    void* handle = handleStore.back().get();
    labels[handle] = prefix + std::to_string(++counters[prefix]);
    return static_cast<T>(handle);
  }

  napi_value newValue(Value::Kind kind, const std::string& text = {}) {
    std::lock_guard<std::recursive_mutex> lock(mutex);
    values.push_back(Value{kind, text, {}});
    auto value = reinterpret_cast<napi_value>(&values.back());
    labels[value] = "V:" + text;
    return value;
  }

  static Value* valueOf(napi_value value) { return reinterpret_cast<Value*>(value); }

  void record(const char* name, const std::string& args = {}) {
    std::lock_guard<std::recursive_mutex> lock(mutex);
    calls.push_back({name, args, std::this_thread::get_id()});
  }

  // The status a call answers: an injected failure, else ok.
  napi_status answer(const char* name) {
    std::lock_guard<std::recursive_mutex> lock(mutex);
    auto it = failures.find(name);
    if (it == failures.end()) {
      lastError.error_code = napi_ok;
      return napi_ok;
    }
    Failure failure = it->second;
    failures.erase(it);
    lastError.error_code = failure.recorded;
    if (failure.setPending) {
      pending = newValue(Value::Object, "exception");
    }
    return failure.status;
  }

  void failNext(const std::string& name, napi_status status, napi_status recorded,
                bool setPending = true) {
    std::lock_guard<std::recursive_mutex> lock(mutex);
    failures[name] = {status, recorded, setPending};
  }

  std::vector<std::string> names(const std::set<std::string>& only = {}) {
    std::lock_guard<std::recursive_mutex> lock(mutex);
    std::vector<std::string> out;
    for (const Call& call : calls) {
      if (only.empty() || only.count(call.name) != 0) {
        out.push_back(call.name + (call.args.empty() ? "" : "(" + call.args + ")"));
      }
    }
    return out;
  }

  std::vector<Call> callsOf(const std::string& name) {
    std::lock_guard<std::recursive_mutex> lock(mutex);
    std::vector<Call> out;
    std::copy_if(calls.begin(), calls.end(), std::back_inserter(out),
                 [&](const Call& c) { return c.name == name; });
    return out;
  }

  size_t count(const std::string& name) { return callsOf(name).size(); }

  void clearCalls() {
    std::lock_guard<std::recursive_mutex> lock(mutex);
    calls.clear();
  }

  struct RefRecord {
    napi_value value;
    bool deleted = false;
  };

  std::recursive_mutex mutex;
  std::vector<Call> calls;
  std::map<const void*, std::string> labels;
  std::map<std::string, int> counters;
  std::map<std::string, Failure> failures;
  std::map<napi_ref, RefRecord> refs;
  std::map<napi_env, napi_value> envGlobals;
  std::set<napi_env> destroyedEnvs;
  napi_extended_error_info lastError{};
  bool lastErrorInfoFails = false;
  napi_value pending = nullptr;
  std::deque<Value> values;
  std::vector<std::unique_ptr<char>> handleStore;
};

inline Engine& E() {
  return Engine::get();
}
inline std::string L(const void* handle) {
  return E().label(handle);
}

// A fresh environment with a global object holding Object.defineProperty.
inline napi_env makeEnv(const std::string& prefix = "E") {
  Engine& e = E();
  std::lock_guard<std::recursive_mutex> lock(e.mutex);
  auto env = e.newHandle<napi_env>(prefix);
  napi_value global = e.newValue(Value::Object, "global@" + L(env));
  napi_value object = e.newValue(Value::Function, "Object@" + L(env));
  napi_value define = e.newValue(Value::Function, "defineProperty@" + L(env));
  Engine::valueOf(global)->properties["Object"] = object;
  Engine::valueOf(object)->properties["defineProperty"] = define;
  e.envGlobals[env] = global;
  return env;
}

// The fakes.
inline napi_status f_initialize(const char* icu, const char* flags) {
  E().record("napi_initialize", std::string(icu) + "|" + flags);
  return napi_ok;
}
inline napi_status f_destroy() {
  E().record("napi_destroy");
  return napi_ok;
}
inline napi_status f_create_context_group(napi_context_group* result) {
  *result = E().newHandle<napi_context_group>("G");
  E().record("napi_create_context_group", L(*result));
  return napi_ok;
}
inline napi_status f_destroy_context_group(napi_context_group group) {
  E().record("napi_destroy_context_group", L(group));
  return napi_ok;
}
inline napi_status f_low_memory_notification(napi_context_group group) {
  E().record("napi_low_memory_notification", L(group));
  return napi_ok;
}
inline napi_status f_create_context(napi_context_group group, napi_env* result) {
  *result = makeEnv();
  E().record("napi_create_context", L(group) + "->" + L(*result));
  return napi_ok;
}
inline napi_status f_destroy_context(napi_env env) {
  E().record("napi_destroy_context", L(env));
  std::lock_guard<std::recursive_mutex> lock(E().mutex);
  E().destroyedEnvs.insert(env);
  return napi_ok;
}
inline napi_status f_copy_security_token(napi_env env, napi_env child) {
  E().record("napi_copy_security_token", L(env) + "->" + L(child));
  return napi_ok;
}
inline napi_status f_create_context_group_scope(napi_context_group group,
                                                napi_context_group_scope* result) {
  *result = E().newHandle<napi_context_group_scope>("GS");
  E().record("napi_create_context_group_scope", L(group));
  return napi_ok;
}
inline napi_status f_destroy_context_group_scope(napi_context_group_scope) {
  E().record("napi_destroy_context_group_scope");
  return napi_ok;
}
inline napi_status f_open_context_group_handle_scope(napi_context_group group,
                                                     napi_context_group_handle_scope* result) {
  *result = E().newHandle<napi_context_group_handle_scope>("GH");
  E().record("napi_open_context_group_handle_scope", L(group));
  return napi_ok;
}
inline napi_status f_close_context_group_handle_scope(napi_context_group group,
                                                      napi_context_group_handle_scope) {
  E().record("napi_close_context_group_handle_scope", L(group));
  return napi_ok;
}
inline napi_status f_create_context_scope(napi_env env, napi_context_scope* result) {
  *result = E().newHandle<napi_context_scope>("CS");
  E().record("napi_create_context_scope", L(env));
  return napi_ok;
}
inline napi_status f_destroy_context_scope(napi_context_scope) {
  E().record("napi_destroy_context_scope");
  return napi_ok;
}
inline napi_status f_open_handle_scope(napi_env env, napi_handle_scope* result) {
  *result = E().newHandle<napi_handle_scope>("HS");
  E().record("napi_open_handle_scope", L(env));
  return napi_ok;
}
inline napi_status f_close_handle_scope(napi_env env, napi_handle_scope) {
  E().record("napi_close_handle_scope", L(env));
  return napi_ok;
}
inline napi_status f_open_escapable_handle_scope(napi_env env,
                                                 napi_escapable_handle_scope* result) {
  *result = E().newHandle<napi_escapable_handle_scope>("ES");
  E().record("napi_open_escapable_handle_scope", L(env));
  return napi_ok;
}
inline napi_status f_close_escapable_handle_scope(napi_env env, napi_escapable_handle_scope) {
  E().record("napi_close_escapable_handle_scope", L(env));
  return napi_ok;
}
inline napi_status f_escape_handle(napi_env env, napi_escapable_handle_scope, napi_value value,
                                   napi_value* result) {
  E().record("napi_escape_handle", L(env));
  napi_status status = E().answer("napi_escape_handle");
  if (status == napi_ok) {
    *result = value;
  }
  return status;
}
inline napi_status f_get_global(napi_env env, napi_value* result) {
  E().record("napi_get_global", L(env));
  napi_status status = E().answer("napi_get_global");
  if (status == napi_ok) {
    std::lock_guard<std::recursive_mutex> lock(E().mutex);
    auto it = E().envGlobals.find(env);
    if (it == E().envGlobals.end()) {
      return napi_invalid_arg;
    }
    *result = it->second;
  }
  return status;
}
inline napi_status f_create_string_utf8(napi_env env, const char* text, size_t length,
                                        napi_value* result) {
  E().record("napi_create_string_utf8", L(env) + "," + std::string(text, length));
  napi_status status = E().answer("napi_create_string_utf8");
  if (status == napi_ok) {
    *result = E().newValue(Value::String, std::string(text, length));
  }
  return status;
}
inline napi_status f_get_property(napi_env env, napi_value object, napi_value key,
                                  napi_value* result) {
  E().record("napi_get_property", L(env) + "," + L(object) + "," + L(key));
  napi_status status = E().answer("napi_get_property");
  if (status != napi_ok) {
    return status;
  }
  if (object == nullptr || key == nullptr) {
    E().lastError.error_code = napi_invalid_arg;
    return napi_invalid_arg;
  }
  Value* holder = Engine::valueOf(object);
  if (holder->kind != Value::Object && holder->kind != Value::Function) {
    E().lastError.error_code = napi_object_expected;
    return napi_object_expected;
  }
  auto it = holder->properties.find(Engine::valueOf(key)->text);
  *result =
      it == holder->properties.end() ? E().newValue(Value::Undefined, "undefined") : it->second;
  return napi_ok;
}
inline napi_status f_get_named_property(napi_env env, napi_value object, const char* name,
                                        napi_value* result) {
  E().record("napi_get_named_property", L(env) + "," + L(object) + "," + name);
  napi_status status = E().answer("napi_get_named_property");
  if (status != napi_ok) {
    return status;
  }
  if (object == nullptr) {
    E().lastError.error_code = napi_invalid_arg;
    return napi_invalid_arg;
  }
  Value* holder = Engine::valueOf(object);
  auto it = holder->properties.find(name);
  *result =
      it == holder->properties.end() ? E().newValue(Value::Undefined, "undefined") : it->second;
  return napi_ok;
}
inline napi_status f_get_value_string_utf8(napi_env, napi_value value, char* buffer, size_t size,
                                           size_t* result) {
  E().record("napi_get_value_string_utf8", L(value));
  if (value == nullptr || Engine::valueOf(value)->kind != Value::String) {
    E().lastError.error_code = napi_string_expected;
    return napi_string_expected;
  }
  const std::string& text = Engine::valueOf(value)->text;
  if (buffer == nullptr) {
    *result = text.size();
    return napi_ok;
  }
  size_t copied = size == 0 ? 0 : std::min(size - 1, text.size());
  std::copy_n(text.data(), copied, buffer);
  if (size != 0) {
    buffer[copied] = '\0';
  }
  if (result != nullptr) {
    *result = copied;
  }
  return napi_ok;
}
inline napi_status f_typeof(napi_env, napi_value value, napi_valuetype* result) {
  E().record("napi_typeof", L(value));
  napi_status status = E().answer("napi_typeof");
  if (status != napi_ok) {
    return status;
  }
  if (value == nullptr) {
    E().lastError.error_code = napi_invalid_arg;
    return napi_invalid_arg;
  }
  switch (Engine::valueOf(value)->kind) {
    case Value::Object:
      *result = napi_object;
      break;
    case Value::Function:
      *result = napi_function;
      break;
    case Value::String:
      *result = napi_string;
      break;
    case Value::Null:
      *result = napi_null;
      break;
    default:
      *result = napi_undefined;
  }
  return napi_ok;
}
inline napi_status f_coerce_to_object(napi_env, napi_value value, napi_value* result) {
  E().record("napi_coerce_to_object", L(value));
  napi_status status = E().answer("napi_coerce_to_object");
  if (status == napi_ok) {
    *result = value;
  }
  return status;
}
inline napi_status f_is_empty(napi_env, napi_value value, bool* result) {
  E().record("napi_is_empty", L(value));
  napi_status status = E().answer("napi_is_empty");
  if (status == napi_ok) {
    *result = Engine::valueOf(value)->kind == Value::Empty;
  }
  return status;
}
inline napi_status f_create_reference(napi_env env, napi_value value, uint32_t count,
                                      napi_ref* result) {
  napi_status status = E().answer("napi_create_reference");
  if (status == napi_ok) {
    *result = E().newHandle<napi_ref>("R");
    std::lock_guard<std::recursive_mutex> lock(E().mutex);
    E().refs[*result] = {value, false};
  }
  E().record("napi_create_reference", L(env) + "," + L(value) + "," + std::to_string(count) + "->" +
                                          (status == napi_ok ? L(*result) : "failed"));
  return status;
}
inline napi_status f_delete_reference(napi_env env, napi_ref ref) {
  E().record("napi_delete_reference", L(env) + "," + L(ref));
  std::lock_guard<std::recursive_mutex> lock(E().mutex);
  auto it = E().refs.find(ref);
  if (it == E().refs.end() || it->second.deleted) {
    ADD_FAILURE() << "napi_delete_reference of an unknown or deleted reference " << L(ref);
    return napi_invalid_arg;
  }
  it->second.deleted = true;
  return E().answer("napi_delete_reference");
}
inline napi_status f_get_reference_value(napi_env env, napi_ref ref, napi_value* result) {
  E().record("napi_get_reference_value", L(env) + "," + L(ref));
  napi_status status = E().answer("napi_get_reference_value");
  if (status != napi_ok) {
    return status;
  }
  std::lock_guard<std::recursive_mutex> lock(E().mutex);
  auto it = E().refs.find(ref);
  if (it == E().refs.end() || it->second.deleted) {
    ADD_FAILURE() << "napi_get_reference_value of a deleted reference";
    return napi_invalid_arg;
  }
  *result = it->second.value;
  return napi_ok;
}
inline napi_status f_get_last_error_info(napi_env env, const napi_extended_error_info** result) {
  E().record("napi_get_last_error_info", L(env));
  std::lock_guard<std::recursive_mutex> lock(E().mutex);
  if (E().lastErrorInfoFails) {
    return napi_invalid_arg;
  }
  *result = &E().lastError;
  return napi_ok;
}
inline napi_status f_get_and_clear_last_exception(napi_env env, napi_value* result) {
  E().record("napi_get_and_clear_last_exception", L(env));
  std::lock_guard<std::recursive_mutex> lock(E().mutex);
  *result = E().pending;
  E().pending = nullptr;
  return napi_ok;
}
inline napi_status f_allow_code_generation_from_strings(napi_env env, bool allow) {
  E().record("napi_allow_code_generation_from_strings", L(env) + "," + (allow ? "true" : "false"));
  return E().answer("napi_allow_code_generation_from_strings");
}

inline bool postNothing(HostTaskFunction, void*) {
  return false;
}
inline bool postNothingAfter(HostTaskFunction, void*, int64_t) {
  return false;
}

// Hands the fakes to the library (again) and empties the model.
inline void install() {
  static std::vector<napi_table_entry> entries = {
#define OSTRA_FAKE(name) {"napi_" #name, reinterpret_cast<void*>(&f_##name)}
      OSTRA_FAKE(initialize),
      OSTRA_FAKE(destroy),
      OSTRA_FAKE(create_context_group),
      OSTRA_FAKE(destroy_context_group),
      OSTRA_FAKE(low_memory_notification),
      OSTRA_FAKE(create_context),
      OSTRA_FAKE(destroy_context),
      OSTRA_FAKE(copy_security_token),
      OSTRA_FAKE(create_context_group_scope),
      OSTRA_FAKE(destroy_context_group_scope),
      OSTRA_FAKE(open_context_group_handle_scope),
      OSTRA_FAKE(close_context_group_handle_scope),
      OSTRA_FAKE(create_context_scope),
      OSTRA_FAKE(destroy_context_scope),
      OSTRA_FAKE(open_handle_scope),
      OSTRA_FAKE(close_handle_scope),
      OSTRA_FAKE(open_escapable_handle_scope),
      OSTRA_FAKE(close_escapable_handle_scope),
      OSTRA_FAKE(escape_handle),
      OSTRA_FAKE(get_global),
      OSTRA_FAKE(create_string_utf8),
      OSTRA_FAKE(get_property),
      OSTRA_FAKE(get_named_property),
      OSTRA_FAKE(get_value_string_utf8),
      OSTRA_FAKE(typeof),
      OSTRA_FAKE(coerce_to_object),
      OSTRA_FAKE(is_empty),
      OSTRA_FAKE(create_reference),
      OSTRA_FAKE(delete_reference),
      OSTRA_FAKE(get_reference_value),
      OSTRA_FAKE(get_last_error_info),
      OSTRA_FAKE(get_and_clear_last_exception),
      OSTRA_FAKE(allow_code_generation_from_strings),
#undef OSTRA_FAKE
  };
  static void* callbackItems[2] = {reinterpret_cast<void*>(&postNothing),
                                   reinterpret_cast<void*>(&postNothingAfter)};
  static callback_table callbacks{2, callbackItems};
  napi_table table{entries.size(), entries.data()};
  ASSERT_TRUE(PreInit(&table, &callbacks));
  E().reset();
}

// A Context set up on an environment and group that belong to the host, the
// way the add-on's entry point does it.
inline std::shared_ptr<vesk::krel::Context> hostContext() {
  auto context = std::make_shared<vesk::krel::Context>();
  context->groupIsExternal = true;
  context->destroyGroupAnyway = true;
  context->group = E().newHandle<napi_context_group>("HG");
  context->envIsExternal = true;
  context->env = makeEnv("HE");
  context->creationFlag = true;
  context->init();
  return context;
}

// Each test gets a Context made by create, with the calls of its making
// forgotten; it is destroyed at the end unless the test let it go.
class CreatedContextTest : public testing::Test {
 protected:
  void SetUp() override {
    install();
    context = vesk::krel::Context::create(false, "c");
    E().clearCalls();
  }
  void TearDown() override {
    if (context != nullptr) {
      context->destroy();
    }
  }

  std::shared_ptr<vesk::krel::Context> context;
};

// Keeps every log line.
class RecordingBackend : public vesk::utils::LoggerBackend {
 public:
  void logMessage(vesk::utils::LogLevel level, const std::string& line) override {
    std::lock_guard<std::mutex> lock(mutex_);
    lines_.push_back({level, line});
  }
  std::vector<std::pair<vesk::utils::LogLevel, std::string>> lines() {
    std::lock_guard<std::mutex> lock(mutex_);
    return lines_;
  }

 private:
  std::mutex mutex_;
  std::vector<std::pair<vesk::utils::LogLevel, std::string>> lines_;
};

// Installs a recording backend for its lifetime.
class LogCapture {
 public:
  LogCapture() : backend_(std::make_shared<RecordingBackend>()) {
    previous_ = vesk::utils::Logger::getLoggerBackend().load();
    vesk::utils::Logger::setLoggerBackend(backend_);
  }
  ~LogCapture() { vesk::utils::Logger::setLoggerBackend(previous_); }
  std::vector<std::pair<vesk::utils::LogLevel, std::string>> lines() { return backend_->lines(); }

 private:
  std::shared_ptr<RecordingBackend> backend_;
  std::shared_ptr<vesk::utils::LoggerBackend> previous_;
};

// A delegate whose JS thread is the thread that made it; posted work waits in
// a queue until runPending on that thread.
class QueueDelegate : public vesk::krel::ContextDelegate {
 public:
  void async(std::function<void()>&& fn) override { push("async", 0, std::move(fn)); }
  void sync(std::function<void()>&& fn) override { push("sync", 0, std::move(fn)); }
  void after(int64_t delayNs, std::function<void()>&& fn) override {
    push("after", delayNs, std::move(fn));
  }
  void forceAsync(std::function<void()>&& fn) override { push("forceAsync", 0, std::move(fn)); }
  bool isOnJsThread() const override { return std::this_thread::get_id() == jsThread_; }

  // Runs everything posted so far (and anything posted meanwhile); the number run.
  size_t runPending() {
    size_t ran = 0;
    for (;;) {
      std::function<void()> fn;
      {
        std::lock_guard<std::mutex> lock(mutex_);
        if (queue_.empty()) {
          return ran;
        }
        fn = std::move(queue_.front());
        queue_.pop_front();
      }
      fn();
      ++ran;
    }
  }
  std::vector<std::string> kinds() {
    std::lock_guard<std::mutex> lock(mutex_);
    return kinds_;
  }
  std::vector<int64_t> delays() {
    std::lock_guard<std::mutex> lock(mutex_);
    return delays_;
  }
  size_t pendingCount() {
    std::lock_guard<std::mutex> lock(mutex_);
    return queue_.size();
  }
  // From now on work is refused as a host that is tearing down refuses it:
  // dropped unrun on the posting thread.
  void refuse() { refusing_.store(true); }

 private:
  void push(const char* kind, int64_t delay, std::function<void()>&& fn) {
    if (refusing_.load()) {
      std::function<void()> dropped = std::move(fn);
      return;
    }
    std::lock_guard<std::mutex> lock(mutex_);
    kinds_.push_back(kind);
    delays_.push_back(delay);
    queue_.push_back(std::move(fn));
  }

  std::thread::id jsThread_ = std::this_thread::get_id();
  std::atomic<bool> refusing_{false};
  std::mutex mutex_;
  std::deque<std::function<void()>> queue_;
  std::vector<std::string> kinds_;
  std::vector<int64_t> delays_;
};

}  // namespace fake
