// Engine and environment lifetime. Node starts its one engine and main context
// itself and lets no add-on start, stop or add to them, so these answer as an
// engine without those abilities would: nothing is made, out-values are null,
// and the status is napi_generic_failure. What Node does let an add-on do
// (engine flags, the environment's external data) is done for real.

#include <v8.h>

#include "host/HostEngine.h"
#include "host/HostExtensions.h"
#include "host/NapiHelpers.h"

namespace ostra::host::ext {

napi_status napi_initialize(const char* /*icu_data_path*/, const char* /*flags*/) {
  return napi_generic_failure;
}

napi_status napi_destroy(void) {
  return napi_generic_failure;
}

napi_status napi_set_platform_as_initialized(void) {
  // Node initialised its platform before it loaded the host.
  return napi_ok;
}

napi_status napi_set_flags_from_string(const char* flags, int length) {
  OSTRA_CHECK_ARG(length >= 0 && (flags != nullptr || length == 0));
  if (length > 0) {
    v8::V8::SetFlagsFromString(flags, static_cast<size_t>(length));
  }
  return napi_ok;
}

napi_status napi_create_context_group(napi_context_group* result) {
  OSTRA_CHECK_ARG(result != nullptr);
  *result = nullptr;
  return napi_generic_failure;
}

napi_status napi_create_context(napi_context_group /*group*/, napi_env* result) {
  OSTRA_CHECK_ARG(result != nullptr);
  *result = nullptr;
  return napi_generic_failure;
}

napi_status napi_destroy_context(napi_env env) {
  // The only environment there is belongs to Node.
  return HostEngine::of(env) != nullptr ? napi_generic_failure : napi_invalid_arg;
}

napi_status napi_copy_security_token(napi_env env, napi_env child) {
  HostEngine* engine = HostEngine::of(env);
  // No other environment can exist to receive the token.
  OSTRA_CHECK_ARG(engine != nullptr && child == env);
  return engine->finish(napi_ok);
}

napi_status napi_create_env_from_shared_context(napi_env env, napi_env* result) {
  OSTRA_CHECK_ARG(result != nullptr);
  *result = nullptr;
  return HostEngine::of(env) != nullptr ? napi_generic_failure : napi_invalid_arg;
}

napi_status napi_release_env(napi_env env) {
  return HostEngine::of(env) != nullptr ? napi_generic_failure : napi_invalid_arg;
}

napi_status napi_pump_message_loop(napi_env env, bool* result) {
  OSTRA_CHECK_ARG(result != nullptr);
  *result = false;
  // Node's event loop runs the platform's tasks; an add-on cannot pump them.
  return HostEngine::of(env) != nullptr ? napi_generic_failure : napi_invalid_arg;
}

napi_status napi_env_set_external_data(napi_env env, void* data) {
  HostEngine* engine = HostEngine::of(env);
  OSTRA_CHECK_ARG(engine != nullptr);
  engine->externalData = data;
  return engine->finish(napi_ok);
}

napi_status napi_env_get_external_data(napi_env env, void** result) {
  HostEngine* engine = HostEngine::of(env);
  OSTRA_CHECK_ARG(engine != nullptr && result != nullptr);
  *result = engine->externalData;
  return engine->finish(napi_ok);
}

}  // namespace ostra::host::ext
