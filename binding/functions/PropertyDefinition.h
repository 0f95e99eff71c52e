#pragma once

#include <memory>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>

#include "binding/functions/VeskUndefinedType.h"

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

}  // namespace detail

}  // namespace vesk::krel

// Context's property templates, defined over these entries.
#include "binding/context/Context.h"  // IWYU pragma: export
