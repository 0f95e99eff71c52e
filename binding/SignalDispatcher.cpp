#include "binding/SignalDispatcher.h"

#include "binding/InternalFunction.h"
#include "binding/MethodAdapters.h"
#include "binding/NAPIScopes.h"
#include "binding/PropertyDefinition.h"

namespace vesk::utils {

template <>
TypeId getTypeId<krel::SignalDispatcher>() {
  static_cast<void>(detail::typeIdAnchor<krel::SignalDispatcher>);
  return reinterpret_cast<TypeId>(&getTypeId<krel::SignalDispatcher>);
}

}  // namespace vesk::utils

namespace vesk::krel {

namespace {

// The tag under which a Context caches its listener keeper.
struct ListenerKeeper {};

// keep(owner, callback, adding) adds or drops one hold of a dispatcher object
// on a listener function. The lists sit in a WeakMap under their object, so a
// function lives as long as a registration and its object both do, and a
// closure that refers to its dispatcher makes no cycle through a root. Unlike
// a property on the object it shows nowhere and works on a frozen object.
constexpr const char kKeeperSource[] = R"js((function() {
  const lists = new WeakMap();
  return function(owner, callback, adding) {
    let list = lists.get(owner);
    if (adding) {
      if (list === undefined) {
        list = [];
        lists.set(owner, list);
      }
      list.push(callback);
    } else if (list !== undefined) {
      const index = list.indexOf(callback);
      if (index >= 0) {
        list.splice(index, 1);
      }
      if (list.length === 0) {
        lists.delete(owner);
      }
    }
  };
})())js";
constexpr const char kKeeperResourceName[] = "zav://zav-internal/krel_signal_listeners.js";

// False when the keeper is missing or threw; what it threw goes to the slot
// when there is one, and is logged otherwise.
bool keepListener(const std::shared_ptr<Context>& context, napi_value owner, napi_value callback,
                  bool adding, napi_value* exception) {
  napi_value keeper = internalFunction(context, utils::getTypeId<ListenerKeeper>(), kKeeperSource,
                                       kKeeperResourceName);
  if (keeper == nullptr) {
    return false;
  }
  napi_value argv[3] = {owner, callback, makeBooleanValue(*context, adding)};
  napi_value thrown = nullptr;
  context->callAsFunction(keeper, makeUndefinedValue(*context), 3, argv, &thrown,
                          exception == nullptr);
  if (exception != nullptr) {
    *exception = thrown;
  }
  return thrown == nullptr;
}

}  // namespace

SignalDispatcher::~SignalDispatcher() = default;

void SignalDispatcher::buildPrototype(const std::shared_ptr<Context>& context, napi_value /*cls*/,
                                      napi_value prototype) {
  context->setProperties(prototype, MethodDefinition{"on", toMethod(&SignalDispatcher::on)},
                         MethodDefinition{"off", toMethod(&SignalDispatcher::off)},
                         MethodDefinition{"addEventListener", toMethod(&SignalDispatcher::on)},
                         MethodDefinition{"removeEventListener", toMethod(&SignalDispatcher::off)},
                         MethodDefinition{"trigger", toMethod(&SignalDispatcher::triggerFromJs)});
}

bool SignalDispatcher::checkCallback(VeskCallbackInfo& info, const std::string& what,
                                     const std::string& name, napi_value callback) const {
  Context& context = *info.context;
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
  // Kept before it is registered: a listener that cannot be kept is not added.
  napi_value thrown = nullptr;
  if (!keepListener(info.context, info.thisObject, callback, true, &thrown)) {
    info.fail(thrown != nullptr
                  ? thrown
                  : makeErrorValue(*info.context, "Failed to add event " + name +
                                                      ": the listener cannot be kept."));
    return;
  }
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
  if (removed == nullptr) {
    return;
  }
  // Deliveries posted before the removal come first and still find the
  // function; the keeper lets go of it once they have run.
  info.context->async([removed](const std::shared_ptr<Context>& live) {
    NAPIHandleScope scope(live.get());
    napi_value owner = removed->thisValue.get();
    napi_value callback = removed->callback.get();
    if (!live->isEmpty(owner) && !live->isEmpty(callback)) {
      keepListener(live, owner, callback, false, nullptr);
    }
  });
}

void SignalDispatcher::triggerFromJs(VeskCallbackInfo& info, const std::string& name) {
  if (info.argc < 2) {
    trigger(name);
    return;
  }
  std::shared_ptr<Context> context = info.context->shared_from_this();
  trigger(name, context->valueToString(info.argv[1]));
}

void SignalDispatcher::deliver(const std::shared_ptr<Context>& context,
                               const std::shared_ptr<SignalHandler>& handler,
                               const ArgumentMaker& makeArguments) {
  NAPIHandleScope scope(context.get());
  napi_value callback = handler->callback.get();
  napi_value thisValue = handler->thisValue.get();
  // A collected dispatcher object takes its listeners with it.
  if (context->isEmpty(callback) || context->isEmpty(thisValue)) {
    std::lock_guard<std::mutex> lock(handlersMutex_);
    handler->context.reset();
    return;
  }
  std::vector<napi_value> arguments = makeArguments(*context);
  // The result is not used; a thrown exception is logged by callAsFunction.
  context->callAsFunction(callback, thisValue, arguments.size(), arguments.data());
}

}  // namespace vesk::krel
