#pragma once

// The definitions of Context's member templates and of the templates they use,
// in one place. Context.h includes this file at its end, so a file that
// includes Context.h can use every template it declares.

#include <concepts>
#include <exception>
#include <memory>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <vector>

#include "binding/context/Context.h"
#include "binding/context/SmallMapFind.h"
#include "binding/functions/PropertyDefinition.h"
#include "binding/functions/VeskUndefinedType.h"
#include "binding/objects/GenericVeskBuffer.h"
#include "binding/objects/InternalObjectRef.h"
#include "binding/objects/PrototypeRef.h"
#include "support/common/TypeId.h"

namespace vesk::krel {

// Defined in LambdaFunctionHelper.h, which needs a complete Context; only the
// adapters that make its instances need it whole.
template <typename Adapter>
class LambdaFunctionHelper;

namespace detail {

template <typename T>
struct IsVector : std::false_type {};
template <typename T>
struct IsVector<std::vector<T>> : std::true_type {};

template <typename T>
struct IsSharedPtr : std::false_type {};
template <typename T>
struct IsSharedPtr<std::shared_ptr<T>> : std::true_type {};

template <typename T>
struct IsByteBuffer : std::false_type {};
template <typename T>
struct IsByteBuffer<GenericVeskBuffer<T>> : std::true_type {};

}  // namespace detail

template <typename T>
napi_value Context::vectorToJS(const std::vector<T>& values) {
  OSTRA_DCHECK_ON_JS_THREAD(*this);
  std::shared_ptr<Context> self = shared_from_this();
  std::vector<napi_value> elements;
  elements.reserve(values.size());
  for (const T& value : values) {
    elements.push_back(toJS(value));
  }
  return makeArrayRef(elements.size(), elements.data());
}

template <typename T>
napi_value Context::toJS(const T& value) {
  OSTRA_DCHECK_ON_JS_THREAD(*this);
  std::shared_ptr<Context> self = shared_from_this();
  if constexpr (std::is_same_v<T, VeskUndefinedType>) {
    return makeUndefinedValue(*this);
  } else if constexpr (std::is_same_v<T, napi_value>) {
    return value;
  } else if constexpr (std::is_same_v<T, bool>) {
    return makeBooleanValue(*this, value);
  } else if constexpr (std::is_arithmetic_v<T>) {
    return makeNumberValue(*this, static_cast<double>(value));
  } else if constexpr (std::is_same_v<T, std::string> || std::is_same_v<T, const char*> ||
                       std::is_same_v<T, char*> ||
                       (std::is_array_v<T> && std::is_same_v<std::remove_extent_t<T>, char>)) {
    return makeStringValue(value);
  } else if constexpr (detail::IsVector<T>::value) {
    return vectorToJS(value);
  } else if constexpr (detail::IsSharedPtr<T>::value) {
    using Pointee = typename T::element_type;
    if (value == nullptr) {
      return makeNullValue(*this);
    }
    if constexpr (detail::IsByteBuffer<std::remove_const_t<Pointee>>::value) {
      return makeGenericByteArray(value);
    } else {
      // An object of a bound class; its wrapping is declared with PrototypeRef.
      return makeSharedPtr<Pointee>(value);
    }
  } else {
    static_assert(sizeof(T) == 0, "no JavaScript form for this native type");
  }
}

namespace detail {

// A bound class may supply its own constructor for JavaScript's new.
template <typename T>
concept HasStaticCreate = requires(Context* context, napi_value value, size_t argc,
                                   const napi_value* argv, napi_value* exception) {
  { T::create(context, value, argc, argv, exception) } -> std::same_as<napi_value>;
};

template <typename T, bool hasCreate = HasStaticCreate<T>>
struct ConstructorAdapter {
  static napi_value run(Context* context, napi_value /*thisValue*/, size_t /*argc*/,
                        const napi_value* /*argv*/, napi_value* exception) {
    if (exception != nullptr) {
      *exception = makeErrorValue(
          *context, "The ::create static method has not been implemented for this class.");
    }
    return nullptr;
  }
};

template <typename T>
struct ConstructorAdapter<T, true> {
  static napi_value run(Context* context, napi_value thisValue, size_t argc, const napi_value* argv,
                        napi_value* exception) {
    return T::create(context, thisValue, argc, argv, exception);
  }
};

// T's constructor policy: JavaScript's new runs ConstructorAdapter; a native
// exception becomes an Error in the slot.
template <typename T>
struct InternalObjectConstructor {
  static napi_value create(NAPIBaseContext* base, napi_value thisValue, size_t argc,
                           const napi_value* argv, napi_value* exception) {
    auto* context = static_cast<Context*>(base);
    try {
      return ConstructorAdapter<T>::run(context, thisValue, argc, argv, exception);
    } catch (...) {
      context->prepareCppException(std::current_exception(), exception);
      return nullptr;
    }
  }
};

// T's finaliser policy: the record goes with its wrapper.
template <typename T>
struct InternalObjectFinalizer {
  static void finalize(napi_env env, InternalObjectRef* record) {
    InternalObjectRef::finalize(env, record);
  }
};

}  // namespace detail

template <typename T>
PrototypeRef* Context::getProtoypeRef() {
  OSTRA_DCHECK_ON_JS_THREAD(*this);
  const utils::TypeId type = utils::getTypeId<T>();
  if (auto found = detail::findInSmallMap(prototypes, type); found != prototypes.end()) {
    return found->second.get();
  }
  // Freed with its class if building the prototype throws.
  auto prototype = std::make_unique<PrototypeRef>(this);
  if (!prototype->init<T, detail::InternalObjectConstructor<T>, detail::InternalObjectFinalizer<T>>(
          nullptr, false)) {
    return nullptr;
  }
  prototype->prepareCastMap<T, T>();
  std::shared_ptr<Context> self = shared_from_this();
  T::buildPrototype(self, prototype->getClassObject(), prototype->getPrototype());
  PrototypeRef* built = prototype.get();
  prototypes[type] = std::move(prototype);
  return built;
}

template <typename T>
std::shared_ptr<T> Context::lookupSharedPtr(const napi_value& value) {
  OSTRA_DCHECK_ON_JS_THREAD(*this);
  napi_value object = detail::objectOf(*this, value);
  if (object == nullptr) {
    return nullptr;
  }
  PrototypeRef* prototype = getProtoypeRef<T>();
  // Instances of another Context's class of T fail here. The value is the
  // object just tested.
  if (prototype == nullptr || !prototype->isInstanceOfClassObject(object)) {
    return nullptr;
  }
  void* record = detail::privateOf(object);
  if (record == nullptr) {
    return nullptr;
  }
  return detail::CastHelper::dynamicPtrCast<T>(record);
}

template <typename T>
napi_value Context::makeSharedPtr(const std::shared_ptr<T>& object) {
  return wrapShared(object);
}

template <typename T>
napi_value Context::makeSharedPtr(std::shared_ptr<T>&& object) {
  return wrapShared(std::move(object));
}

template <typename Pointer>
napi_value Context::wrapShared(Pointer&& object) {
  OSTRA_DCHECK_ON_JS_THREAD(*this);
  if (object == nullptr) {
    return makeNullValue(*this);
  }
  if (napi_value wrapper = liveWrapper(static_cast<const void*>(object.get()))) {
    return wrapper;
  }
  // A copy only for a new wrapper, and none for a pointer moved in.
  return allocateSharedPtr(std::forward<Pointer>(object));
}

template <typename T>
napi_value Context::allocateSharedPtr(std::shared_ptr<T> object) {
  OSTRA_DCHECK_ON_JS_THREAD(*this);
  PrototypeRef* prototype = getProtoypeRef<T>();
  if (prototype == nullptr) {
    return makeNullValue(*this);
  }
  napi_value wrapper = nullptr;
  prototype->create(&wrapper);
  if (isEmpty(wrapper)) {
    return makeNullValue(*this);
  }
  const void* address = static_cast<const void*>(object.get());
  auto record = std::make_unique<InternalObjectRef>(prototype, std::move(object));
  if (!prototype->setupInternalRef<detail::InternalObjectFinalizer<T>>(record.get(), wrapper)) {
    // Without its finaliser nothing would ever free the record.
    detail::clearPrivate(wrapper);
    return makeNullValue(*this);
  }
  wrappedObjects[address] = record.release();
  return wrapper;
}

namespace detail {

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
