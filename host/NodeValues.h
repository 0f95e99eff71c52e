// Small conversions between Node's values and native ones, shared by the
// host's files. Failed calls give empty or null results.
#pragma once

#include <node_api.h>

#include <string>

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

}  // namespace ostra::host
