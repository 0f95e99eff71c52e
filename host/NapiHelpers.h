// Small Node-API helpers shared by the host and the native test modules:
// values, the arguments of a call, method rows of property descriptors, and
// status macros after Node's own STATUS_CALL and CHECK_ARG.
//
// Written on the Node-API names alone, so that it serves code built on Node's
// <node_api.h> and code built on the add-on's entry/NapiFunctions.h alike
// (the two cannot meet in one file): include one of them first. Failed calls
// give empty or null results.
#pragma once

#include <initializer_list>
#include <string>
#include <vector>

// Returns the status of call from the calling function when it failed.
#define OSTRA_STATUS_CALL(call)                                         \
  do {                                                                  \
    if (napi_status ostra_status_ = (call); ostra_status_ != napi_ok) { \
      return ostra_status_;                                             \
    }                                                                   \
  } while (false)

// Returns napi_invalid_arg from the calling function unless condition holds.
#define OSTRA_CHECK_ARG(condition) \
  do {                             \
    if (!(condition)) {            \
      return napi_invalid_arg;     \
    }                              \
  } while (false)

namespace ostra::host {

// The UTF-8 text of a string value; empty when it is none.
inline std::string utf8String(napi_env env, napi_value value) {
  size_t length = 0;
  if (napi_get_value_string_utf8(env, value, nullptr, 0, &length) != napi_ok) {
    return {};
  }
  std::string text(length, '\0');
  napi_get_value_string_utf8(env, value, text.data(), length + 1, &length);
  return text;
}

inline napi_value stringValue(napi_env env, const std::string& text) {
  napi_value value = nullptr;
  napi_create_string_utf8(env, text.data(), text.size(), &value);
  return value;
}

inline napi_value objectValue(napi_env env) {
  napi_value value = nullptr;
  napi_create_object(env, &value);
  return value;
}

inline napi_value numberValue(napi_env env, double number) {
  napi_value value = nullptr;
  napi_create_double(env, number, &value);
  return value;
}

inline napi_value boolValue(napi_env env, bool flag) {
  napi_value value = nullptr;
  napi_get_boolean(env, flag, &value);
  return value;
}

inline napi_value undefinedValue(napi_env env) {
  napi_value value = nullptr;
  napi_get_undefined(env, &value);
  return value;
}

inline napi_value nullValue(napi_env env) {
  napi_value value = nullptr;
  napi_get_null(env, &value);
  return value;
}

inline bool isNullish(napi_env env, napi_value value) {
  napi_valuetype type = napi_undefined;
  napi_typeof(env, value, &type);
  return type == napi_undefined || type == napi_null;
}

// Throws an Error with message; answers null for the callback to return.
inline napi_value throwError(napi_env env, const std::string& message) {
  napi_throw_error(env, nullptr, message.c_str());
  return nullptr;
}

// The first argument of a call; null when there is none.
inline napi_value firstArgument(napi_env env, napi_callback_info info) {
  size_t argc = 1;
  napi_value argv[1] = {nullptr};
  napi_get_cb_info(env, info, &argc, argv, nullptr, nullptr);
  return argc < 1 ? nullptr : argv[0];
}

// The first count arguments of a call, padded with undefined; self and data
// receive this and the callback's data when asked for.
inline std::vector<napi_value> arguments(napi_env env, napi_callback_info info, size_t count,
                                         napi_value* self = nullptr, void** data = nullptr) {
  std::vector<napi_value> argv(count, nullptr);
  size_t argc = count;
  napi_get_cb_info(env, info, &argc, argv.data(), self, data);
  napi_value undefined = undefinedValue(env);
  for (size_t i = argc; i < count; ++i) {
    argv[i] = undefined;
  }
  return argv;
}

// A property descriptor that makes a method.
inline napi_property_descriptor methodRow(const char* name, napi_callback callback,
                                          napi_property_attributes attributes = napi_default,
                                          void* data = nullptr) {
  return {name, nullptr, callback, nullptr, nullptr, nullptr, attributes, data};
}

struct Method {
  const char* name;
  napi_callback callback;
};

// Puts the methods on object.
inline void defineMethods(napi_env env, napi_value object, std::initializer_list<Method> methods) {
  std::vector<napi_property_descriptor> properties;
  for (const Method& method : methods) {
    properties.push_back(methodRow(method.name, method.callback));
  }
  napi_define_properties(env, object, properties.size(), properties.data());
}

}  // namespace ostra::host
