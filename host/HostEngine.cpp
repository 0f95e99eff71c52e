/*
 * Keeps the one engine record that the host's extensions work through, bound to one Node
 * environment and its thread. install builds it, has init fetch the JavaScript functions needed
 * later, and publishes it in current_; of and here then hand it out, or null when the caller may
 * not use it. Extensions call into JavaScript through call and callMethod and pass their status
 * through finish before returning it. Objects the engine has adopted are released when the
 * environment's cleanup hook runs teardown.
 */
#include "host/HostEngine.h"

#include "host/NapiHelpers.h"

namespace ostra::host {

namespace {

napi_status namedValue(napi_env env, napi_value object, const char* name, napi_value* result) {
  return napi_get_named_property(env, object, name, result);
}

}  // namespace

napi_status HostEngine::install(napi_env env) {
  // Installing again for the same environment is harmless; a second environment is refused while
  // the first engine lives.
  if (current_ != nullptr) {
    return current_->env_ == env ? napi_ok : napi_generic_failure;
  }
  auto* engine = new HostEngine(env);
  napi_status status = engine->init();
  if (status == napi_ok) {
    status = napi_add_env_cleanup_hook(env, &HostEngine::teardown, engine);
  }
  if (status != napi_ok) {
    // The destructor drops whichever references init managed to make. current_ is still null here,
    // so of and here never hand out a half-built engine.
    delete engine;
    return status;
  }
  current_ = engine;
  return napi_ok;
}

HostEngine* HostEngine::of(napi_env env) {
  HostEngine* engine = current_;
  if (engine == nullptr || env == nullptr || engine->env_ != env || !engine->onEngineThread()) {
    return nullptr;
  }
  return engine;
}

HostEngine* HostEngine::here() {
  HostEngine* engine = current_;
  return engine != nullptr && engine->onEngineThread() ? engine : nullptr;
}

// Each step runs only if the one before succeeded, so the first failure is the status returned.
// The three functions are held by strong references, since handles would not outlive the current
// handle scope.
napi_status HostEngine::init() {
  napi_value global = nullptr;
  napi_value process = nullptr;
  napi_value getBuiltin = nullptr;
  napi_value vmName = nullptr;
  napi_value vm = nullptr;
  napi_value script = nullptr;
  napi_value object = nullptr;
  napi_value create = nullptr;
  napi_value setProto = nullptr;
  napi_status status = napi_get_global(env_, &global);
  if (status == napi_ok)
    status = namedValue(env_, global, "process", &process);
  if (status == napi_ok)
    status = namedValue(env_, process, "getBuiltinModule", &getBuiltin);
  if (status == napi_ok)
    status = napi_create_string_utf8(env_, "vm", NAPI_AUTO_LENGTH, &vmName);
  if (status == napi_ok)
    status = napi_call_function(env_, process, getBuiltin, 1, &vmName, &vm);
  if (status == napi_ok)
    status = namedValue(env_, vm, "Script", &script);
  if (status == napi_ok)
    status = namedValue(env_, global, "Object", &object);
  if (status == napi_ok)
    status = namedValue(env_, object, "create", &create);
  if (status == napi_ok)
    status = namedValue(env_, object, "setPrototypeOf", &setProto);
  if (status == napi_ok)
    status = napi_create_reference(env_, script, 1, &scriptClass_);
  if (status == napi_ok)
    status = napi_create_reference(env_, create, 1, &objectCreate_);
  if (status == napi_ok)
    status = napi_create_reference(env_, setProto, 1, &setPrototypeOf_);
  return status;
}

// Scopes are held by pointer so that the address given to the caller stays the same while the
// lists grow. Closed ones are kept as spares and reused instead of freed.
napi_context_scope__* HostEngine::openContextScope() {
  std::unique_ptr<napi_context_scope__> scope;
  if (spareContextScopes_.empty()) {
    scope = std::make_unique<napi_context_scope__>();
  } else {
    scope = std::move(spareContextScopes_.back());
    spareContextScopes_.pop_back();
  }
  scope->env = env_;
  openContextScopes_.push_back(std::move(scope));
  return openContextScopes_.back().get();
}

bool HostEngine::closeContextScope(napi_context_scope__* scope) {
  // Scopes close innermost first as a rule, so the search is short.
  for (auto it = openContextScopes_.rbegin(); it != openContextScopes_.rend(); ++it) {
    if (it->get() == scope) {
      spareContextScopes_.push_back(std::move(*it));
      // A reverse iterator's base() is one past its element, so the element itself is
      // std::next(it).base(): for the last of three, base() is the end and this gives index 2. The
      // erase invalidates the iterators, hence the immediate return.
      openContextScopes_.erase(std::next(it).base());
      return true;
    }
  }
  return false;
}

HostEngine::~HostEngine() {
  // The record is moved out first, so a release function that calls back into the engine to disown
  // its object cannot disturb this loop. The release functions may use env_, which is still set.
  auto owned = std::move(owned_);
  for (auto& [object, release] : owned) {
    release(this, const_cast<void*>(object));
  }
  for (napi_ref ref : {scriptClass_, objectCreate_, setPrototypeOf_}) {
    if (ref != nullptr) {
      napi_delete_reference(env_, ref);
    }
  }
}

void HostEngine::teardown(void* arg) {
  auto* engine = static_cast<HostEngine*>(arg);
  // Cleared before the delete, so that of and here answer null while the owned objects are being
  // released.
  if (current_ == engine) {
    current_ = nullptr;
  }
  delete engine;
}

napi_value HostEngine::value(napi_ref ref) const {
  napi_value result = nullptr;
  napi_get_reference_value(env_, ref, &result);
  return result;
}

// Brings Node's own last-error record into line with the status an extension is about to return,
// for callers that ask Node for the last error. The status itself passes through unchanged.
napi_status HostEngine::finish(napi_status status) const {
  napi_value scratch = nullptr;
  switch (status) {
    case napi_ok:
      napi_get_undefined(env_, &scratch);
      break;
    case napi_invalid_arg:
      // A missing out-argument is how Node itself records this status.
      napi_get_undefined(env_, nullptr);
      break;
    case napi_pending_exception:
      // Node refuses any call into JavaScript while an exception is pending and
      // records the refusal.
      napi_call_function(env_, nullptr, nullptr, 0, nullptr, nullptr);
      break;
    default:
      // The failing call of Node's has recorded its own status.
      break;
  }
  return status;
}

napi_status HostEngine::call(napi_value fn, napi_value recv, size_t argc, const napi_value* argv,
                             napi_value* result) const {
  // Node refuses a null receiver, so a function called without one gets undefined as its this.
  if (recv == nullptr) {
    OSTRA_STATUS_CALL(napi_get_undefined(env_, &recv));
  }
  napi_value ignored = nullptr;
  return napi_call_function(env_, recv, fn, argc, argv, result != nullptr ? result : &ignored);
}

napi_status HostEngine::callMethod(napi_value object, const char* name, size_t argc,
                                   const napi_value* argv, napi_value* result) const {
  napi_value fn = nullptr;
  OSTRA_STATUS_CALL(napi_get_named_property(env_, object, name, &fn));
  // The object is passed as receiver, since methods such as createCachedData act on their this.
  return call(fn, object, argc, argv, result);
}

bool HostEngine::isScript(napi_value value) const {
  napi_valuetype type = napi_undefined;
  if (value == nullptr || napi_typeof(env_, value, &type) != napi_ok || type != napi_object) {
    return false;
  }
  bool result = false;
  return napi_instanceof(env_, value, scriptClass(), &result) == napi_ok && result;
}

// codeGeneration_ is negative until the question has been asked, then 1 for allowed or 0 for
// refused, and the answer is kept. It is not asked while an exception is pending: the calls would
// fail for that reason and be taken for a refusal.
bool HostEngine::codeGenerationAllowed() {
  bool pending = false;
  if (codeGeneration_ < 0 && napi_is_exception_pending(env_, &pending) == napi_ok && !pending) {
    // new Function("") is refused exactly when code generation is.
    napi_value global = nullptr;
    napi_value functionClass = nullptr;
    napi_value made = nullptr;
    bool allowed = napi_get_global(env_, &global) == napi_ok &&
                   napi_get_named_property(env_, global, "Function", &functionClass) == napi_ok &&
                   napi_new_instance(env_, functionClass, 0, nullptr, &made) == napi_ok;
    // A refusal throws; the error is cleared here so that it does not surface in the caller's
    // JavaScript.
    if (napi_is_exception_pending(env_, &pending) == napi_ok && pending) {
      napi_value error = nullptr;
      napi_get_and_clear_last_exception(env_, &error);
    }
    codeGeneration_ = allowed ? 1 : 0;
  }
  // Until it can be asked, Node's default holds.
  return codeGeneration_ != 0;
}

void HostEngine::rememberSource(const std::string& name, std::string source) {
  auto found = sources_.find(name);
  if (found != sources_.end()) {
    // A replaced source keeps its place in sourceOrder_, so each name is queued once. With a limit
    // of two, remembering A, B, A and then C drops A.
    found->second = std::move(source);
    return;
  }
  if (sources_.size() >= kMaxSources) {
    // Erase before pop: front() is a reference into the queue that the pop would end.
    sources_.erase(sourceOrder_.front());
    sourceOrder_.pop_front();
  }
  sources_.emplace(name, std::move(source));
  sourceOrder_.push_back(name);
}

std::string HostEngine::sourceLine(const std::string& name, int line) const {
  auto found = sources_.find(name);
  if (found == sources_.end() || line < 1) {
    return {};
  }
  const std::string& source = found->second;
  size_t start = 0;
  for (int i = 1; i < line; ++i) {
    start = source.find('\n', start);
    if (start == std::string::npos) {
      return {};
    }
    ++start;
  }
  size_t end = source.find('\n', start);
  std::string text =
      source.substr(start, end == std::string::npos ? std::string::npos : end - start);
  // With CRLF line ends the carriage return is still attached, because the search stops only at
  // the newline.
  if (!text.empty() && text.back() == '\r') {
    text.pop_back();
  }
  return text;
}

}  // namespace ostra::host
