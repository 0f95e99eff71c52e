#include "binding/context/Context.h"

#include <cstdio>
#include <cstdlib>
#include <utility>

#include "binding/async/Promise.h"
#include "binding/context/NAPIPlatform.h"
#include "binding/context/NAPIScopes.h"
#include "binding/context/NapiStatus.h"
#include "binding/objects/BaseContextScopeRef.h"
#include "binding/objects/InternalObjectRef.h"
#include "binding/objects/PrototypeRef.h"
#include "binding/scripts/ExceptionLog.h"
#include "napi/NapiFunctions.h"
#include "support/diagnostics/Logger.h"
#include "support/diagnostics/TraceSite.h"

namespace vesk::krel {

namespace {

// Marks the thread running a Context's destroy for as long as it runs.
class DestroyingThreadMark {
 public:
  explicit DestroyingThreadMark(std::atomic<std::thread::id>& mark) : mark_(mark) {
    mark_.store(std::this_thread::get_id());
  }
  ~DestroyingThreadMark() { mark_.store(std::thread::id()); }
  DestroyingThreadMark(const DestroyingThreadMark&) = delete;
  DestroyingThreadMark& operator=(const DestroyingThreadMark&) = delete;

 private:
  std::atomic<std::thread::id>& mark_;
};

// The engine handles of a new environment are made inside a group scope and a
// group handle scope on its group. Scope and lifetime calls are unchecked: a
// failure leaves a null handle, which later calls are given as is.
napi_env createContextInGroup(napi_context_group group, napi_env copyTokenFrom) {
  napi_context_group_scope groupScope = nullptr;
  unchecked(napi_create_context_group_scope(group, &groupScope));
  napi_context_group_handle_scope handleScope = nullptr;
  unchecked(napi_open_context_group_handle_scope(group, &handleScope));
  napi_env env = nullptr;
  unchecked(napi_create_context(group, &env));
  if (copyTokenFrom != nullptr) {
    unchecked(napi_copy_security_token(copyTokenFrom, env));
  }
  unchecked(napi_close_context_group_handle_scope(group, handleScope));
  unchecked(napi_destroy_context_group_scope(groupScope));
  return env;
}

// A new Context in the group of another, with its name and creation flag.
std::shared_ptr<Context> newContextInGroupOf(const Context& source) {
  auto context = std::make_shared<Context>();
  context->group = source.group;
  context->name = source.name;
  context->creationFlag = source.creationFlag;
  return context;
}

}  // namespace

Context::Context() : definePropertyFunction(std::make_unique<BaseProtectedValue>()) {}

// Releases the fields only: no engine call, no event, no record deleted. A
// Context never destroyed may outlive its engine, so its classes leave their
// engine handles alone.
Context::~Context() {
  for (auto& [type, prototype] : prototypes) {
    prototype->abandonEngineHandles();
  }
  BaseContextScopeRef::dropOrphans(*this);
}

std::shared_ptr<Context> Context::create(bool creationFlag, const std::string& name) {
  auto context = std::make_shared<Context>();
  context->creationFlag = creationFlag;
  context->name = name;
  context->init();
  return context;
}

std::string Context::codeCacheTagVersion() {
  return "default";
}

void Context::init() {
  initRuntime();
  initInternalData();
}

void Context::initRuntime() {
  utils::TraceDuration trace("Vesk", "Context::initRuntime");
  if (!groupIsExternal && group == nullptr) {
    platform = getNAPIPlatform();
    // As in createContextInGroup: a failure leaves the group null.
    unchecked(napi_create_context_group(&group));
  }
  if (!envIsExternal && env == nullptr) {
    env = createContextInGroup(group, nullptr);
  }
}

void Context::initInternalData() {
  NAPIHandleScope scope(this);
  napi_value global = nullptr;
  checkNAPIStatus(*this, napi_get_global(env, &global));

  auto objectOf = [this](napi_value value) -> napi_value {
    napi_value object = nullptr;
    if (isObject(value)) {
      checkNAPIStatus(*this, napi_coerce_to_object(env, value, &object));
    }
    return object;
  };

  napi_value objectConstructor = objectOf(getProperty(global, "Object"));
  std::shared_ptr<Context> self = shared_from_this();
  napi_value defineProperty = objectOf(getProperty(objectConstructor, "defineProperty"));
  definePropertyFunction->set(self, defineProperty);
}

napi_value Context::getProperty(napi_value object, const std::string& propertyName) const {
  // One variable takes the key, then the value: a failed lookup hands back the key.
  napi_value result = nullptr;
  checkNAPIStatus(*this,
                  napi_create_string_utf8(env, propertyName.data(), propertyName.size(), &result));
  checkNAPIStatus(*this, napi_get_property(env, object, result, &result));
  return result;
}

std::shared_ptr<Context> Context::cloneBeforeDestroy() {
  if (parent != nullptr) {
    return parent->forkVirtualContext(name);
  }
  return cloneBeforeDestroyRuntime();
}

std::shared_ptr<Context> Context::cloneBeforeDestroyRuntime() {
  std::shared_ptr<Context> clone = newContextInGroupOf(*this);
  clone->groupIsExternal = groupIsExternal;
  // The clone goes on using the group: destroying this Context must neither
  // notify nor destroy it.
  groupIsExternal = true;
  clone->destroyGroupAnyway = std::exchange(destroyGroupAnyway, false);
  clone->init();
  return clone;
}

std::shared_ptr<Context> Context::forkVirtualContextRuntime() {
  std::shared_ptr<Context> child = newContextInGroupOf(*this);
  child->groupIsExternal = true;
  child->platform = platform;
  child->env = createContextInGroup(group, env);
  return child;
}

std::shared_ptr<Context> Context::forkVirtualContext(const std::string& childName) {
  std::shared_ptr<Context> child = forkVirtualContextRuntime();
  child->parent = this;
  child->name = childName;
  child->initInternalData();
  children.insert(child.get());
  return child;
}

void Context::destroy() {
  // A listener of this destroy (or the failure pattern inside it) may call it
  // again: the mutex is this thread's already, and destroy runs once anyway.
  if (isDestroyingOnThisThread()) {
    return;
  }
  // Declared before the lock so that the mutex is released before the last
  // reference can go: a caller that dropped its own meanwhile frees the
  // Context here, and its mutex must not be held then.
  std::shared_ptr<Context> self;
  std::unique_lock<std::mutex> lock(destroyMutex_);
  if (destroyed.load()) {
    return;
  }
  // Handles released on this thread meanwhile must not wait for the mutex.
  DestroyingThreadMark mark(destroyingThread_);
  // Only a Context owned by a shared pointer can have promises waiting.
  if (!waitingDeferreds.empty()) {
    Promise::rejectWaiting(shared_from_this());
  }
  codeCacheHelper.reset();

  // Handles left alive release their engine references now.
  releaseScopeRefs();

  destroyed.exchange(true);
  // Outlives its own destroy even if the caller lets go meanwhile.
  self = shared_from_this();

  willDestroyEvent_.dispatch(this);
  destroyVirtualContexts();
  if (parent != nullptr) {
    parent->children.erase(this);
  }
  typeValues.clear();
  for (auto& [object, record] : wrappedObjects) {
    record->releaseJsValue();
    record->releaseCppValue();
    // With its reference gone no finaliser will come for the record.
    if (record->jsRef == nullptr) {
      delete record;
    }
  }
  wrappedObjects.clear();
  definePropertyFunction.reset();
  {
    NAPIHandleScope scope(this);
    for (VeskCallbackHelper* helper : helpers) {
      helper->releaseFunctionHelper();
    }
    helpers.clear();
    prototypes.clear();
  }

  std::unordered_set<ContextAttachment*> attachments = std::move(attachedObjects);
  attachedObjects.clear();
  {
    NAPIHandleScope scope(this);
    for (ContextAttachment* attachment : attachments) {
      attachment->willDestroyRuntime();
    }
  }
  // Listeners and attachments may have made handles since the first sweep;
  // they go while the environment is still there, and later ones hold nothing.
  scopeRefsClosed_ = true;
  releaseScopeRefs();
  destroyRuntime();
  for (ContextAttachment* attachment : attachments) {
    delete attachment;
  }
}

void Context::destroyVirtualContexts() {
  std::unordered_set<Context*> detached = std::move(children);
  children.clear();
  for (Context* child : detached) {
    // The child may outlive this Context; it must not reach it afterwards.
    child->parent = nullptr;
    child->destroy();
  }
}

void Context::destroyRuntime() {
  utils::TraceDuration trace("Vesk", "Context::destroyRuntime");
  // Teardown goes on whatever the engine answers: there is nothing to undo.
  napi_context_group_scope groupScope = nullptr;
  unchecked(napi_create_context_group_scope(group, &groupScope));
  if (!envIsExternal) {
    unchecked(napi_destroy_context(env));
  }
  env = nullptr;
  if (!groupIsExternal) {
    unchecked(napi_low_memory_notification(group));
  }
  didRunDestructorsEvent_.dispatch(this);
  unchecked(napi_destroy_context_group_scope(groupScope));
  if (!groupIsExternal || destroyGroupAnyway) {
    unchecked(napi_destroy_context_group(group));
  }
  group = nullptr;
  platform.reset();
}

void Context::releaseScopeRefs() {
  BaseContextScopeRef::releaseOrphansOnJsThread(*this);
  // One handle at a time from the head: the rest stays a well-formed list
  // while a release's failure pattern runs listeners, which may make handles
  // or drop others (unlinking them) on this thread.
  while (BaseContextScopeRef* handle = scopeRefs) {
    scopeRefs = handle->next;
    if (scopeRefs != nullptr) {
      scopeRefs->prev = nullptr;
    }
    // Those listeners may also drop the last copy of this very handle: a count
    // of the sweep's own keeps it until the sweep is done with it. A handle
    // whose last release has begun elsewhere waits for the destroy mutex, and
    // nobody else can drop it.
    utils::Ref<BaseContextScopeRef> hold = utils::Ref<BaseContextScopeRef>::retainIfAlive(handle);
    handle->willDestroyContextOnJsThread(this);
  }
}

void Context::setDelegate(const std::shared_ptr<ContextDelegate>& newDelegate) {
  delegate = newDelegate;
}

void Context::async(ScheduledTask&& task) {
  post(PostKind::Async, 0, std::move(task));
}

void Context::sync(ScheduledTask&& task) {
  post(PostKind::Sync, 0, std::move(task));
}

void Context::after(int64_t delayNs, ScheduledTask&& task) {
  post(PostKind::After, delayNs, std::move(task));
}

void Context::forceAsync(ScheduledTask&& task) {
  post(PostKind::Force, 0, std::move(task));
}

void Context::post(PostKind kind, int64_t delayNs, ScheduledTask&& task) {
  const bool force = kind == PostKind::Force;
  if (!force && destroyed.load()) {
    return;
  }
  std::shared_ptr<ContextDelegate> target = delegate.lock();
  if (target == nullptr) {
    utils::Logger::logWithLevel(utils::LogLevel::Error, "No async handler for JavaScript context",
                                static_cast<const void*>(this));
    return;
  }
  std::weak_ptr<Context> weakSelf = shared_from_this();
  // Work waiting in the host keeps the Context only weakly; a gone Context
  // runs nothing, a destroyed one runs only what forceAsync posted.
  std::function<void()> wrapper = [weakSelf = std::move(weakSelf), task = std::move(task),
                                   force]() {
    std::shared_ptr<Context> context = weakSelf.lock();
    if (context == nullptr) {
      return;
    }
    if (!force && context->destroyed.load()) {
      return;
    }
    task(context);
    if (!context->destroyed.load()) {
      context->runDelayedTasks();
    }
  };
  switch (kind) {
    case PostKind::Async:
      target->async(std::move(wrapper));
      break;
    case PostKind::Sync:
      target->sync(std::move(wrapper));
      break;
    case PostKind::After:
      target->after(delayNs, std::move(wrapper));
      break;
    case PostKind::Force:
      target->forceAsync(std::move(wrapper));
      break;
  }
}

bool Context::isOnJsThread() const {
  std::shared_ptr<ContextDelegate> target = delegate.lock();
  return target == nullptr || target->isOnJsThread();
}

void detail::checkOnJsThread(const Context& context, const char* operation) {
  if (context.isOnJsThread()) {
    return;
  }
  std::fprintf(stderr, "%s called off the JS thread\n", operation);
  std::fflush(stderr);
  std::abort();
}

void Context::logException(const napi_value& exception, const MessageSource* source,
                           bool isParserError) const {
  UncaughtExceptionEvent event(std::const_pointer_cast<Context>(shared_from_this()), exception,
                               source, isParserError);
  uncaughtExceptionEvent_.dispatch(event);
  if (event.handled) {
    return;
  }
  writeUncaughtExceptionLog(exceptionText(*this, exception), source);
}

// Unchecked: a scope and a policy switch, whose failure leaves nothing to undo.
bool Context::setAllowCodeGenerationFromStrings(bool allow) {
  napi_handle_scope scope = nullptr;
  unchecked(napi_open_handle_scope(env, &scope));
  unchecked(napi_allow_code_generation_from_strings(env, allow));
  unchecked(napi_close_handle_scope(env, scope));
  return true;
}

void Context::runDelayedTasks() {}

}  // namespace vesk::krel
