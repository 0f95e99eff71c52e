#pragma once

#include <atomic>
#include <cstdint>
#include <exception>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <type_traits>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "binding/context/ContextAttachment.h"
#include "binding/context/ContextDelegate.h"
#include "binding/context/JsThreadCheck.h"
#include "binding/context/NAPIBaseContext.h"
#include "binding/functions/VeskCallbackHelper.h"
#include "binding/functions/VeskUndefinedType.h"
#include "binding/objects/BaseProtectedValue.h"
#include "binding/objects/GenericVeskBuffer.h"
#include "binding/objects/VeskBufferView.h"
#include "binding/scripts/CodeCacheHelper.h"
#include "binding/scripts/UncaughtExceptionEvent.h"
#include "napi/NapiTypes.h"
#include "support/common/ThreadedEvent.h"
#include "support/common/TypeId.h"

namespace vesk::krel {

class BaseContextScopeRef;
class CodeCacheDelegate;
class InternalObjectRef;
class MessageSource;
class PrototypeRef;
struct PropertyDescriptor;
struct RunScriptOptions;
class ScriptCacheKey;
class TryCatchResult;

// One JavaScript environment and everything the binding library binds to it.
// Always owned by a std::shared_ptr (made with std::make_shared); destroy must
// run before the last owner goes. Every field but `destroyed` belongs to the
// JS thread; the operations marked "JS thread only" check that they run there
// in debug builds (OSTRA_DCHECK_ON_JS_THREAD).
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
  // Type tests: false for a null or empty handle and when the engine cannot tell.
  // isObject is true for an object, a function or an external.
  bool isObject(napi_value value) const;
  bool isString(napi_value value) const;
  bool isNull(napi_value value) const;
  bool isUndefined(napi_value value) const;
  // A null handle, or one the engine calls empty.
  bool isEmpty(napi_value value) const;
  // JavaScript's ===; false when either handle is null or empty.
  bool strictEquals(const napi_value& left, const napi_value& right) const;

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
  // True the first time only: a failure with no exception to show is reported
  // once per Context (see reportsPendingException).
  bool claimBlankFailureReport() const { return !blankFailureReported_.exchange(true); }

  // Values, strings and byte buffers; JS thread only. Engine failures are
  // logged (see checkNAPIStatus) and give the empty string, 0 or a null handle.
  //
  // The conversions that run JavaScript (valueToString, valueToStringValue,
  // valueToDouble) hand an exception it throws to *thrown when that is given,
  // instead of logging it; the result is then the failure's.
  //
  // UTF-8 text of any value as JavaScript's ToString makes it; undefined, null
  // and null or empty handles give the empty string.
  std::string valueToString(napi_value value, napi_value* thrown = nullptr) const;
  // The string value ToString makes, left in the engine; a null handle where
  // valueToString gives the empty string for want of a string.
  napi_value valueToStringValue(napi_value value, napi_value* thrown = nullptr) const;
  // The text of a string value, without conversion.
  std::string stringRefToString(napi_value value) const;
  // UTF-16 text, converted like valueToString; lone surrogates are kept.
  std::u16string valueToU16String(napi_value value) const;
  // count kAutoLength means up to the terminating NUL; an explicit count keeps
  // embedded NULs. A wide character is taken as one UTF-16 code unit.
  static constexpr size_t kAutoLength = static_cast<size_t>(-1);
  napi_value makeStringValue(const std::string& text) const;
  napi_value makeStringValue(const char* text, size_t count = kAutoLength) const;
  napi_value makeStringValue(const std::wstring& text) const;
  napi_value makeStringValue(const wchar_t* text, size_t count) const;
  napi_value makeU16StringValue(const std::u16string& text) const;
  // JavaScript's ToNumber; 0 for a null or empty handle and when a step fails.
  double valueToDouble(napi_value value, napi_value* thrown = nullptr) const;
  napi_value makeArrayRef(size_t count, const napi_value* elements) const;

  // The JavaScript value of a native one: VeskUndefinedType, napi_value, bool,
  // numbers, text, lists, byte buffers (an empty pointer gives null) and
  // objects of bound classes (see makeSharedPtr). Throws std::bad_weak_ptr on
  // a Context no shared pointer owns.
  template <typename T>
  napi_value toJS(const T& value);
  template <typename T>
  napi_value vectorToJS(const std::vector<T>& values);

  // An ArrayBuffer over the buffer's bytes, which live until it is collected;
  // a copy when the engine cannot make an external one.
  template <typename T>
  napi_value makeGenericByteArray(const std::shared_ptr<GenericVeskBuffer<T>>& buffer);
  // The bytes of an ArrayBuffer or a typed array (its own range of its
  // buffer); an empty view for anything else, a DataView included.
  template <typename T>
  VeskBufferView<T> convertToBufferView(napi_value value) const;

  // Native functions; JS thread only. The function owns its helper, which the
  // engine deletes when it collects the function. Null when no function could
  // be made (the helper is deleted then).
  napi_value makeFunctionWithHelper(std::unique_ptr<VeskCallbackHelper> helper);
  napi_value makeFunctionWithHelperBase(std::unique_ptr<VeskCallbackHelper> helper);
  void removeHelper(VeskCallbackHelper* helper);
  // Reports a caught native exception to the error reporter and stores an
  // Error for it in the slot: "<type name>: <what()>" for a std::exception,
  // else "Generic C++ exception.".
  void prepareCppException(std::exception_ptr exception, napi_value* slot) const;

  // Object wrapping of bound classes (those with a static buildPrototype); JS
  // thread only. Defined with PrototypeRef.
  //
  // The Context's JavaScript class of T, built on first use; null when it
  // cannot be built.
  template <typename T>
  PrototypeRef* getProtoypeRef();
  // The native object behind a wrapper of T made in this Context; empty for
  // anything else.
  template <typename T>
  std::shared_ptr<T> lookupSharedPtr(const napi_value& value);
  // The one JavaScript object of a native object in this Context while that
  // object lives; null for a null pointer or on failure.
  // Taken by reference: a live wrapper's lookup takes no count of the object.
  template <typename T>
  napi_value makeSharedPtr(const std::shared_ptr<T>& object);
  template <typename T>
  napi_value makeSharedPtr(std::shared_ptr<T>&& object);
  template <typename T>
  napi_value allocateSharedPtr(std::shared_ptr<T> object);
  // The registered class the value is an instance of; TypeId of void* for none.
  utils::TypeId getInstanceType(napi_value value) const;
  // The type a class is registered under; TypeId of void* when it is not.
  utils::TypeId getPrototypeType(const PrototypeRef* prototype) const;

  // Plain objects, methods and accessors (see PropertyDefinition); JS thread
  // only. Throw std::bad_weak_ptr on a Context no shared pointer owns.
  template <typename... Entries>
  void setProperties(napi_value target, const Entries&... entries);
  template <typename... Entries>
  napi_value makeDictionary(const Entries&... entries);
  template <typename... Definitions>
  void defineProperties(napi_value target, const Definitions&... definitions);
  // Through the cached Object.defineProperty; without a descriptor the
  // property is neither enumerable nor configurable.
  void defineProperty(napi_value target, const std::string& name, napi_value getter,
                      napi_value setter);
  void defineProperty(napi_value target, const std::string& name, napi_value getter,
                      napi_value setter, const PropertyDescriptor& descriptor);
  // A read-only data property.
  void definePropertyValue(napi_value target, const std::string& name, napi_value value,
                           const PropertyDescriptor& descriptor);

  // Scripts; JS thread only. Code generation from strings is allowed while a
  // script compiles and runs.
  //
  // Runs UTF-8 (or wide) source under the resource name; its value, or
  // undefined when it failed (failures are logged).
  napi_value runScript(const std::string& source, const std::string& resourceName);
  napi_value runScript(const std::wstring& source, const std::wstring& resourceName);
  napi_value runScript(const napi_value& source, const napi_value& resourceName);
  // The whole operation: compiles (through the compiled-script store and the
  // options' code-cache delegate where the engine caches code) and runs;
  // everything is reported through the record.
  void runScript(const napi_value& source, const napi_value& resourceName,
                 const RunScriptOptions& options, TryCatchResult& record);

  // The compiled-script store (made on first use) and its operations; a
  // virtual Context's go to its parent's store.
  CodeCacheHelper* cacheHelper();
  uint32_t startCodeCacheSession();
  uint32_t stopCodeCacheSession(CodeCacheDelegate* delegate);
  void generateCodeCacheForPendingScripts(CodeCacheDelegate* delegate);
  napi_script getCachedScript(const ScriptCacheKey& key);
  void cacheUnboundScript(const ScriptCacheKey& key, const napi_script& script);
  bool addPendingScriptForCodeCache(const ScriptCacheKey& key, const napi_script& script,
                                    const napi_value& source);

  // Calls the function; an exception it throws is logged with its message
  // source and undefined is returned. Undefined for a null or empty function.
  napi_value callAsFunction(napi_value function, napi_value thisValue, size_t argc,
                            const napi_value* argv);
  // The same; a thrown exception goes to the slot (which starts null) and is
  // logged only when asked.
  napi_value callAsFunction(napi_value function, napi_value thisValue, size_t argc,
                            const napi_value* argv, napi_value* exception, bool log);
  // The same into a record; a thrown exception is kept there and logged.
  void callAsFunction(TryCatchResult& record, napi_value function, napi_value thisValue,
                      size_t argc, const napi_value* argv);
  // Calls the function (this undefined, no arguments) while code generation
  // from strings is allowed.
  napi_value enableScriptCompilation(const napi_value& function, napi_value* exception);
  // Where the engine says an exception value arose.
  std::unique_ptr<MessageSource> convertNAPIMessageSource(const napi_value& message) const;
  void logNAPIexception(const napi_value& exception, bool isParserError) const;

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
  mutable std::atomic<bool> blankFailureReported_{false};

 public:
  std::unordered_map<utils::TypeId, BaseProtectedValue> typeValues;
  std::unordered_set<VeskCallbackHelper*> helpers;
  std::unordered_set<Context*> children;
  // The deferred objects of this Context's JavaScript promises that still wait
  // for their result (see Promise). Destroy rejects them before it lets go of
  // its handles, so that code awaiting them in an environment that lives on
  // does not wait for ever.
  std::unordered_map<const BaseProtectedValue*, std::weak_ptr<BaseProtectedValue>> waitingDeferreds;

 private:
  utils::ThreadedEvent<Context*> willDestroyEvent_;
  utils::ThreadedEvent<Context*> didRunDestructorsEvent_;
  mutable utils::ThreadedEvent<UncaughtExceptionEvent&> uncaughtExceptionEvent_;

 public:
  std::string name;
  // Head of the intrusive list of live JS-thread-bound handles.
  BaseContextScopeRef* scopeRefs = nullptr;
  // Handles whose release task was dropped unrun off the JS thread, waiting
  // for that thread to take them off the list (BaseContextScopeRef).
  std::atomic<BaseContextScopeRef*> orphanedScopeRefs{nullptr};
  // Stored and copied, never read.
  bool creationFlag = false;
  std::unique_ptr<CodeCacheHelper> codeCacheHelper;
  std::unordered_set<ContextAttachment*> attachedObjects;

 private:
  void callDefineProperty(napi_value target, const std::string& name, napi_value attributes);
  // The live wrapper of the object in this Context; null when there is none
  // (a stale entry is dropped on the way).
  napi_value liveWrapper(const void* address);
  // makeSharedPtr's one body, for a pointer lent or moved in.
  template <typename Pointer>
  napi_value wrapShared(Pointer&& object);

  enum class PostKind { Async, Sync, After, Force };
  void post(PostKind kind, int64_t delayNs, ScheduledTask&& task);
};

napi_value makeNumberValue(const Context& context, double value);
napi_value makeBooleanValue(const Context& context, bool value);
napi_value makeUndefinedValue(const Context& context);
napi_value makeNullValue(const Context& context);
// An Error without a code; a null handle when the engine cannot make one.
napi_value makeErrorValue(const Context& context, const std::string& message);
napi_value newObjectValue(const Context& context);

}  // namespace vesk::krel

// The definitions of the member templates above.
#include "binding/context/ContextInl.h"  // IWYU pragma: export
