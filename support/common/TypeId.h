#pragma once

namespace vesk::utils {

// Identifies a native type for the life of the process: the address of that
// type's instance of getTypeId. Keys every type-indexed registry.
using TypeId = void (*)();

namespace detail {

// One writable byte per type. Writable data is never merged by identical-code
// folding, so a function that refers to it keeps an address of its own.
template <typename T>
inline constinit volatile char typeIdAnchor = 0;

}  // namespace detail

template <typename T>
TypeId getTypeId() {
  // Without this per-type reference every instance compiles to the same code
  // and a linker run with --icf=all would fold them into one address.
  static_cast<void>(detail::typeIdAnchor<T>);
  return reinterpret_cast<TypeId>(&getTypeId<T>);
}

}  // namespace vesk::utils
