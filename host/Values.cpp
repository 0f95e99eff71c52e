// Value helpers of the host's engine: booleans, empty handles, data
// properties, references that finalise, typed-array sizes and the one private
// native pointer an object may carry (kept in Node's wrap slot, which no
// script can reach and which does not keep its object alive).

#include "host/HostEngine.h"
#include "host/HostExtensions.h"
#include "host/NapiHelpers.h"

namespace ostra::host::ext {

namespace {

size_t elementSize(napi_typedarray_type type) {
  switch (type) {
    case napi_int8_array:
    case napi_uint8_array:
    case napi_uint8_clamped_array:
      return 1;
    case napi_int16_array:
    case napi_uint16_array:
      return 2;
    case napi_int32_array:
    case napi_uint32_array:
    case napi_float32_array:
      return 4;
    case napi_float64_array:
    case napi_bigint64_array:
    case napi_biguint64_array:
      return 8;
  }
  return 0;
}

// Private pointers must be objects' own: a primitive cannot carry one.
napi_status expectObject(napi_env env, napi_value value) {
  napi_valuetype type = napi_undefined;
  OSTRA_STATUS_CALL(napi_typeof(env, value, &type));
  return type == napi_object || type == napi_function ? napi_ok : napi_object_expected;
}

}  // namespace

napi_status napi_create_boolean(napi_env env, bool value, napi_value* result) {
  return napi_get_boolean(env, value, result);
}

napi_status napi_is_empty(napi_env env, napi_value value, bool* result) {
  HostEngine* engine = HostEngine::of(env);
  OSTRA_CHECK_ARG(engine != nullptr && result != nullptr);
  // Node hands out an empty handle as a null napi_value.
  *result = value == nullptr;
  return engine->finish(napi_ok);
}

napi_status napi_create_property(napi_env env, napi_value object, const char* utf8name,
                                 napi_value value) {
  OSTRA_CHECK_ARG(utf8name != nullptr);
  // An own data property, as a literal makes it: no setter of the prototype
  // chain runs.
  napi_property_descriptor property{
      utf8name,
      nullptr,
      nullptr,
      nullptr,
      nullptr,
      value,
      static_cast<napi_property_attributes>(napi_writable | napi_enumerable | napi_configurable),
      nullptr};
  return napi_define_properties(env, object, 1, &property);
}

napi_status napi_create_reference_with_finalize_callback(napi_env env, napi_value value,
                                                         uint32_t initial_refcount,
                                                         void* finalize_data,
                                                         napi_finalize finalize_cb,
                                                         void* finalize_hint, napi_ref* result) {
  if (finalize_cb == nullptr) {
    return napi_create_reference(env, value, initial_refcount, result);
  }
  OSTRA_CHECK_ARG(result != nullptr);
  // A finaliser reference of Node's starts weak; each count makes it stronger.
  napi_ref ref = nullptr;
  OSTRA_STATUS_CALL(
      napi_add_finalizer(env, value, finalize_data, finalize_cb, finalize_hint, &ref));
  for (uint32_t i = 0; i < initial_refcount; ++i) {
    uint32_t count = 0;
    napi_status status = napi_reference_ref(env, ref, &count);
    if (status != napi_ok) {
      napi_delete_reference(env, ref);
      return status;
    }
  }
  *result = ref;
  return napi_ok;
}

napi_status napi_get_typedarray_info(napi_env env, napi_value typedarray,
                                     napi_typedarray_type* type, size_t* length, void** data,
                                     napi_value* arraybuffer, size_t* byte_offset,
                                     size_t* byte_length) {
  napi_typedarray_type elementType = napi_uint8_array;
  size_t count = 0;
  OSTRA_STATUS_CALL(::napi_get_typedarray_info(env, typedarray, &elementType, &count, data,
                                               arraybuffer, byte_offset));
  if (type != nullptr) {
    *type = elementType;
  }
  if (length != nullptr) {
    *length = count;
  }
  if (byte_length != nullptr) {
    *byte_length = count * elementSize(elementType);
  }
  return napi_ok;
}

// The private pointer is Node's wrap slot: engine-internal, invisible to
// scripts, and it keeps nothing alive. The add-on never wraps objects itself.
napi_status napi_set_object_private(napi_value object, void* data) {
  HostEngine* engine = HostEngine::here();
  OSTRA_CHECK_ARG(engine != nullptr && object != nullptr);
  napi_env env = engine->env();
  napi_status status = expectObject(env, object);
  if (status != napi_ok) {
    return engine->finish(status);
  }
  // Unwrapping an object that holds nothing answers napi_invalid_arg.
  void* previous = nullptr;
  if (::napi_unwrap(env, object, &previous) == napi_ok) {
    status = napi_remove_wrap(env, object, &previous);
  }
  if (status == napi_ok && data != nullptr) {
    status = napi_wrap(env, object, data, nullptr, nullptr, nullptr);
  }
  return engine->finish(status);
}

napi_status napi_get_object_private(napi_value object, void** result) {
  HostEngine* engine = HostEngine::here();
  OSTRA_CHECK_ARG(engine != nullptr && object != nullptr && result != nullptr);
  *result = nullptr;
  napi_env env = engine->env();
  napi_status status = expectObject(env, object);
  if (status != napi_ok) {
    return engine->finish(status);
  }
  void* data = nullptr;
  if (::napi_unwrap(env, object, &data) == napi_ok) {
    *result = data;
  }
  return engine->finish(napi_ok);
}

}  // namespace ostra::host::ext
