#pragma once

#include <cstddef>
#include <memory>
#include <string>
#include <tuple>
#include <type_traits>
#include <utility>

#include "binding/context/Context.h"
#include "binding/context/NapiStatus.h"
#include "binding/functions/NumberConversion.h"
#include "binding/functions/StringValue.h"
#include "binding/functions/VeskCallbackHelper.h"
#include "binding/functions/VeskCallbackInfo.h"
#include "binding/objects/VeskBufferView.h"

namespace vesk::krel {

namespace detail {

template <typename T>
struct IsBufferView : std::false_type {};
template <typename T>
struct IsBufferView<VeskBufferView<T>> : std::true_type {};

// A result type whose objects become JavaScript values through its own static
// toJS (a Promise becomes its JavaScript promise).
template <typename T>
concept HasStaticToJS = requires(const std::shared_ptr<Context>& context,
                                 const std::shared_ptr<T>& value) {
  { T::toJS(context, value) } -> std::same_as<napi_value>;
};

template <typename T>
inline constexpr bool kAlwaysFalse = false;

// A byte argument not yet viewed. Converting any other argument, or finding
// the object behind `this`, may run JavaScript that detaches, transfers or
// shrinks the bytes, so the view is taken by viewBytes just before the call.
template <typename T>
struct PendingView {
  using element_type = T;
  napi_value value = nullptr;
};

template <typename T>
struct IsPendingView : std::false_type {};
template <typename T>
struct IsPendingView<PendingView<T>> : std::true_type {};

// A converted argument as the function receives it: a pending view becomes
// the view of the bytes there are now, everything else passes through.
template <typename Argument>
decltype(auto) viewBytes(const Context& context, Argument&& argument) {
  using T = std::remove_cvref_t<Argument>;
  if constexpr (IsPendingView<T>::value) {
    return context.convertToBufferView<typename T::element_type>(argument.value);
  } else {
    return std::forward<Argument>(argument);
  }
}

}  // namespace detail

// A JavaScript argument as the native parameter type: text as UTF-8 (empty
// for undefined and null) or as a string value, numbers through ToNumber and,
// for integers, the defined conversion of numberToInteger, napi_value as it
// is. Bytes (an ArrayBuffer's or a typed array's, empty for anything else)
// come as a PendingView, viewed only once nothing can run JavaScript before
// the call. A conversion that throws stores the exception in *thrown.
template <typename Parameter>
auto convertArgument(Context& context, napi_value value, napi_value* thrown) {
  using T = std::remove_cvref_t<Parameter>;
  if constexpr (std::is_same_v<T, std::string>) {
    return context.valueToString(value, thrown);
  } else if constexpr (std::is_same_v<T, StringValue>) {
    return StringValue{context.valueToStringValue(value, thrown)};
  } else if constexpr (std::is_same_v<T, napi_value>) {
    return value;
  } else if constexpr (detail::IsBufferView<T>::value) {
    return detail::PendingView<typename T::element_type>{value};
  } else if constexpr (std::is_same_v<T, double>) {
    return context.valueToDouble(value, thrown);
  } else if constexpr (std::is_integral_v<T> && !std::is_same_v<T, bool>) {
    return numberToInteger<T>(context.valueToDouble(value, thrown));
  } else {
    static_assert(detail::kAlwaysFalse<T>, "no conversion of a JavaScript argument to this type");
  }
}

// The JavaScript value of a method's result: napi_value as it is, a result
// type with a static toJS through it (JavaScript null for a null pointer), and
// everything else through Context::toJS.
template <typename Result>
napi_value convertResult(const std::shared_ptr<Context>& context, const Result& result) {
  // The caller holds the Context: the common kinds need not take it again
  // through toJS.
  if constexpr (std::is_same_v<Result, napi_value>) {
    return result;
  } else if constexpr (std::is_same_v<Result, bool>) {
    return makeBooleanValue(*context, result);
  } else if constexpr (std::is_arithmetic_v<Result>) {
    return makeNumberValue(*context, static_cast<double>(result));
  } else if constexpr (std::is_same_v<Result, std::string>) {
    return context->makeStringValue(result);
  } else if constexpr (detail::IsSharedPtr<Result>::value) {
    using Pointee = typename Result::element_type;
    if constexpr (detail::HasStaticToJS<Pointee>) {
      return result == nullptr ? makeNullValue(*context) : Pointee::toJS(context, result);
    } else {
      return context->toJS(result);
    }
  } else {
    return context->toJS(result);
  }
}

// Runs an adapter for one JavaScript call: builds the call record, converts
// the arguments left to right by the adapter's Parameters, and calls it. The
// first argument whose conversion throws ends the call with that exception.
class InvokeHelper {
 public:
  template <typename Adapter>
  static napi_value invoke(std::shared_ptr<Context> context, const Adapter& adapter,
                           napi_value thisValue, size_t argc, const napi_value* argv,
                           napi_value* exception) {
    VeskCallbackInfo info{std::move(context), thisValue, argc, argv, exception, false};
    return run(info, adapter);
  }

  // The same on a reference the caller lends: moved into the call record and
  // back, so the call costs no count of its own. Left null when the method
  // put another Context in the record (the caller takes its own again).
  template <typename Adapter>
  static napi_value invokeWith(std::shared_ptr<Context>& lent, const Adapter& adapter,
                               napi_value thisValue, size_t argc, const napi_value* argv,
                               napi_value* exception) {
    Context* const owner = lent.get();
    VeskCallbackInfo info{std::move(lent), thisValue, argc, argv, exception, false};
    // Handed back on every way out, a native exception's included.
    struct HandBack {
      std::shared_ptr<Context>& lent;
      VeskCallbackInfo& info;
      Context* owner;
      ~HandBack() {
        if (info.context.get() == owner) {
          lent = std::move(info.context);
        }
      }
    } handBack{lent, info, owner};
    return run(info, adapter);
  }

 private:
  template <typename Adapter>
  static napi_value run(VeskCallbackInfo& info, const Adapter& adapter) {
    napi_value result = step<0>(info, adapter);
    // A failure reported without a value to throw would reach JavaScript as
    // success.
    if (info.hasException && info.exception != nullptr && info.context->isEmpty(*info.exception)) {
      *info.exception =
          makeErrorValue(*info.context, "Native function call failed without an exception value.");
    }
    return result;
  }

  template <size_t index, typename Adapter, typename... Converted>
  static napi_value step(VeskCallbackInfo& info, const Adapter& adapter, Converted&&... converted) {
    using Parameters = typename Adapter::Parameters;
    if constexpr (index == std::tuple_size_v<Parameters>) {
      // Arguments beyond the parameters are ignored.
      return adapter(info, std::forward<Converted>(converted)...);
    } else {
      if (info.argc <= index) {
        if (info.exception != nullptr) {
          *info.exception =
              makeErrorValue(*info.context, "Native function call expected more arguments.");
        }
        return nullptr;
      }
      napi_value thrown = nullptr;
      auto value = convertArgument<std::tuple_element_t<index, Parameters>>(
          *info.context, info.argv[index], &thrown);
      if (thrown != nullptr) {
        // As from a JavaScript function whose argument's conversion throws:
        // the function is not called and the caller gets that exception.
        // Thrown here rather than left in the slot, where JavaScript null
        // would count as nothing to throw.
        throwValue(*info.context, thrown);
        return nullptr;
      }
      return step<index + 1>(info, adapter, std::forward<Converted>(converted)...,
                             std::move(value));
    }
  }
};

// The helper of a published native method or getter: holds its adapter.
template <typename Adapter>
class LambdaFunctionHelper final : public VeskCallbackHelper {
 public:
  explicit LambdaFunctionHelper(Adapter adapter) : adapter_(std::move(adapter)) {}

  napi_value executeImpl(napi_value thisValue, size_t argc, const napi_value* argv,
                         napi_value* exception) const override {
    std::shared_ptr<Context> owner = context.lock();
    if (owner == nullptr || owner->destroyed.load()) {
      return nullptr;
    }
    return executeWith(owner, thisValue, argc, argv, exception);
  }

  napi_value executeWith(std::shared_ptr<Context>& owner, napi_value thisValue, size_t argc,
                         const napi_value* argv, napi_value* exception) const override {
    return InvokeHelper::invokeWith(owner, adapter_, thisValue, argc, argv, exception);
  }

  napi_value constructImpl(size_t /*argc*/, const napi_value* /*argv*/,
                           napi_value* exception) const override {
    std::shared_ptr<Context> owner = context.lock();
    if (owner == nullptr) {
      return nullptr;
    }
    if (exception != nullptr) {
      *exception = makeErrorValue(*owner, "Cannot invoke this function as constructor.");
    }
    return nullptr;
  }

 private:
  Adapter adapter_;
};

}  // namespace vesk::krel
