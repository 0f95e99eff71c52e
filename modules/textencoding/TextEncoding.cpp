#include "modules/textencoding/TextEncoding.h"

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <iterator>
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
#include "platform/Utf8Scanner.h"

namespace vesk::platformjs {
namespace {

using krel::Context;
using krel::GenericVeskBuffer;
using ostra::platform::Charset;

using Bytes = std::shared_ptr<GenericVeskBuffer<unsigned char>>;

// UTF-8 text of more units than this is measured before it is written.
constexpr size_t kMeasuredFromUnits = 1024 * 1024;
// Rooms larger than this are given back after the call rather than kept for the next one.
constexpr size_t kKeptRoomBytes = 4 * 1024 * 1024;

// The converter's output and the engine's UTF-16 units, kept between the calls of the JS thread
// so that a conversion allocates only when it outgrows the last.
struct Rooms {
  std::vector<std::uint8_t> bytes;
  std::u16string units;

  static Rooms& ofThread() {
    thread_local Rooms rooms;
    return rooms;
  }

  void trim() {
    if (bytes.capacity() > kKeptRoomBytes) {
      std::vector<std::uint8_t>().swap(bytes);
    }
    if (units.capacity() * sizeof(char16_t) > kKeptRoomBytes) {
      std::u16string().swap(units);
    }
  }
};

template <typename Buffer>
void ensureRoom(Buffer& room, size_t count) {
  if (room.size() < count) {
    room.resize(count);
  }
}

// Nothing for a name the converter does not know, the empty one included.
std::optional<Charset> toPlatformEncoding(const std::string& name) {
  return Charset::find(name);
}

// The name's charset, its units read into a room on the stack: a name too long for the room is
// cut, and no name that long is known. Every known name is ASCII, so a name with any other
// character is unknown. Nothing for undefined and null, as for the empty name.
std::optional<Charset> toPlatformEncoding(const Context& context, napi_value name) {
  if (name == nullptr) {
    return std::nullopt;
  }
  char16_t units[Charset::kNameRoom];
  size_t length = 0;
  if (!krel::checkNAPIStatus(context, napi_get_value_string_utf16(context.env, name, units,
                                                                  std::size(units), &length))) {
    return std::nullopt;
  }
  char ascii[Charset::kNameRoom];
  for (size_t i = 0; i < length; ++i) {
    if (units[i] >= 0x80) {
      return std::nullopt;
    }
    ascii[i] = static_cast<char>(units[i]);
  }
  return Charset::find(std::string_view(ascii, length));
}

Bytes toBuffer(const std::optional<std::vector<std::uint8_t>>& encoded) {
  if (!encoded) {
    return nullptr;
  }
  auto buffer = std::make_shared<GenericVeskBuffer<unsigned char>>(
      encoded->size(), GenericVeskBuffer<unsigned char>::ForOverwrite{});
  std::copy(encoded->begin(), encoded->end(), buffer->data());
  return buffer;
}

// The converter's output copied once into an ArrayBuffer the engine allocates. An external
// ArrayBuffer over a buffer of our own was slower at every size measured (4 KiB to 64 MiB, with
// bench/text.bench.mjs and larger texts): its finaliser's reference costs microseconds a call,
// and the host frees the bytes only when its loop next turns, so a synchronous run of calls
// holds all of them.
napi_value toArrayBuffer(const Context& context, std::span<const std::uint8_t> encoded) {
  void* data = nullptr;
  napi_value arrayBuffer = nullptr;
  if (krel::checkNAPIStatus(
          context, napi_create_arraybuffer(context.env, encoded.size(), &data, &arrayBuffer)) &&
      data != nullptr && !encoded.empty()) {
    std::memcpy(data, encoded.data(), encoded.size());
  }
  return arrayBuffer;
}

std::span<const std::uint8_t> bytesOf(const krel::VeskBufferView<unsigned char>& view) {
  return {view.data, view.size};
}

// A string's length in UTF-16 units; 0 for a null handle.
size_t unitsOf(const Context& context, napi_value text) {
  size_t length = 0;
  if (text != nullptr) {
    krel::checkNAPIStatus(context,
                          napi_get_value_string_utf16(context.env, text, nullptr, 0, &length));
  }
  return length;
}

// From the engine's own UTF-16 units, which spares the charsets other than UTF-8 a conversion
// and keeps an unpaired surrogate for the converter to refuse.
std::optional<size_t> encodeUnits(const Context& context, napi_value text, const Charset& charset,
                                  Rooms& rooms) {
  const size_t units = unitsOf(context, text);
  if (units == 0) {
    return 0;
  }
  ensureRoom(rooms.units, units + 1);
  size_t copied = 0;
  if (!krel::checkNAPIStatus(
          context,
          napi_get_value_string_utf16(context.env, text, rooms.units.data(), units + 1, &copied))) {
    return std::nullopt;
  }
  return charset.encodeInto(std::u16string_view(rooms.units.data(), copied), rooms.bytes);
}

// UTF-8 from the engine's own UTF-8, written into room for three bytes a unit, the most any
// unit takes. The engine shows an unpaired surrogate as U+FFFD (or, were it to write it as it
// stands, as ill-formed bytes), so only text whose UTF-8 holds either is settled from its units,
// which tell a genuine U+FFFD from a surrogate; ASCII text, one byte a unit, holds neither.
std::optional<size_t> encodeUtf8(const Context& context, napi_value text, const Charset& charset,
                                 Rooms& rooms) {
  const size_t units = unitsOf(context, text);
  if (units == 0) {
    return 0;
  }
  // A long text is measured first, so its room is not three times what it needs.
  size_t room = 3 * units + 1;
  size_t measured = 0;
  if (units > kMeasuredFromUnits &&
      krel::checkNAPIStatus(context,
                            napi_get_value_string_utf8(context.env, text, nullptr, 0, &measured)) &&
      measured >= units) {
    room = measured + 1;
  }
  ensureRoom(rooms.bytes, room);
  size_t written = 0;
  if (!krel::checkNAPIStatus(
          context,
          napi_get_value_string_utf8(context.env, text, reinterpret_cast<char*>(rooms.bytes.data()),
                                     room, &written))) {
    return std::nullopt;
  }
  if (written == units) {
    return written;
  }
  const std::string_view encoded(reinterpret_cast<const char*>(rooms.bytes.data()), written);
  if (encoded.find("\xEF\xBF\xBD") == std::string_view::npos &&
      ostra::platform::isWellFormedUtf8(encoded)) {
    return written;
  }
  return encodeUnits(context, text, charset, rooms);
}

napi_value emptyString(const Context& context) {
  return context.makeStringValue(std::string());
}

// UTF-8 is validated and handed to the engine as it is, ASCII as Latin-1, which the engine
// copies without decoding; other charsets decode to UTF-16 units.
napi_value decodeToString(const Context& context, std::span<const std::uint8_t> bytes,
                          const Charset& charset, Rooms& rooms) {
  if (bytes.empty()) {
    return emptyString(context);
  }
  napi_value text = nullptr;
  if (charset.isUtf8()) {
    const auto* chars = reinterpret_cast<const char*>(bytes.data());
    const std::string_view input(chars, bytes.size());
    const size_t ascii = ostra::platform::asciiPrefixLength(input);
    if (ascii == input.size()) {
      krel::checkNAPIStatus(context,
                            napi_create_string_latin1(context.env, chars, input.size(), &text));
    } else if (ostra::platform::isWellFormedUtf8(input.substr(ascii))) {
      krel::checkNAPIStatus(context,
                            napi_create_string_utf8(context.env, chars, input.size(), &text));
    }
  } else if (const std::optional<size_t> units = charset.decodeUtf16Into(bytes, rooms.units)) {
    krel::checkNAPIStatus(context,
                          napi_create_string_utf16(context.env, rooms.units.data(), *units, &text));
  }
  // Text longer than the engine's longest string has no value: it fails like any decode.
  return text != nullptr ? text : emptyString(context);
}

}  // namespace

napi_value TextEncoding::exportAPI(const std::shared_ptr<Context>& context) {
  return context->makeDictionary(
      krel::MethodDefinition{"encodeBuffer", krel::toMethod(&TextEncoding::encodeBuffer)},
      krel::MethodDefinition{"decodeBuffer", krel::toMethod(&TextEncoding::decodeBuffer)});
}

napi_value TextEncoding::encodeBuffer(krel::VeskCallbackInfo& info, krel::StringValue text,
                                      krel::StringValue encoding) {
  Context& context = *info.context;
  const std::optional<Charset> charset = toPlatformEncoding(context, encoding.value);
  if (!charset) {
    return krel::makeUndefinedValue(context);
  }
  Rooms& rooms = Rooms::ofThread();
  const std::optional<size_t> size = charset->isUtf8()
                                         ? encodeUtf8(context, text.value, *charset, rooms)
                                         : encodeUnits(context, text.value, *charset, rooms);
  const napi_value result = size ? toArrayBuffer(context, {rooms.bytes.data(), *size})
                                 : krel::makeUndefinedValue(context);
  rooms.trim();
  return result;
}

napi_value TextEncoding::decodeBuffer(krel::VeskCallbackInfo& info,
                                      krel::VeskBufferView<unsigned char> bytes,
                                      krel::StringValue encoding) {
  Context& context = *info.context;
  const std::optional<Charset> charset = toPlatformEncoding(context, encoding.value);
  if (!charset) {
    return emptyString(context);
  }
  Rooms& rooms = Rooms::ofThread();
  const napi_value text = decodeToString(context, bytesOf(bytes), *charset, rooms);
  rooms.trim();
  return text;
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
