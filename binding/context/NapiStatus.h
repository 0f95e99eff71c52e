#pragma once

#include "napi/NapiTypes.h"

namespace vesk::krel {

class Context;

namespace detail {
// The failure half of checkNAPIStatus; false.
bool reportNAPIFailure(const Context& context, napi_status status, napi_value* thrown);
}  // namespace detail

// The library's rule after a checked engine call: a failure that left a
// JavaScript exception pending hands it to Context::logException; the caller
// goes on either way. True when the call succeeded. Success, the case of
// nearly every call, costs no call of its own.

inline bool checkNAPIStatus(const Context& context, napi_status status) {
  return status == napi_ok || detail::reportNAPIFailure(context, status, nullptr);
}

// The same for a call whose exception belongs to a JavaScript caller (an
// argument's conversion): the pending exception is taken and stored in
// *thrown instead of being logged. One that cannot be taken is logged.
inline bool checkNAPIStatus(const Context& context, napi_status status, napi_value* thrown) {
  return status == napi_ok || detail::reportNAPIFailure(context, status, thrown);
}

// Throws the value in the JavaScript that called the native function now
// running (checked).
void throwValue(const Context& context, napi_value value);

// Whether a failure's pending exception (taken by the caller) is to be
// reported. One that leaves nothing to show (none, undefined or an empty
// handle) is what an environment that is shutting down answers to every later
// call: that is reported once per Context, not once per call.
bool reportsPendingException(const Context& context, napi_value exception);

// Wraps an engine call whose status is left unread on purpose, the reason said
// beside it, so that a bare call reads as one nobody decided on.
inline void unchecked(napi_status /*status*/) {}

}  // namespace vesk::krel
