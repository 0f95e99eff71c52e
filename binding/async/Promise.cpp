#include "binding/async/Promise.h"

#include <chrono>
#include <exception>
#include <string>

#include "binding/context/NAPIScopes.h"
#include "binding/context/NapiStatus.h"
#include "binding/functions/InternalFunction.h"
#include "napi/NapiFunctions.h"
#include "support/common/TypeId.h"
#include "support/diagnostics/TraceSite.h"
#include "support/diagnostics/ZavAssert.h"

namespace vesk::krel {

namespace {

// Evaluates to the creator. It depends on nothing a program may patch once it
// is made: Promise is captured then, and the deferred is a null-prototype
// literal, whose own properties no accessor on Object.prototype can intercept,
// on assignment or when they are read.
constexpr const char kCreatorSource[] = R"js((function() {
  const PromiseConstructor = Promise;
  return function() {
    let resolve;
    let reject;
    const promise = new PromiseConstructor((resolveWith, rejectWith) => {
      resolve = resolveWith;
      reject = rejectWith;
    });
    return { __proto__: null, promise, resolve, reject };
  };
})())js";
constexpr const char kCreatorResourceName[] = "zav://zav-internal/krel_promise.js";
constexpr const char kContextDestroyedMessage[] = "ZAV Context has been destroyed.";

// A waiter left as the only owner learns of it only by looking: dropping a
// shared pointer wakes nobody.
constexpr auto kDroppedCheckInterval = std::chrono::milliseconds(20);

napi_value deferredObjectCreator(const std::shared_ptr<Context>& context) {
  return internalFunction(context, utils::getTypeId<DeferredObjectCreator>(), kCreatorSource,
                          kCreatorResourceName);
}

// Posts run(target, state) to the Context's JS thread, where what the state
// holds is destroyed. The delegate copies a task on its way, and the copy left
// on this thread may be destroyed after the JS thread has run the task, so
// every copy shares one box, which the JS thread empties.
template <typename State, typename Run>
void postToJsThread(Context& context, State state, Run run) {
  auto box = std::make_shared<State>(std::move(state));
  context.async([box, run](const std::shared_ptr<Context>& target) {
    State owned = std::move(*box);
    run(target, owned);
  });
}

}  // namespace

Promise::Promise() : Promise("GenericPromise") {}

Promise::Promise(const char* name)
    : name_(name != nullptr ? name : "GenericPromise"),
      flowId_(utils::traceAsyncBegin(category_, name_)) {}

Promise::Promise(const char* name, const std::shared_ptr<Context>& context, napi_value deferred)
    : Promise(name) {
  if (context != nullptr && !context->isEmpty(deferred)) {
    auto filed = std::make_shared<BaseProtectedValue>(context, deferred);
    deferreds_[context] = filed;
    fileAsWaiting(*context, filed);
  }
}

Promise::~Promise() {
  // Nobody else holds the Promise any more, so no lock is needed.
  if (settlement_ == nullptr) {
    rejectWhatWaits();
  }
  sendDeferredsHome();
}

void Promise::sendDeferredsHome() {
  for (auto& [weakContext, deferred] : deferreds_) {
    std::shared_ptr<Context> context = weakContext.lock();
    if (context == nullptr || deferred == nullptr || context->isOnJsThread()) {
      continue;
    }
    // A protected value is released on its JS thread; dropped here, it would
    // send itself there through forceAsync, which writes a line each time.
    // Should posting fail, the value takes that long way.
    try {
      postToJsThread(
          *context, std::move(deferred),
          [](const std::shared_ptr<Context>&, const std::shared_ptr<BaseProtectedValue>&) {});
    } catch (...) {
    }
  }
}

void Promise::rejectWhatWaits() {
  try {
    // What still waits is rejected, or it would wait for ever.
    auto dropped = std::make_shared<const Settlement>(Settlement{false, droppedMaker()});
    traceEnd();
    invokeAllContexts(dropped, nullptr);
  } catch (...) {
    utils::ZavAssert::instance()->showErrorMessage(
        std::string("Could not reject the dropped promise ") + name_);
  }
}

std::shared_ptr<Promise> Promise::resolved() {
  auto promise = std::make_shared<Promise>("Promise::resolved");
  promise->resolve();
  return promise;
}

std::shared_ptr<Promise> Promise::rejected() {
  auto promise = std::make_shared<Promise>("Promise::rejected");
  promise->reject();
  return promise;
}

bool Promise::setResult(bool success, ResultMaker maker) {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    // Tasks already posted carry the first result; a second one would race
    // with them.
    if (settlement_ != nullptr) {
      return false;
    }
    settleLocked(std::make_shared<const Settlement>(Settlement{success, std::move(maker)}));
  }
  settledCondition_.notify_all();
  return true;
}

void Promise::settleLocked(std::shared_ptr<const Settlement> settlement) {
  settlement_ = std::move(settlement);
  traceEnd();
  invokeAllContexts(settlement_, weak_from_this().lock());
}

void Promise::invokeAllContexts(const std::shared_ptr<const Settlement>& settlement,
                                const std::shared_ptr<Promise>& self) {
  for (const auto& entry : deferreds_) {
    std::shared_ptr<Context> context = entry.first.lock();
    if (context == nullptr) {
      continue;
    }
    // The task carries the result itself, so it needs neither the lock nor
    // the Promise. It holds the Promise all the same: the settling thread
    // lets go first as a rule, so the Promise and its JavaScript handles are
    // then freed on the JS thread instead of being sent back to it.
    postToJsThread(*context, SettleTask{settlement, self, entry.second},
                   [](const std::shared_ptr<Context>& target, const SettleTask& task) {
                     target->waitingDeferreds.erase(task.deferred.get());
                     if (target->destroyed.load()) {
                       return;
                     }
                     NAPIHandleScope scope(target.get());
                     napi_value object = task.deferred->get();
                     if (target->isEmpty(object)) {
                       return;
                     }
                     resolveDeferredRef(target, object, *task.settlement);
                   });
  }
}

void Promise::traceEnd() const {
  utils::traceAsyncEnd(category_, name_, flowId_);
}

Promise::ResultMaker Promise::droppedMaker() const {
  std::string message = std::string("Promise ") + name_ + " was dropped before it was settled.";
  return [message](const std::shared_ptr<Context>& context) {
    return makeErrorValue(*context, message);
  };
}

std::pair<napi_value, bool> Promise::makeValue(const std::shared_ptr<Context>& context,
                                               const Settlement& settlement) {
  try {
    return {settlement.maker(context), settlement.success};
  } catch (...) {
    napi_value error = nullptr;
    context->prepareCppException(std::current_exception(), &error);
    return {error, false};
  }
}

void Promise::resolveDeferredRef(const std::shared_ptr<Context>& context, napi_value deferred,
                                 const Settlement& settlement) {
  const auto [value, success] = makeValue(context, settlement);
  napi_value function = context->getProperty(deferred, success ? "resolve" : "reject");
  if (!isFunctionValue(*context, function)) {
    return;
  }
  napi_value argument = value != nullptr ? value : makeUndefinedValue(*context);
  // An exception the function throws is logged by callAsFunction.
  context->callAsFunction(function, makeUndefinedValue(*context), 1, &argument);
}

napi_value Promise::toJS(const std::shared_ptr<Context>& context,
                         const std::shared_ptr<Promise>& promise) {
  if (context == nullptr || promise == nullptr) {
    return nullptr;
  }
  // JavaScript runs without the lock (even a property read may run a
  // script's getter): what it calls may use this Promise.
  if (std::shared_ptr<BaseProtectedValue> filed = promise->filedDeferred(context)) {
    return context->getProperty(filed->get(), "promise");
  }
  napi_value creator = deferredObjectCreator(context);
  if (creator == nullptr) {
    return nullptr;
  }
  napi_value deferred = context->callAsFunction(creator, makeUndefinedValue(*context), 0, nullptr);
  if (!context->isObject(deferred)) {
    return nullptr;
  }
  std::shared_ptr<const Settlement> settlement;
  {
    std::lock_guard<std::mutex> lock(promise->mutex_);
    auto& entry = promise->deferreds_[context];
    // The creator's JavaScript asked for the same promise meanwhile: that one
    // is filed and stays the Context's promise.
    if (entry != nullptr && !entry->empty()) {
      deferred = entry->get();
    } else {
      entry = std::make_shared<BaseProtectedValue>(context, deferred);
      // Settled before it was filed: no task comes for this Context, so it
      // is settled here, once.
      settlement = promise->settlement_;
      if (settlement == nullptr) {
        // Its task erases it again, on this thread, after this call.
        fileAsWaiting(*context, entry);
      }
    }
  }
  napi_value jsPromise = context->getProperty(deferred, "promise");
  if (settlement != nullptr) {
    resolveDeferredRef(context, deferred, *settlement);
  }
  return jsPromise;
}

void Promise::fileAsWaiting(Context& context, const std::shared_ptr<BaseProtectedValue>& deferred) {
  if (context.destroyed.load() || deferred->empty()) {
    return;
  }
  auto& waiting = context.waitingDeferreds;
  // Deferreds whose task never ran (a host that refused it) are gone: they
  // are swept out whenever the table has doubled.
  if (waiting.size() >= 64 && (waiting.size() & (waiting.size() - 1)) == 0) {
    std::erase_if(waiting, [](const auto& entry) { return entry.second.expired(); });
  }
  waiting[deferred.get()] = deferred;
}

void Promise::rejectWaiting(const std::shared_ptr<Context>& context) {
  auto waiting = std::move(context->waitingDeferreds);
  context->waitingDeferreds.clear();
  const Settlement gone{false, [](const std::shared_ptr<Context>& target) {
                          return makeErrorValue(*target, kContextDestroyedMessage);
                        }};
  for (const auto& entry : waiting) {
    std::shared_ptr<BaseProtectedValue> deferred = entry.second.lock();
    if (deferred == nullptr) {
      continue;
    }
    NAPIHandleScope scope(context.get());
    napi_value object = deferred->get();
    if (!context->isEmpty(object)) {
      resolveDeferredRef(context, object, gone);
    }
  }
}

std::shared_ptr<BaseProtectedValue> Promise::filedDeferred(
    const std::shared_ptr<Context>& context) {
  std::lock_guard<std::mutex> lock(mutex_);
  auto found = deferreds_.find(context);
  if (found == deferreds_.end() || found->second->empty()) {
    return nullptr;
  }
  return found->second;
}

napi_value Promise::toJSWithSyncWait(VeskCallbackInfo& info,
                                     const std::shared_ptr<Promise>& promise) {
  const std::shared_ptr<Context>& context = info.context;
  if (promise == nullptr) {
    // A failure already recorded is the one to throw.
    if (!info.hasException) {
      info.fail(
          makeErrorValue(*context, "Invalid promise used in Promise::toJSWithSyncWait call."));
    }
    return makeUndefinedValue(*context);
  }
  std::shared_ptr<const Settlement> settlement;
  bool droppedHere = false;
  {
    std::unique_lock<std::mutex> lock(promise->mutex_);
    ++promise->waiters_;
    while (promise->settlement_ == nullptr) {
      // Each waiter's caller holds one reference: when those are all there
      // are, nobody is left to settle it.
      if (promise.use_count() <= promise->waiters_) {
        promise->settleLocked(
            std::make_shared<const Settlement>(Settlement{false, promise->droppedMaker()}));
        droppedHere = true;
        break;
      }
      promise->settledCondition_.wait_for(lock, kDroppedCheckInterval);
    }
    --promise->waiters_;
    settlement = promise->settlement_;
  }
  if (droppedHere) {
    promise->settledCondition_.notify_all();
  }
  const auto [value, success] = makeValue(context, *settlement);
  if (success) {
    return value;
  }
  info.fail(value);
  return makeUndefinedValue(*context);
}

}  // namespace vesk::krel
