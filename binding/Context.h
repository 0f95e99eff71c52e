#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <unordered_map>
#include <unordered_set>

#include "binding/BaseProtectedValue.h"
#include "binding/CodeCacheHelper.h"
#include "binding/ContextAttachment.h"
#include "binding/ContextDelegate.h"
#include "binding/InternalObjectRef.h"
#include "binding/NAPIBaseContext.h"
#include "binding/PrototypeRef.h"
#include "binding/UncaughtExceptionEvent.h"
#include "binding/VeskCallbackHelper.h"
#include "entry/NapiTypes.h"
#include "support/common/ThreadedEvent.h"
#include "support/common/TypeId.h"

namespace vesk::krel {

class BaseContextScopeRef;
class MessageSource;

// One JavaScript environment and everything the binding library binds to it.
// Always owned by a std::shared_ptr (made with std::make_shared); destroy must
// run before the last owner goes. Every field but `destroyed` belongs to the
// JS thread.
class Context : public NAPIBaseContext, public std::enable_shared_from_this<Context> {
 public:
  // Work posted to the JS thread; receives the live Context.
  using ScheduledTask = std::function<void(const std::shared_ptr<Context>&)>;

  Context();
  ~Context();
  Context(const Context&) = delete;
  Context& operator=(const Context&) = delete;

  // A Context that owns a new group and a new environment.
  static std::shared_ptr<Context> create(bool creationFlag, const std::string& name);
  static std::string codeCacheTagVersion();

  void init();
  void initRuntime();
  void initInternalData();

  // The object's property of that name. When the lookup fails the key string
  // comes back: callers test the result's type.
  napi_value getProperty(napi_value object, const std::string& name) const;
  // True for an object, a function or an external.
  bool isObject(napi_value value) const;

  // A replacement to use once this Context is destroyed.
  std::shared_ptr<Context> cloneBeforeDestroy();
  // A new environment in this Context's group, which the new Context takes over.
  std::shared_ptr<Context> cloneBeforeDestroyRuntime();
  // A virtual child: a new environment in this group with this one's security token.
  std::shared_ptr<Context> forkVirtualContext(const std::string& childName);
  std::shared_ptr<Context> forkVirtualContextRuntime();

  // Tears the Context down once: every handle, registry and child, then the runtime.
  void destroy();
  void destroyRuntime();
  void destroyVirtualContexts();
  void releaseScopeRefs();

  std::mutex& destroyMutex() { return destroyMutex_; }
  // True on the thread that is running destroy, while it runs (it holds the
  // destroy mutex all that time).
  bool isDestroyingOnThisThread() const {
    return destroyingThread_.load() == std::this_thread::get_id();
  }
  // False once destroy has released its handles for the last time, just
  // before the runtime goes: a handle made from then on holds nothing.
  bool acceptsScopeRefs() const { return !scopeRefsClosed_; }
  utils::ThreadedEvent<Context*>& onWillDestroyEvent() { return willDestroyEvent_; }
  utils::ThreadedEvent<Context*>& onDidRunDestructorsEvent() { return didRunDestructorsEvent_; }
  utils::ThreadedEvent<UncaughtExceptionEvent&>& onUncaughtExceptionEvent() const {
    return uncaughtExceptionEvent_;
  }

  // Scheduling on the JS thread; callable from any thread.
  void setDelegate(const std::shared_ptr<ContextDelegate>& newDelegate);
  void async(ScheduledTask&& task);
  void sync(ScheduledTask&& task);
  void after(int64_t delayNs, ScheduledTask&& task);
  // Posts also on a destroyed Context; used while tearing down.
  void forceAsync(ScheduledTask&& task);
  bool isOnJsThread() const;

  // Offers the exception to the uncaught-exception listeners, and logs it when
  // none claims it.
  void logException(const napi_value& exception, const MessageSource* source,
                    bool isParserError) const;

  bool setAllowCodeGenerationFromStrings(bool allow);
  // Runs after every task a wrapper ran on a live Context; nothing to do here.
  void runDelayedTasks();

  Context* parent = nullptr;
  std::unordered_map<const void*, InternalObjectRef*> wrappedObjects;
  std::unordered_map<utils::TypeId, std::unique_ptr<PrototypeRef>> prototypes;
  std::unique_ptr<BaseProtectedValue> definePropertyFunction;
  std::weak_ptr<ContextDelegate> delegate;
  std::atomic<bool> destroyed{false};

 private:
  std::mutex destroyMutex_;
  std::atomic<std::thread::id> destroyingThread_{};
  bool scopeRefsClosed_ = false;

 public:
  std::unordered_map<utils::TypeId, BaseProtectedValue> typeValues;
  std::unordered_set<VeskCallbackHelper*> helpers;
  std::unordered_set<Context*> children;

 private:
  utils::ThreadedEvent<Context*> willDestroyEvent_;
  utils::ThreadedEvent<Context*> didRunDestructorsEvent_;
  mutable utils::ThreadedEvent<UncaughtExceptionEvent&> uncaughtExceptionEvent_;

 public:
  std::string name;
  // Head of the intrusive list of live JS-thread-bound handles.
  BaseContextScopeRef* scopeRefs = nullptr;
  // Stored and copied, never read.
  bool creationFlag = false;
  std::unique_ptr<CodeCacheHelper> codeCacheHelper;
  std::unordered_set<ContextAttachment*> attachedObjects;

 private:
  enum class PostKind { Async, Sync, After, Force };
  void post(PostKind kind, int64_t delayNs, ScheduledTask&& task);
};

}  // namespace vesk::krel
