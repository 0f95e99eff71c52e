#pragma once

#include <cstddef>

namespace vesk::krel {

// The bytes of a JavaScript ArrayBuffer or typed array, not owned. Valid only
// while that value lives and is not detached: in practice, for the native call
// that received it. Empty: a null pointer and 0.
template <typename T>
struct VeskBufferView {
  using element_type = T;

  T* data = nullptr;
  size_t size = 0;
};

}  // namespace vesk::krel
