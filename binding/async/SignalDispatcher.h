#pragma once

#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <tuple>
#include <unordered_map>
#include <utility>
#include <vector>

#include "binding/async/SignalHandler.h"
#include "binding/context/Context.h"
#include "binding/functions/VeskCallbackInfo.h"
#include "napi/NapiTypes.h"
#include "support/common/TypeId.h"

namespace vesk::krel {
class SignalDispatcher;
}  // namespace vesk::krel

namespace vesk::utils {
// One identity in the library for every module that wraps dispatchers: an
// inline instance would give each shared object its own.
template <>
TypeId getTypeId<krel::SignalDispatcher>();
}  // namespace vesk::utils

namespace vesk::krel {

// A native event emitter with JavaScript listeners. A bound class derived
// from it gets "on"/"addEventListener", "off"/"removeEventListener" and
// "trigger". trigger may be called from any thread; every listener runs
// later, on the JS thread of the Context it was registered in, never inside
// the firing call. Must be owned by a std::shared_ptr before trigger runs.
class SignalDispatcher : public std::enable_shared_from_this<SignalDispatcher> {
 public:
  SignalDispatcher() = default;
  virtual ~SignalDispatcher();
  SignalDispatcher(const SignalDispatcher&) = delete;
  SignalDispatcher& operator=(const SignalDispatcher&) = delete;

  static void buildPrototype(const std::shared_ptr<Context>& context, napi_value cls,
                             napi_value prototype);

  // The same function may be added twice under one name. The function is
  // kept until it is removed or the Context ends, so one whose closure holds
  // its own dispatcher keeps both alive until then.
  void on(VeskCallbackInfo& info, const std::string& name, const napi_value& callback);
  // Removes the first registration of the callback under the name in the
  // calling Context.
  void off(VeskCallbackInfo& info, const std::string& name, const napi_value& callback);
  // trigger(name[, argument]): the argument is passed on as a string.
  void triggerFromJs(VeskCallbackInfo& info, const std::string& name);

  // Any thread. Arguments are copied and made JavaScript values on delivery.
  // Throws std::bad_weak_ptr when a live listener exists and no shared
  // pointer owns the dispatcher.
  template <typename... Args>
  void trigger(const std::string& name, const Args&... args);

 private:
  using ArgumentMaker = std::function<std::vector<napi_value>(Context&)>;

  // The task of one listener on its JS thread.
  void deliver(const std::shared_ptr<Context>& context,
               const std::shared_ptr<SignalHandler>& handler, const ArgumentMaker& makeArguments);
  bool checkCallback(VeskCallbackInfo& info, const std::string& what, const std::string& name,
                     napi_value callback) const;

  std::mutex handlersMutex_;
  // Listeners of each name in the order they were added.
  std::unordered_map<std::string, std::vector<std::shared_ptr<SignalHandler>>> handlers_;
};

template <typename... Args>
void SignalDispatcher::trigger(const std::string& name, const Args&... args) {
  std::lock_guard<std::mutex> lock(handlersMutex_);
  auto found = handlers_.find(name);
  if (found == handlers_.end()) {
    return;
  }
  std::vector<std::shared_ptr<SignalHandler>>& list = found->second;
  std::shared_ptr<SignalDispatcher> self;
  for (auto it = list.begin(); it != list.end();) {
    std::shared_ptr<Context> context = (*it)->context.lock();
    if (context == nullptr) {
      it = list.erase(it);
      continue;
    }
    if (self == nullptr) {
      self = shared_from_this();
    }
    ArgumentMaker makeArguments = [arguments = std::make_tuple(args...)](Context& target) {
      return std::apply(
          [&](const auto&... values) { return std::vector<napi_value>{target.toJS(values)...}; },
          arguments);
    };
    context->async(
        [self, handler = *it, makeArguments = std::move(makeArguments)](
            const std::shared_ptr<Context>& live) { self->deliver(live, handler, makeArguments); });
    ++it;
  }
  if (list.empty()) {
    handlers_.erase(found);
  }
}

}  // namespace vesk::krel
