#include "binding/context/NapiStatus.h"

#include "binding/context/Context.h"
#include "napi/NapiFunctions.h"

namespace vesk::krel {

bool detail::reportNAPIFailure(const Context& context, napi_status status, napi_value* thrown) {
  const napi_extended_error_info* info = nullptr;
  bool pending = status == napi_pending_exception;
  if (napi_get_last_error_info(context.env, &info) == napi_ok && info != nullptr &&
      info->error_code == napi_pending_exception) {
    pending = true;
  }
  // Some engines answer a conversion that threw with the status of the
  // conversion (a string or number expected) and leave the exception pending;
  // left there it would fail every later call and reach the caller's script.
  // The pattern's own queries are unchecked: it cannot report through itself,
  // and a failure leaves `pending` false or the exception null.
  if (!pending) {
    unchecked(napi_is_exception_pending(context.env, &pending));
  }
  if (pending) {
    napi_value exception = nullptr;
    unchecked(napi_get_and_clear_last_exception(context.env, &exception));
    if (thrown != nullptr && exception != nullptr) {
      *thrown = exception;
    } else if (reportsPendingException(context, exception)) {
      context.logException(exception, nullptr, false);
    }
  }
  return false;
}

void throwValue(const Context& context, napi_value value) {
  checkNAPIStatus(context, napi_throw(context.env, value));
}

bool reportsPendingException(const Context& context, napi_value exception) {
  napi_valuetype type = napi_undefined;
  // The test itself reports nothing; an empty handle fails it.
  const bool blank = exception == nullptr ||
                     napi_typeof(context.env, exception, &type) != napi_ok ||
                     type == napi_undefined;
  return !blank || context.claimBlankFailureReport();
}

}  // namespace vesk::krel
