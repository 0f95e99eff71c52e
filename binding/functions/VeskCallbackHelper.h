#pragma once

#include <cstddef>
#include <memory>

#include "napi/NapiTypes.h"

namespace vesk::krel {

class Context;

class BaseVeskCallbackHelper {
 public:
  BaseVeskCallbackHelper() = default;
  BaseVeskCallbackHelper(const BaseVeskCallbackHelper&) = delete;
  BaseVeskCallbackHelper& operator=(const BaseVeskCallbackHelper&) = delete;
  virtual ~BaseVeskCallbackHelper();
};

// The native object behind a JavaScript function made by
// Context::makeFunctionWithHelper. The function owns it: the engine's
// finaliser deletes it when the function is collected. Listed in its Context's
// helpers while both live. JS thread only.
class VeskCallbackHelper : public BaseVeskCallbackHelper {
 public:
  VeskCallbackHelper() = default;
  // Leaves its Context's helpers; calls no engine function.
  ~VeskCallbackHelper() override;

  // An ordinary call and a call with new. A failure goes to the exception slot;
  // the result is then ignored.
  virtual napi_value executeImpl(napi_value thisValue, size_t argc, const napi_value* argv,
                                 napi_value* exception) const = 0;
  virtual napi_value constructImpl(size_t argc, const napi_value* argv,
                                   napi_value* exception) const = 0;

  // The same for a call that already holds its live Context: a helper that
  // needs the Context overrides these instead, so one call locks it once. The
  // call may lend the caller's reference to its call record (moved, not
  // copied) and hands it back at its end; it leaves owner null only when the
  // method put another Context in the record. By default they call the forms
  // above.
  virtual napi_value executeWith(std::shared_ptr<Context>& owner, napi_value thisValue, size_t argc,
                                 const napi_value* argv, napi_value* exception) const;
  virtual napi_value constructWith(std::shared_ptr<Context>& owner, size_t argc,
                                   const napi_value* argv, napi_value* exception) const;

  // executeImpl and constructImpl with the Context kept alive, turning any
  // native exception into an Error in the slot. Null, calling nothing, when the
  // Context is gone or destroyed.
  napi_value execute(napi_value thisValue, size_t argc, const napi_value* argv,
                     napi_value* exception) const;
  napi_value construct(size_t argc, const napi_value* argv, napi_value* exception) const;
  // The same with the live Context the caller has already locked and checked,
  // lent to the call as executeWith lends it; owner is live again afterwards
  // unless the Context is gone (then null).
  napi_value execute(std::shared_ptr<Context>& owner, napi_value thisValue, size_t argc,
                     const napi_value* argv, napi_value* exception) const;
  napi_value construct(std::shared_ptr<Context>& owner, size_t argc, const napi_value* argv,
                       napi_value* exception) const;

  // After a call that lent owner: takes the helper's Context again when the
  // call could not hand it back. False when it is gone.
  bool reclaim(std::shared_ptr<Context>& owner) const;

  // Called by Context::destroy on every bound helper; the helper stays owned
  // by its function.
  void releaseFunctionHelper();

  // The reference to its function: count 0, with the finaliser.
  napi_ref functionRef = nullptr;
  std::weak_ptr<Context> context;

 private:
  // Runs a call that lent owner, hands owner back afterwards and turns a native
  // exception into an Error in the slot.
  template <typename Call>
  napi_value guarded(std::shared_ptr<Context>& owner, napi_value* exception, Call&& call) const;
};

}  // namespace vesk::krel
