#pragma once

#include <memory>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>

#include "binding/Context.h"
#include "binding/LambdaFunctionHelper.h"
#include "binding/VeskUndefinedType.h"

namespace vesk::krel {

// An entry of setProperties and makeDictionary that becomes a native method:
// its JavaScript name and the adapter made by toMethod or toSyncMethod.
template <typename Adapter>
struct MethodDefinition {
  std::string name;
  Adapter adapter;
};
template <typename Name, typename Adapter>
MethodDefinition(Name, Adapter) -> MethodDefinition<Adapter>;

// A read-only accessor for defineProperties: the getter is an adapter over a
// parameterless getter; the setter VeskUndefinedType means none.
template <typename Getter, typename Setter>
struct PropertyDefinition {
  std::string name;
  Getter getter;
  Setter setter;
};
template <typename Name, typename Getter, typename Setter>
PropertyDefinition(Name, Getter, Setter) -> PropertyDefinition<Getter, Setter>;

struct PropertyDescriptor {
  bool enumerable = false;
  bool configurable = false;
};

namespace detail {

template <typename T>
struct IsMethodDefinition : std::false_type {};
template <typename Adapter>
struct IsMethodDefinition<MethodDefinition<Adapter>> : std::true_type {};

// Sets one property: the key from the name's bytes, then the value. A failed
// step is logged and the property is missing.
void setNamedProperty(const Context& context, napi_value target, std::string_view name,
                      napi_value value);

template <typename Adapter>
napi_value makeMethod(const std::shared_ptr<Context>& context, const Adapter& adapter) {
  return context->makeFunctionWithHelper(std::make_unique<LambdaFunctionHelper<Adapter>>(adapter));
}

// A property value: napi_value as it is, booleans, integers as numbers, text
// (a literal up to its NUL), and anything else Context::toJS knows.
template <typename Value>
napi_value propertyValue(const std::shared_ptr<Context>& context, const Value& value) {
  using T = std::decay_t<Value>;
  if constexpr (std::is_same_v<T, napi_value>) {
    return value;
  } else if constexpr (std::is_same_v<T, const char*> || std::is_same_v<T, char*>) {
    return context->makeStringValue(value);
  } else {
    return context->toJS(value);
  }
}

inline void setPropertyList(const std::shared_ptr<Context>& /*context*/, napi_value /*target*/) {}

template <typename First, typename... Rest>
void setPropertyList(const std::shared_ptr<Context>& context, napi_value target, const First& first,
                     const Rest&... rest);

template <typename Name, typename Value, typename... Rest>
void setNamedEntry(const std::shared_ptr<Context>& context, napi_value target, const Name& name,
                   const Value& value, const Rest&... rest) {
  napi_value converted = propertyValue(context, value);
  setNamedProperty(*context, target, std::string_view(name), converted);
  setPropertyList(context, target, rest...);
}

template <typename First, typename... Rest>
void setPropertyList(const std::shared_ptr<Context>& context, napi_value target, const First& first,
                     const Rest&... rest) {
  if constexpr (IsMethodDefinition<First>::value) {
    napi_value method = makeMethod(context, first.adapter);
    setNamedProperty(*context, target, first.name, method);
    setPropertyList(context, target, rest...);
  } else {
    static_assert(sizeof...(Rest) > 0, "a property name needs its value");
    setNamedEntry(context, target, first, rest...);
  }
}

}  // namespace detail

// Sets the entries on the target in order: each a name followed by its value,
// or a MethodDefinition. A failing entry is logged and left out.
template <typename... Entries>
void setProperties(const std::shared_ptr<Context>& context, napi_value target,
                   const Entries&... entries) {
  detail::setPropertyList(context, target, entries...);
}

// A new plain object of the entries.
template <typename... Entries>
napi_value makeDictionary(const std::shared_ptr<Context>& context, const Entries&... entries) {
  napi_value object = newObjectValue(*context);
  setProperties(context, object, entries...);
  return object;
}

// Read-only accessors through the Context's Object.defineProperty: neither
// enumerable nor configurable.
template <typename... Definitions>
void defineProperties(const std::shared_ptr<Context>& context, napi_value target,
                      const Definitions&... definitions) {
  auto defineOne = [&](const auto& definition) {
    using Setter = std::decay_t<decltype(definition.setter)>;
    static_assert(std::is_same_v<Setter, VeskUndefinedType>, "accessors have no setter");
    napi_value getter = detail::makeMethod(context, definition.getter);
    context->defineProperty(target, definition.name, getter, makeUndefinedValue(*context));
  };
  (defineOne(definitions), ...);
}

template <typename... Entries>
void Context::setProperties(napi_value target, const Entries&... entries) {
  OSTRA_DCHECK_ON_JS_THREAD(*this);
  vesk::krel::setProperties(shared_from_this(), target, entries...);
}

template <typename... Entries>
napi_value Context::makeDictionary(const Entries&... entries) {
  OSTRA_DCHECK_ON_JS_THREAD(*this);
  return vesk::krel::makeDictionary(shared_from_this(), entries...);
}

template <typename... Definitions>
void Context::defineProperties(napi_value target, const Definitions&... definitions) {
  OSTRA_DCHECK_ON_JS_THREAD(*this);
  vesk::krel::defineProperties(shared_from_this(), target, definitions...);
}

}  // namespace vesk::krel
