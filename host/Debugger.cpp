// Debugger sessions and their work items. Node owns the inspector of its
// isolate and offers an add-on no session of its own, so no session is ever
// made and therefore no work item exists to run.

#include "host/HostExtensions.h"
#include "host/NapiHelpers.h"

namespace ostra::host::ext {

napi_status napi_create_debugger_session(unsigned short /*port*/, const char* /*name*/,
                                         unsigned long /*name_length*/, bool /*wait_for_debugger*/,
                                         void (* /*post_work*/)(void*, napi_work_item_*),
                                         void* /*data*/, napi_debugger_session_** result) {
  OSTRA_CHECK_ARG(result != nullptr);
  *result = nullptr;
  return napi_generic_failure;
}

// A session handle can only be one this host made, and it makes none.
napi_status napi_retain_debugger_session(napi_debugger_session_* /*session*/) {
  return napi_invalid_arg;
}

napi_status napi_release_debugger_session(napi_debugger_session_* /*session*/) {
  return napi_invalid_arg;
}

napi_status napi_debugger_session_add_context(napi_debugger_session_* /*session*/, napi_env /*env*/,
                                              const char* /*name*/, unsigned long /*name_length*/) {
  return napi_invalid_arg;
}

napi_status napi_debugger_session_remove_context(napi_debugger_session_* /*session*/,
                                                 napi_env /*env*/) {
  return napi_invalid_arg;
}

napi_status napi_execute_work_item(napi_work_item_* /*item*/) {
  return napi_invalid_arg;
}

}  // namespace ostra::host::ext
