#pragma once

#include <concepts>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <type_traits>
#include <utility>

#include "binding/context/Context.h"
#include "binding/functions/VeskCallbackInfo.h"
#include "binding/functions/VeskUndefinedType.h"
#include "binding/objects/BaseProtectedValue.h"
#include "binding/objects/PrototypeRef.h"
#include "napi/NapiTypes.h"

namespace vesk::krel {

// The tag under which a Context caches the function that makes its deferred
// objects ({promise, resolve, reject}).
struct DeferredObjectCreator {};

namespace detail {

// A value to settle a Promise with, as opposed to a maker of one.
template <typename T>
concept PromiseValue =
    !std::is_invocable_v<const std::remove_cvref_t<T>&, const std::shared_ptr<Context>&>;

}  // namespace detail

// A named, one-shot result that any thread may settle and any number of
// Contexts may await: each Context that asks gets its own JavaScript promise,
// and a blocking caller on a JS thread may wait for the result instead.
// Always owned by a std::shared_ptr (std::make_shared<Promise>(name)).
//
// Work that will settle a Promise holds a std::shared_ptr to it until it has,
// and every path settles it: one dropped unsettled rejects the JavaScript
// promises still waiting for it, and a blocking waiter left as its only owner
// is released with the same rejection.
class Promise : public std::enable_shared_from_this<Promise> {
 public:
  // Makes the JavaScript value of the result for one Context, on its JS thread.
  using ResultMaker = std::function<napi_value(const std::shared_ptr<Context>&)>;

  Promise();
  // The name is trace text and is not copied: it must outlive the Promise (a
  // string literal, as a rule).
  explicit Promise(const char* name);
  // Also files the deferred object as the Context's JavaScript promise; JS thread.
  Promise(const char* name, const std::shared_ptr<Context>& context, napi_value deferred);
  ~Promise();
  Promise(const Promise&) = delete;
  Promise& operator=(const Promise&) = delete;

  // New Promises settled with undefined.
  static std::shared_ptr<Promise> resolved();
  static std::shared_ptr<Promise> rejected();

  // The Context's JavaScript promise, the same one on every call; already
  // settled when the result is there. Null when the engine cannot make one.
  // JS thread of that Context.
  static napi_value toJS(const std::shared_ptr<Context>& context,
                         const std::shared_ptr<Promise>& promise);
  // Blocks until the Promise is settled, then returns the value, or records the
  // rejection value itself (not wrapped in an Error) as the call's exception
  // and returns undefined. JS thread, inside a blocking method; the settling
  // thread must not need this JS thread to get there.
  static napi_value toJSWithSyncWait(VeskCallbackInfo& info,
                                     const std::shared_ptr<Promise>& promise);

  // Settles the Promise with the value (VeskUndefinedType, numbers, text,
  // lists of text, byte buffers, objects of bound classes), made into a
  // JavaScript value for each Context by Context::toJS. Any thread. Only the
  // first settlement counts: later ones are refused and answer false.
  template <detail::PromiseValue T>
  bool setResult(bool success, T&& value);
  // The same with a maker of the value. A maker that throws rejects instead
  // (with an Error for the exception, which is reported).
  bool setResult(bool success, ResultMaker maker);
  bool resolve() { return setResult(true, VeskUndefinedType{}); }
  bool reject() { return setResult(false, VeskUndefinedType{}); }

  // Rejects every JavaScript promise of the Context that still waits for its
  // result with the Error "ZAV Context has been destroyed."; called by the
  // Context's destroy, on its JS thread, before it releases its handles.
  static void rejectWaiting(const std::shared_ptr<Context>& context);

  const char* name() const { return name_; }
  uint64_t flowId() const { return flowId_; }

 private:
  struct Settlement {
    bool success;
    ResultMaker maker;
  };
  // What a posted settlement carries to one Context's JS thread.
  struct SettleTask {
    std::shared_ptr<const Settlement> settlement;
    std::shared_ptr<Promise> promise;
    std::shared_ptr<BaseProtectedValue> deferred;
  };
  using Deferreds = std::map<std::weak_ptr<Context>, std::shared_ptr<BaseProtectedValue>,
                             std::owner_less<std::weak_ptr<Context>>>;

  // The Context's filed deferred object; null when there is none.
  std::shared_ptr<BaseProtectedValue> filedDeferred(const std::shared_ptr<Context>& context);
  void settleLocked(std::shared_ptr<const Settlement> settlement);
  // Posts the settlement to every live Context that holds a JavaScript promise;
  // the tasks keep `self` (null from the destructor) until they have run.
  void invokeAllContexts(const std::shared_ptr<const Settlement>& settlement,
                         const std::shared_ptr<Promise>& self);
  void traceEnd() const;
  // From the destructor: an unsettled Promise rejects the JavaScript promises
  // still waiting for it, and the deferreds go back to their JS threads.
  void rejectWhatWaits();
  void sendDeferredsHome();
  ResultMaker droppedMaker() const;
  // Files the Context's deferred as waiting for the result; JS thread.
  static void fileAsWaiting(Context& context, const std::shared_ptr<BaseProtectedValue>& deferred);

  // Settles one Context's JavaScript promise; JS thread.
  static void resolveDeferredRef(const std::shared_ptr<Context>& context, napi_value deferred,
                                 const Settlement& settlement);
  // The value for the Context and whether it resolves: a maker that throws
  // gives an Error for its exception and a rejection.
  static std::pair<napi_value, bool> makeValue(const std::shared_ptr<Context>& context,
                                               const Settlement& settlement);

  std::mutex mutex_;
  std::condition_variable settledCondition_;
  // Guarded by mutex_. Null until settled; never changed once set, so tasks
  // and waiters read their copy without the lock.
  std::shared_ptr<const Settlement> settlement_;
  Deferreds deferreds_;
  // Blocking callers inside toJSWithSyncWait.
  long waiters_ = 0;

  const char* const category_ = "Promise";
  const char* const name_;
  const uint64_t flowId_;
};

template <detail::PromiseValue T>
bool Promise::setResult(bool success, T&& value) {
  using Value = std::decay_t<T>;
  // A handle belongs to the scope it was made in; the tasks run later.
  static_assert(!std::is_same_v<Value, napi_value>,
                "settle with a native value or a maker, not a JavaScript handle");
  return setResult(
      success,
      ResultMaker([value = Value(std::forward<T>(value))](const std::shared_ptr<Context>& context) {
        return context->toJS(value);
      }));
}

}  // namespace vesk::krel
