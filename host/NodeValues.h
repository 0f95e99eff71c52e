// Small conversions between Node's values and native ones, shared by the
// host's files. Failed calls give empty or null results.
#pragma once

#include <node_api.h>

#include <initializer_list>
#include <string>
#include <vector>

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

struct Method {
  const char* name;
  napi_callback callback;
};

// Puts the methods on object.
inline void defineMethods(napi_env env, napi_value object, std::initializer_list<Method> methods) {
  std::vector<napi_property_descriptor> properties;
  for (const Method& method : methods) {
    properties.push_back(
        {method.name, nullptr, method.callback, nullptr, nullptr, nullptr, napi_default, nullptr});
  }
  napi_define_properties(env, object, properties.size(), properties.data());
}

}  // namespace ostra::host
