#include "modules/textencoding/TextEncoding.h"

#include <algorithm>
#include <cstdint>
#include <optional>
#include <span>
#include <string_view>
#include <utility>
#include <vector>

#include "binding/context/Context.h"
#include "binding/context/NapiStatus.h"
#include "binding/functions/MethodAdapters.h"
#include "binding/functions/PropertyDefinition.h"
#include "napi/NapiFunctions.h"
#include "platform/Charset.h"

namespace vesk::platformjs {
namespace {

using krel::Context;
using krel::GenericVeskBuffer;
using ostra::platform::Charset;

using Bytes = std::shared_ptr<GenericVeskBuffer<unsigned char>>;

// Nothing for a name the converter does not know, the empty one included.
std::optional<Charset> toPlatformEncoding(const std::string& name) {
  return Charset::find(name);
}

Bytes toBuffer(const std::optional<std::vector<std::uint8_t>>& encoded) {
  if (!encoded) {
    return nullptr;
  }
  auto buffer = std::make_shared<GenericVeskBuffer<unsigned char>>(encoded->size());
  std::copy(encoded->begin(), encoded->end(), buffer->data());
  return buffer;
}

std::span<const std::uint8_t> bytesOf(const krel::VeskBufferView<unsigned char>& view) {
  return {view.data, view.size};
}

// A string's length in the units one of the engine's reads gives; 0 for a null handle.
template <typename Unit>
size_t lengthIn(const Context& context, napi_value text,
                napi_status (*read)(napi_env, napi_value, Unit*, size_t, size_t*)) {
  size_t length = 0;
  if (text != nullptr) {
    krel::checkNAPIStatus(context, read(context.env, text, nullptr, 0, &length));
  }
  return length;
}

// From the engine's own UTF-16 units, which spares the charsets other than UTF-8 a conversion
// and keeps an unpaired surrogate for the converter to refuse (the engine's UTF-8 would show it
// as U+FFFD). ASCII text, as long in UTF-8 as in UTF-16, goes to UTF-8 by validation alone.
std::optional<std::vector<std::uint8_t>> encodeString(const Context& context, napi_value text,
                                                      const Charset& charset) {
  if (charset.isUtf8() && lengthIn(context, text, &napi_get_value_string_utf8) ==
                              lengthIn(context, text, &napi_get_value_string_utf16)) {
    return charset.encode(std::string_view(context.stringRefToString(text)));
  }
  return charset.encode(std::u16string_view(context.valueToU16String(text)));
}

napi_value decodeToString(const Context& context, std::span<const std::uint8_t> bytes,
                          const Charset& charset) {
  const napi_value text =
      charset.isUtf8()
          ? context.makeStringValue(charset.decode(bytes).value_or(std::string()))
          : context.makeU16StringValue(charset.decodeUtf16(bytes).value_or(std::u16string()));
  // Text longer than the engine's longest string has no value: it fails like any decode.
  return text != nullptr ? text : context.makeStringValue(std::string());
}

}  // namespace

napi_value TextEncoding::exportAPI(const std::shared_ptr<Context>& context) {
  return context->makeDictionary(
      krel::MethodDefinition{"encodeBuffer", krel::toMethod(&TextEncoding::encodeBuffer)},
      krel::MethodDefinition{"decodeBuffer", krel::toMethod(&TextEncoding::decodeBuffer)});
}

napi_value TextEncoding::encodeBuffer(krel::VeskCallbackInfo& info, krel::StringValue text,
                                      const std::string& encoding) {
  Context& context = *info.context;
  const std::optional<Charset> charset = toPlatformEncoding(encoding);
  const Bytes buffer = charset ? toBuffer(encodeString(context, text.value, *charset)) : nullptr;
  if (buffer == nullptr) {
    return krel::makeUndefinedValue(context);
  }
  return context.toJS(buffer);
}

napi_value TextEncoding::decodeBuffer(krel::VeskCallbackInfo& info,
                                      krel::VeskBufferView<unsigned char> bytes,
                                      const std::string& encoding) {
  Context& context = *info.context;
  const std::optional<Charset> charset = toPlatformEncoding(encoding);
  if (!charset) {
    return context.makeStringValue(std::string());
  }
  return decodeToString(context, bytesOf(bytes), *charset);
}

std::shared_ptr<GenericVeskBuffer<unsigned char>> TextEncoding::encodeBufferImpl(
    const std::string& text, const std::string& encoding) {
  const std::optional<Charset> charset = toPlatformEncoding(encoding);
  return charset ? toBuffer(charset->encode(std::string_view(text))) : nullptr;
}

std::string TextEncoding::decodeBufferImpl(krel::VeskBufferView<unsigned char>&& bytes,
                                           const std::string& encoding) {
  const std::optional<Charset> charset = toPlatformEncoding(encoding);
  return charset ? charset->decode(bytesOf(bytes)).value_or(std::string()) : std::string();
}

}  // namespace vesk::platformjs
