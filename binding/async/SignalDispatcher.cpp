/*
 * Keeps native event listeners by name and runs them on the JS thread of the Context that
 * registered them. Registration stores a handler under the mutex; a trigger posts one task per
 * live handler, and each task comes back through deliver, which makes the arguments and calls the
 * function. A handler whose Context is gone stays listed until a later trigger or removal under
 * its name walks past it.
 */
#include "binding/async/SignalDispatcher.h"

#include "binding/context/NAPIScopes.h"
#include "binding/functions/MethodAdapters.h"
#include "binding/functions/PropertyDefinition.h"
#include "binding/objects/PrototypeRef.h"

namespace vesk::utils {

template <>
TypeId getTypeId<krel::SignalDispatcher>() {
  static_cast<void>(detail::typeIdAnchor<krel::SignalDispatcher>);
  return reinterpret_cast<TypeId>(&getTypeId<krel::SignalDispatcher>);
}

}  // namespace vesk::utils

namespace vesk::krel {

SignalDispatcher::~SignalDispatcher() = default;

void SignalDispatcher::buildPrototype(const std::shared_ptr<Context>& context, napi_value /*cls*/,
                                      napi_value prototype) {
  // Both names of a pair bind the same method, so a listener added with "on" can be removed with
  // "removeEventListener".
  context->setProperties(prototype, MethodDefinition{"on", toMethod(&SignalDispatcher::on)},
                         MethodDefinition{"off", toMethod(&SignalDispatcher::off)},
                         MethodDefinition{"addEventListener", toMethod(&SignalDispatcher::on)},
                         MethodDefinition{"removeEventListener", toMethod(&SignalDispatcher::off)},
                         MethodDefinition{"trigger", toMethod(&SignalDispatcher::triggerFromJs)});
}

bool SignalDispatcher::checkCallback(VeskCallbackInfo& info, const std::string& what,
                                     const std::string& name, napi_value callback) const {
  Context& context = *info.context;
  // Whether the value can be called is not tested here; only empty, null and undefined are
  // refused.
  if (!context.isEmpty(callback) && !context.isNull(callback) && !context.isUndefined(callback)) {
    return true;
  }
  info.fail(makeErrorValue(context, what + name + ": the callback is null."));
  return false;
}

void SignalDispatcher::on(VeskCallbackInfo& info, const std::string& name,
                          const napi_value& callback) {
  if (!checkCallback(info, "Failed to add event ", name, callback)) {
    return;
  }
  // Filled in before the lock is taken, so a trigger on another thread only ever finds a complete
  // handler.
  auto handler = std::make_shared<SignalHandler>();
  handler->context = info.context;
  handler->thisValue.set(info.context, info.thisObject);
  handler->callback.set(info.context, callback);
  std::lock_guard<std::mutex> lock(handlersMutex_);
  handlers_[name].push_back(std::move(handler));
}

void SignalDispatcher::off(VeskCallbackInfo& info, const std::string& name,
                           const napi_value& callback) {
  if (!checkCallback(info, "Failed to remove event ", name, callback)) {
    return;
  }
  if (info.context->delegate.lock() == nullptr) {
    return;
  }
  // Dropped after the lock: its callback is released here, on the JS thread,
  // unless a delivery on its way still holds it.
  std::shared_ptr<SignalHandler> removed;
  {
    std::lock_guard<std::mutex> lock(handlersMutex_);
    auto found = handlers_.find(name);
    if (found == handlers_.end()) {
      return;
    }
    std::vector<std::shared_ptr<SignalHandler>>& list = found->second;
    for (auto it = list.begin(); it != list.end();) {
      std::shared_ptr<Context> context = (*it)->context.lock();
      if (context == nullptr) {
        it = list.erase(it);
        continue;
      }
      // The Context is compared first, so a callback is read only in the Context it belongs to.
      // With A, B, A listed, removing A leaves B, A.
      if (context == info.context && context->strictEquals((*it)->callback.get(), callback)) {
        removed = *it;
        list.erase(it);
        break;
      }
      ++it;
    }
    if (list.empty()) {
      handlers_.erase(found);
    }
  }
}

void SignalDispatcher::triggerFromJs(VeskCallbackInfo& info, const std::string& name) {
  // argc counts the name too: trigger("x", 5) has argc 2 and passes on "5", while an explicit
  // undefined passes on an empty string.
  if (info.argc < 2) {
    trigger(name);
    return;
  }
  // The conversion may run a JavaScript toString that calls on or off, so it must finish before
  // trigger takes the non-recursive mutex.
  std::shared_ptr<Context> context = info.context->shared_from_this();
  trigger(name, context->valueToString(info.argv[1]));
}

// The handler's place in the list is not looked up again, so a listener removed after the trigger
// still gets this delivery.
void SignalDispatcher::deliver(const std::shared_ptr<Context>& context,
                               const std::shared_ptr<SignalHandler>& handler,
                               const ArgumentMaker& makeArguments) {
  NAPIHandleScope scope(context.get());
  napi_value callback = handler->callback.get();
  // Empty only once the Context has let go of its values.
  if (context->isEmpty(callback)) {
    // trigger may be reading this field on another thread. Once reset, the handler counts as dead
    // and the next walk erases it.
    std::lock_guard<std::mutex> lock(handlersMutex_);
    handler->context.reset();
    return;
  }
  // The wrapper that registered the listener may have been collected while
  // native code kept the dispatcher: its wrapper now, made anew if need be.
  napi_value thisValue = handler->thisValue.get();
  if (context->isEmpty(thisValue)) {
    thisValue = context->makeSharedPtr(shared_from_this());
  }
  std::vector<napi_value> arguments = makeArguments(*context);
  // The result is not used; a thrown exception is logged by callAsFunction.
  context->callAsFunction(callback, thisValue, arguments.size(), arguments.data());
}

}  // namespace vesk::krel
