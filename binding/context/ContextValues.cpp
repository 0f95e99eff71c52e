// Values, strings and byte buffers of a Context.

#include <cstring>
#include <cwchar>

#include "binding/context/Context.h"
#include "binding/context/NapiStatus.h"
#include "binding/objects/VeskBufferContext.h"
#include "napi/NapiFunctions.h"

namespace vesk::krel {

namespace {

// The steps every type test shares: no type for a null or empty handle, or
// when the engine cannot tell.
bool typeOf(const Context& context, napi_value value, napi_valuetype* type) {
  if (context.isEmpty(value)) {
    return false;
  }
  return checkNAPIStatus(context, napi_typeof(context.env, value, type));
}

// The value as a JavaScript string for valueToString, valueToStringValue and
// valueToU16String; null for undefined, null, a null or empty handle, or a
// failed conversion (whose exception goes to *thrown when it is given). The
// handle is tested before anything else: an empty one must never reach the
// engine.
napi_value stringOf(const Context& context, napi_value value, napi_value* thrown = nullptr) {
  if (context.isEmpty(value)) {
    return nullptr;
  }
  napi_valuetype type = napi_undefined;
  if (checkNAPIStatus(context, napi_typeof(context.env, value, &type))) {
    if (type == napi_undefined || type == napi_null) {
      return nullptr;
    }
    if (type == napi_string) {
      return value;
    }
  }
  napi_value text = nullptr;
  if (!checkNAPIStatus(context, napi_coerce_to_string(context.env, value, &text), thrown)) {
    return nullptr;
  }
  return text;
}

// The text of a string value: its length first, then a copy. The engine's
// buffer size counts the terminating NUL, which the string's own terminator
// takes.
template <typename Text, typename Unit>
Text textOf(const Context& context, napi_value value,
            napi_status (*read)(napi_env, napi_value, Unit*, size_t, size_t*)) {
  size_t length = 0;
  if (!checkNAPIStatus(context, read(context.env, value, nullptr, 0, &length))) {
    return {};
  }
  Text text(length, Unit{});
  size_t copied = 0;
  if (!checkNAPIStatus(context, read(context.env, value, text.data(), length + 1, &copied))) {
    return {};
  }
  text.resize(copied);
  return text;
}

}  // namespace

napi_value makeNumberValue(const Context& context, double value) {
  napi_value result = nullptr;
  checkNAPIStatus(context, napi_create_double(context.env, value, &result));
  return result;
}

napi_value makeBooleanValue(const Context& context, bool value) {
  napi_value result = nullptr;
  checkNAPIStatus(context, napi_create_boolean(context.env, value, &result));
  return result;
}

napi_value makeUndefinedValue(const Context& context) {
  napi_value result = nullptr;
  checkNAPIStatus(context, napi_get_undefined(context.env, &result));
  return result;
}

napi_value makeNullValue(const Context& context) {
  napi_value result = nullptr;
  checkNAPIStatus(context, napi_get_null(context.env, &result));
  return result;
}

napi_value makeErrorValue(const Context& context, const std::string& message) {
  napi_value error = nullptr;
  checkNAPIStatus(
      context, napi_create_error(context.env, nullptr, context.makeStringValue(message), &error));
  return error;
}

bool Context::isEmpty(napi_value value) const {
  if (value == nullptr) {
    return true;
  }
  bool empty = false;
  checkNAPIStatus(*this, napi_is_empty(env, value, &empty));
  return empty;
}

bool Context::strictEquals(const napi_value& left, const napi_value& right) const {
  if (isEmpty(left) || isEmpty(right)) {
    return false;
  }
  bool equal = false;
  return checkNAPIStatus(*this, napi_strict_equals(env, left, right, &equal)) && equal;
}

bool Context::isObject(napi_value value) const {
  napi_valuetype type = napi_undefined;
  return typeOf(*this, value, &type) &&
         (type == napi_object || type == napi_function || type == napi_external);
}

bool Context::isString(napi_value value) const {
  napi_valuetype type = napi_undefined;
  return typeOf(*this, value, &type) && type == napi_string;
}

bool Context::isNull(napi_value value) const {
  napi_valuetype type = napi_undefined;
  return typeOf(*this, value, &type) && type == napi_null;
}

bool Context::isUndefined(napi_value value) const {
  napi_valuetype type = napi_undefined;
  return typeOf(*this, value, &type) && type == napi_undefined;
}

std::string Context::valueToString(napi_value value, napi_value* thrown) const {
  OSTRA_DCHECK_ON_JS_THREAD(*this);
  return stringRefToString(stringOf(*this, value, thrown));
}

napi_value Context::valueToStringValue(napi_value value, napi_value* thrown) const {
  OSTRA_DCHECK_ON_JS_THREAD(*this);
  return stringOf(*this, value, thrown);
}

std::string Context::stringRefToString(napi_value value) const {
  OSTRA_DCHECK_ON_JS_THREAD(*this);
  if (isEmpty(value)) {
    return {};
  }
  return textOf<std::string>(*this, value, &napi_get_value_string_utf8);
}

std::u16string Context::valueToU16String(napi_value value) const {
  OSTRA_DCHECK_ON_JS_THREAD(*this);
  napi_value text = stringOf(*this, value);
  if (text == nullptr) {
    return {};
  }
  return textOf<std::u16string>(*this, text, &napi_get_value_string_utf16);
}

napi_value Context::makeStringValue(const std::string& text) const {
  OSTRA_DCHECK_ON_JS_THREAD(*this);
  return makeStringValue(text.data(), text.size());
}

napi_value Context::makeStringValue(const char* text, size_t count) const {
  OSTRA_DCHECK_ON_JS_THREAD(*this);
  napi_value result = nullptr;
  checkNAPIStatus(*this, napi_create_string_utf8(env, text, count, &result));
  return result;
}

napi_value Context::makeStringValue(const std::wstring& text) const {
  OSTRA_DCHECK_ON_JS_THREAD(*this);
  return makeStringValue(text.data(), text.size());
}

napi_value Context::makeStringValue(const wchar_t* text, size_t count) const {
  OSTRA_DCHECK_ON_JS_THREAD(*this);
  if (text == nullptr) {
    count = 0;
  } else if (count == kAutoLength) {
    count = std::wcslen(text);
  }
  // One UTF-16 unit per wide character, as the wide-string conversions hold them.
  std::u16string units(count, u'\0');
  for (size_t i = 0; i < count; ++i) {
    units[i] = static_cast<char16_t>(text[i]);
  }
  return makeU16StringValue(units);
}

napi_value Context::makeU16StringValue(const std::u16string& text) const {
  OSTRA_DCHECK_ON_JS_THREAD(*this);
  napi_value result = nullptr;
  checkNAPIStatus(*this, napi_create_string_utf16(env, text.data(), text.size(), &result));
  return result;
}

double Context::valueToDouble(napi_value value, napi_value* thrown) const {
  OSTRA_DCHECK_ON_JS_THREAD(*this);
  if (isEmpty(value)) {
    return 0;
  }
  napi_value number = nullptr;
  if (!checkNAPIStatus(*this, napi_coerce_to_number(env, value, &number), thrown)) {
    return 0;
  }
  double result = 0;
  if (!checkNAPIStatus(*this, napi_get_value_double(env, number, &result))) {
    return 0;
  }
  return result;
}

napi_value Context::makeArrayRef(size_t count, const napi_value* elements) const {
  OSTRA_DCHECK_ON_JS_THREAD(*this);
  napi_value array = nullptr;
  checkNAPIStatus(*this, napi_create_array_with_length(env, count, &array));
  for (size_t i = 0; i < count; ++i) {
    checkNAPIStatus(*this, napi_set_element(env, array, static_cast<uint32_t>(i), elements[i]));
  }
  return array;
}

template <typename T>
napi_value Context::makeGenericByteArray(const std::shared_ptr<GenericVeskBuffer<T>>& buffer) {
  OSTRA_DCHECK_ON_JS_THREAD(*this);
  napi_value arrayBuffer = nullptr;
  if (checkNAPIStatus(*this, napi_create_external_arraybuffer(env, buffer->data(), buffer->size(),
                                                              nullptr, nullptr, &arrayBuffer)) &&
      !isEmpty(arrayBuffer)) {
    auto record = std::make_unique<VeskBufferContext<T>>(buffer, this);
    unchecked(napi_create_reference_with_finalize_callback(env, arrayBuffer, 0, record.get(),
                                                           &BaseVeskBufferContext::finalize,
                                                           nullptr, &record->reference));
    // Unchecked: the ArrayBuffer shows the record's bytes from here on, so
    // even without a reference to finalise it the record must stay.
    record.release();
    return arrayBuffer;
  }
  // The engine refuses external memory: JavaScript gets a copy, and nothing
  // keeps the native buffer.
  napi_value copy = nullptr;
  void* bytes = nullptr;
  if (checkNAPIStatus(*this, napi_create_arraybuffer(env, buffer->size(), &bytes, &copy)) &&
      bytes != nullptr && buffer->size() > 0) {
    std::memcpy(bytes, buffer->data(), buffer->size());
  }
  return copy;
}

template <typename T>
VeskBufferView<T> Context::convertToBufferView(napi_value value) const {
  OSTRA_DCHECK_ON_JS_THREAD(*this);
  if (isEmpty(value)) {
    return {};
  }
  bool isArrayBuffer = false;
  checkNAPIStatus(*this, napi_is_arraybuffer(env, value, &isArrayBuffer));
  if (isArrayBuffer) {
    void* data = nullptr;
    size_t length = 0;
    checkNAPIStatus(*this, napi_get_arraybuffer_info(env, value, &data, &length));
    if (data != nullptr) {
      return {static_cast<T*>(data), length};
    }
  }
  bool isTypedArray = false;
  checkNAPIStatus(*this, napi_is_typedarray(env, value, &isTypedArray));
  if (isTypedArray) {
    napi_typedarray_type type = napi_uint8_array;
    size_t length = 0;
    void* data = nullptr;
    napi_value arrayBuffer = nullptr;
    size_t offset = 0;
    size_t byteLength = 0;
    checkNAPIStatus(*this, napi_get_typedarray_info(env, value, &type, &length, &data, &arrayBuffer,
                                                    &offset, &byteLength));
    if (!isEmpty(arrayBuffer) && data != nullptr) {
      return {static_cast<T*>(data), byteLength};
    }
  }
  return {};
}

template napi_value Context::makeGenericByteArray<char>(
    const std::shared_ptr<GenericVeskBuffer<char>>& buffer);
template napi_value Context::makeGenericByteArray<unsigned char>(
    const std::shared_ptr<GenericVeskBuffer<unsigned char>>& buffer);
template VeskBufferView<char> Context::convertToBufferView<char>(napi_value value) const;
template VeskBufferView<unsigned char> Context::convertToBufferView<unsigned char>(
    napi_value value) const;

}  // namespace vesk::krel
