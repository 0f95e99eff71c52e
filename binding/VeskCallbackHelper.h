#pragma once

namespace vesk::krel {

// The native object behind a JavaScript function made by a Context; owned by
// that function, listed in the Context's helpers while bound.
class VeskCallbackHelper {
 public:
  VeskCallbackHelper() = default;
  VeskCallbackHelper(const VeskCallbackHelper&) = delete;
  VeskCallbackHelper& operator=(const VeskCallbackHelper&) = delete;
  virtual ~VeskCallbackHelper();

  // Called by Context::destroy on every bound helper; the helper stays owned
  // by its function.
  void releaseFunctionHelper();
};

}  // namespace vesk::krel
