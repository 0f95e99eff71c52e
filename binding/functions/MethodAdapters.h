#pragma once

#include <memory>
#include <tuple>
#include <type_traits>

#include "binding/functions/LambdaFunctionHelper.h"
#include "binding/functions/VeskCallbackInfo.h"
#include "binding/objects/PrototypeRef.h"

namespace vesk::krel {

namespace detail {

template <typename Info>
inline constexpr bool kIsCallRecord =
    std::is_same_v<std::remove_cvref_t<Info>, VeskCallbackInfo>&& std::is_reference_v<Info>;

// What toMethod can adapt: a member function of a bound class taking the call
// record first, a parameterless getter, or a plain function taking the call
// record first.
template <typename F>
struct MethodTraits {
  static_assert(kAlwaysFalse<F>,
                "toMethod takes a member or plain function whose first parameter is the call "
                "record, or a parameterless getter");
};

template <typename C, typename R, typename Info, typename... Args>
struct MethodTraits<R (C::*)(Info, Args...)> {
  static_assert(kIsCallRecord<Info>, "the first parameter must be the call record");
  using Class = C;
  using Result = R;
  using Parameters = std::tuple<Args...>;
  static constexpr bool kTakesCallRecord = true;
};

template <typename C, typename R, typename Info, typename... Args>
struct MethodTraits<R (C::*)(Info, Args...) const> : MethodTraits<R (C::*)(Info, Args...)> {};

template <typename C, typename R>
struct MethodTraits<R (C::*)() const> {
  using Class = C;
  using Result = R;
  using Parameters = std::tuple<>;
  static constexpr bool kTakesCallRecord = false;
};

template <typename R, typename Info, typename... Args>
struct MethodTraits<R (*)(Info, Args...)> {
  static_assert(kIsCallRecord<Info>, "the first parameter must be the call record");
  using Class = void;
  using Result = R;
  using Parameters = std::tuple<Args...>;
  static constexpr bool kTakesCallRecord = true;
};

// A result type a blocking call can wait on (a Promise).
template <typename R>
concept SyncWaitable = IsSharedPtr<std::remove_cvref_t<R>>::value &&
    requires(VeskCallbackInfo& info, const std::remove_cvref_t<R>& promise) {
  {
    std::remove_cvref_t<R>::element_type::toJSWithSyncWait(info, promise)
    } -> std::same_as<napi_value>;
};

}  // namespace detail

// The callable behind a published method. A member function runs on the
// native object behind `this`, which must be a wrapper of its class made in
// the call's Context; a plain function ignores `this`. Byte arguments are
// viewed last, after `this` has been found (which may run JavaScript, such as
// a class's Symbol.hasInstance). The blocking form waits for the promise the
// function returns and hands back its value.
template <typename F, bool kBlocking>
class MethodAdapter {
 public:
  using Traits = detail::MethodTraits<F>;
  using Parameters = typename Traits::Parameters;

  explicit MethodAdapter(F function) : function_(function) {}

  template <typename... Converted>
  napi_value operator()(VeskCallbackInfo& info, Converted&&... arguments) const {
    using Class = typename Traits::Class;
    if constexpr (std::is_void_v<Class>) {
      return finish(info, [&] {
        return function_(info,
                         detail::viewBytes(*info.context, std::forward<Converted>(arguments))...);
      });
    } else {
      // The record holds the Context for the whole call: no count of our own.
      Context& context = *info.context;
      std::shared_ptr<Class> object = context.template lookupSharedPtr<Class>(info.thisObject);
      if (object == nullptr) {
        info.fail(makeErrorValue(context, kBlocking ? "Invalid 'this' object used in toSyncMethod"
                                                    : "Invalid 'this' object used in toMethod"));
        return makeUndefinedValue(context);
      }
      return finish(info, [&] {
        if constexpr (Traits::kTakesCallRecord) {
          return (object.get()->*function_)(
              info, detail::viewBytes(context, std::forward<Converted>(arguments))...);
        } else {
          return (object.get()->*function_)();
        }
      });
    }
  }

 private:
  template <typename Call>
  napi_value finish(VeskCallbackInfo& info, Call&& call) const {
    using Result = typename Traits::Result;
    if constexpr (std::is_void_v<Result>) {
      call();
      return makeUndefinedValue(*info.context);
    } else if constexpr (kBlocking) {
      const auto promise = call();
      return std::remove_cvref_t<Result>::element_type::toJSWithSyncWait(info, promise);
    } else {
      return convertResult(info.context, call());
    }
  }

  F function_;
};

// A method of a bound class (or a getter), or a plain function, as a
// JavaScript method.
template <typename F>
MethodAdapter<F, false> toMethod(F function) {
  return MethodAdapter<F, false>(function);
}

// The blocking twin of a promise-returning method: it waits on the JavaScript
// thread until the promise is settled, then returns its value or throws the
// rejection value.
template <typename F>
MethodAdapter<F, true> toSyncMethod(F function) {
  static_assert(detail::SyncWaitable<typename detail::MethodTraits<F>::Result>,
                "toSyncMethod takes a function returning a promise");
  return MethodAdapter<F, true>(function);
}

}  // namespace vesk::krel
