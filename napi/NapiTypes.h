// Node-API types as the host's engine defines them. The library is never built
// against an engine's headers: the host's forms of a few functions differ from
// Node's, so every type the forwarders and their callers need is declared here.
#pragma once

#include <cstddef>
#include <cstdint>

#include "napi/NapiHostTypes.h"

extern "C" {

// Gives code that calls Node-API the types it shares with the host engine. Each handle is a
// pointer to its own incomplete struct, so the compiler rejects a napi_ref passed as a napi_value,
// and code here can carry a handle but not look inside it. The enums, callback signatures and
// structs cross a binary boundary, so their values, field order and field types must match the
// host's.
typedef struct napi_env__* napi_env;
typedef struct napi_value__* napi_value;
typedef struct napi_ref__* napi_ref;
typedef struct napi_handle_scope__* napi_handle_scope;
typedef struct napi_escapable_handle_scope__* napi_escapable_handle_scope;
typedef struct napi_callback_scope__* napi_callback_scope;
typedef struct napi_callback_info__* napi_callback_info;
typedef struct napi_deferred__* napi_deferred;
typedef struct napi_async_context__* napi_async_context;
typedef struct napi_async_work__* napi_async_work;

// Left incomplete so a loop pointer can be named without libuv's headers.
struct uv_loop_s;

// Values follow from position: napi_ok is 0, napi_pending_exception 10, napi_would_deadlock 21.
// Inserting or reordering a name shifts the codes after it.
typedef enum {
  napi_ok,
  napi_invalid_arg,
  napi_object_expected,
  napi_string_expected,
  napi_name_expected,
  napi_function_expected,
  napi_number_expected,
  napi_boolean_expected,
  napi_array_expected,
  napi_generic_failure,
  napi_pending_exception,
  napi_cancelled,
  napi_escape_called_twice,
  napi_handle_scope_mismatch,
  napi_callback_scope_mismatch,
  napi_queue_full,
  napi_closing,
  napi_bigint_expected,
  napi_date_expected,
  napi_arraybuffer_expected,
  napi_detachable_arraybuffer_expected,
  napi_would_deadlock,
} napi_status;

typedef enum {
  napi_undefined,
  napi_null,
  napi_boolean,
  napi_number,
  napi_string,
  napi_symbol,
  napi_object,
  napi_function,
  napi_external,
  napi_bigint,
} napi_valuetype;

// Ordinals, not element sizes: napi_int32_array is 5, though its elements take 4 bytes.
typedef enum {
  napi_int8_array,
  napi_uint8_array,
  napi_uint8_clamped_array,
  napi_int16_array,
  napi_uint16_array,
  napi_int32_array,
  napi_uint32_array,
  napi_float32_array,
  napi_float64_array,
  napi_bigint64_array,
  napi_biguint64_array,
} napi_typedarray_type;

// Flags combined with bitwise or: writable and configurable give 1 | 4 = 5. In C++ the result is
// an int and needs a cast back.
typedef enum {
  napi_default = 0,
  napi_writable = 1 << 0,
  napi_enumerable = 1 << 1,
  napi_configurable = 1 << 2,
  napi_static = 1 << 10,
} napi_property_attributes;

typedef napi_value (*napi_callback)(napi_env env, napi_callback_info info);
typedef void (*napi_finalize)(napi_env env, void* finalize_data, void* finalize_hint);
// Runs off the JavaScript thread, so it must not call into the engine; results go through data to
// the complete callback.
typedef void (*napi_async_execute_callback)(napi_env env, void* data);
typedef void (*napi_async_complete_callback)(napi_env env, napi_status status, void* data);
typedef void (*napi_cleanup_hook)(void* arg);

typedef struct {
  // A property is named by either utf8name or name; the one not used is null.
  const char* utf8name;
  napi_value name;
  napi_callback method;
  napi_callback getter;
  napi_callback setter;
  napi_value value;
  napi_property_attributes attributes;
  void* data;
} napi_property_descriptor;

typedef struct {
  const char* error_message;
  void* engine_reserved;
  uint32_t engine_error_code;
  napi_status error_code;
} napi_extended_error_info;

typedef struct {
  uint32_t major;
  uint32_t minor;
  uint32_t patch;
  const char* release;
} napi_node_version;

}  // extern "C"
