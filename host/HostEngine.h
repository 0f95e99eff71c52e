// The engine the host adapts: Node's own isolate and main context, reached
// through Node-API and Node's vm module. One per process, made when the add-on
// is loaded and gone when Node tears its environment down.
#pragma once

#include <node_api.h>

#include <cstddef>
#include <deque>
#include <memory>
#include <string>
#include <thread>
#include <unordered_map>
#include <vector>

// A context scope of the host's engine. Node has entered the one context
// already, so a scope only records that it is open.
struct napi_context_scope__ {
  napi_env env;
};

namespace ostra::host {

class HostEngine {
 public:
  // Makes the engine for env (once) and arranges its release at teardown.
  static napi_status install(napi_env env);
  // The engine, or null before install and after teardown.
  static HostEngine* current() { return current_; }
  // The engine of env when it is the host's environment and the caller is on
  // its thread; null otherwise.
  static HostEngine* of(napi_env env);
  // The engine when the caller is on its thread, for the calls that carry no
  // environment.
  static HostEngine* here();

  HostEngine(const HostEngine&) = delete;
  HostEngine& operator=(const HostEngine&) = delete;

  napi_env env() const { return env_; }
  bool onEngineThread() const { return std::this_thread::get_id() == thread_; }

  // Node records the outcome of its last call as the environment's last error;
  // the host's own calls leave the same record as far as Node lets them.
  napi_status finish(napi_status status) const;

  // Calls fn with this value recv; a thrown exception stays pending.
  napi_status call(napi_value fn, napi_value recv, size_t argc, const napi_value* argv,
                   napi_value* result) const;
  napi_status callMethod(napi_value object, const char* name, size_t argc, const napi_value* argv,
                         napi_value* result) const;

  napi_value scriptClass() const { return value(scriptClass_); }
  napi_value objectCreate() const { return value(objectCreate_); }
  napi_value setPrototypeOf() const { return value(setPrototypeOf_); }
  bool isScript(napi_value value) const;

  // Whether the main context lets scripts make code from strings (eval, new
  // Function); Node fixes that at start-up.
  bool codeGenerationAllowed();

  // Sources of the scripts compiled through the host, by resource name, so
  // that a message can show the line an error came from.
  void rememberSource(const std::string& name, std::string source);
  std::string sourceLine(const std::string& name, int line) const;

  // Handle scopes the host opened, innermost last.
  void pushScope(const void* scope) { openScopes_.push_back(scope); }
  bool isInnermostScope(const void* scope) const {
    return !openScopes_.empty() && openScopes_.back() == scope;
  }
  void popScope() { openScopes_.pop_back(); }

  // Objects the host made for the add-on, released at teardown when the
  // add-on has not released them; a handle the engine does not own is refused.
  using Release = void (*)(HostEngine* engine, void* object);
  void adopt(void* object, Release release) { owned_.emplace(object, release); }
  bool owns(const void* object) const { return owned_.contains(object); }
  // Forgets object; false when the engine did not own it.
  bool disown(const void* object) { return owned_.erase(object) > 0; }

  // Context scopes open and close around nearly every call into the add-on,
  // so they are listed apart, and their memory is reused.
  napi_context_scope__* openContextScope();
  // False when the scope is not open.
  bool closeContextScope(napi_context_scope__* scope);

  void* externalData = nullptr;

 private:
  HostEngine(napi_env env) : env_(env), thread_(std::this_thread::get_id()) {}
  ~HostEngine();
  napi_status init();
  napi_value value(napi_ref ref) const;
  static void teardown(void* arg);

  static constexpr size_t kMaxSources = 1024;
  static inline HostEngine* current_ = nullptr;

  napi_env env_;
  std::thread::id thread_;
  napi_ref scriptClass_ = nullptr;
  napi_ref objectCreate_ = nullptr;
  napi_ref setPrototypeOf_ = nullptr;
  int codeGeneration_ = -1;
  std::unordered_map<std::string, std::string> sources_;
  std::deque<std::string> sourceOrder_;
  std::vector<const void*> openScopes_;
  std::unordered_map<const void*, Release> owned_;
  std::vector<std::unique_ptr<napi_context_scope__>> openContextScopes_;
  std::vector<std::unique_ptr<napi_context_scope__>> spareContextScopes_;
};

}  // namespace ostra::host
