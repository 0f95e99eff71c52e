#include "platform/Charset.h"

#include <unicode/ucnv.h>
#include <unicode/uenum.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <unordered_map>
#include <utility>

#include "platform/Utf8Scanner.h"

namespace ostra::platform {
namespace {

constexpr char kIana[] = "IANA";
constexpr char kUtf8Converter[] = "UTF-8";
constexpr size_t kPivotUnits = 1024;

struct ConverterCloser {
  void operator()(UConverter* converter) const { ucnv_close(converter); }
};
using ConverterPtr = std::unique_ptr<UConverter, ConverterCloser>;

struct EnumerationCloser {
  void operator()(UEnumeration* enumeration) const { uenum_close(enumeration); }
};
using EnumerationPtr = std::unique_ptr<UEnumeration, EnumerationCloser>;

std::string_view asChars(std::span<const std::uint8_t> bytes) {
  return {reinterpret_cast<const char*>(bytes.data()), bytes.size()};
}

// Whether UTF-8 text may hold a private-use character: U+E000 to U+F8FF, or planes 15 and 16.
bool mayHoldPrivateUse(std::string_view text) {
  for (size_t i = 0; i < text.size(); ++i) {
    const auto lead = static_cast<unsigned char>(text[i]);
    if (lead < 0xEE) {
      continue;
    }
    const auto next = i + 1 < text.size() ? static_cast<unsigned char>(text[i + 1]) : 0;
    if (lead == 0xEE || (lead == 0xEF && next <= 0xA3) || (lead == 0xF3 && next >= 0xB0) ||
        lead == 0xF4) {
      return true;
    }
  }
  return false;
}

char asciiLower(char c) {
  return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
}

bool equalsIgnoringAsciiCase(std::string_view a, std::string_view b) {
  return std::ranges::equal(a, b, [](char x, char y) { return asciiLower(x) == asciiLower(y); });
}

bool isIanaAlias(const char* converterName, std::string_view name) {
  UErrorCode error = U_ZERO_ERROR;
  EnumerationPtr aliases(ucnv_openStandardNames(converterName, kIana, &error));
  if (U_FAILURE(error)) {
    return false;
  }
  while (const char* alias = uenum_next(aliases.get(), nullptr, &error)) {
    if (equalsIgnoringAsciiCase(alias, name)) {
      return true;
    }
  }
  return false;
}

// ICU's lookup also passes over punctuation and case ("utf8" finds UTF-8); the alias check
// holds the name to a registered spelling.
const char* ianaConverterName(std::string_view name) {
  if (name.empty() || name.size() >= UCNV_MAX_CONVERTER_NAME_LENGTH ||
      name.find('\0') != std::string_view::npos) {
    return nullptr;
  }
  const std::string alias(name);
  UErrorCode error = U_ZERO_ERROR;
  const char* converterName = ucnv_getCanonicalName(alias.c_str(), kIana, &error);
  if (U_FAILURE(error) || converterName == nullptr || !isIanaAlias(converterName, name)) {
    return nullptr;
  }
  return converterName;
}

// ICU's own stop callbacks let a default-ignorable character (a soft hyphen, say) vanish when
// the charset lacks it. These keep the error ICU reported, whatever the character.
void U_CALLCONV refuseUnmappable(const void*, UConverterFromUnicodeArgs*, const UChar*, int32_t,
                                 UChar32, UConverterCallbackReason, UErrorCode*) {}
void U_CALLCONV refuseIllegal(const void*, UConverterToUnicodeArgs*, const char*, int32_t,
                              UConverterCallbackReason, UErrorCode*) {}

ConverterPtr openConverter(const char* converterName) {
  UErrorCode error = U_ZERO_ERROR;
  ConverterPtr converter(ucnv_open(converterName, &error));
  if (U_FAILURE(error)) {
    return nullptr;
  }
  ucnv_setFromUCallBack(converter.get(), refuseUnmappable, nullptr, nullptr, nullptr, &error);
  ucnv_setToUCallBack(converter.get(), refuseIllegal, nullptr, nullptr, nullptr, &error);
  ucnv_setFallback(converter.get(), false);
  return U_SUCCESS(error) ? std::move(converter) : nullptr;
}

// Converters are not thread-safe and cost more to open than a short conversion, so each thread
// keeps the ones it has used. Null when ICU has no data for the name.
UConverter* threadConverter(const char* converterName) {
  thread_local std::unordered_map<std::string_view, ConverterPtr> converters;
  auto [entry, added] = converters.try_emplace(converterName);
  if (added) {
    entry->second = openConverter(converterName);
  }
  return entry->second.get();
}

// Converts the whole input, doubling `output` whenever it fills; false on any error, which the
// callbacks make of every byte or character the other side cannot take.
template <typename Buffer>
bool convertAll(UConverter* target, UConverter* source, std::string_view input, Buffer& output) {
  UChar pivot[kPivotUnits];
  UChar* pivotSource = pivot;
  UChar* pivotTarget = pivot;
  const char* in = input.data();
  size_t written = 0;
  for (bool reset = true;; reset = false) {
    char* begin = reinterpret_cast<char*>(output.data());
    char* out = begin + written;
    UErrorCode error = U_ZERO_ERROR;
    ucnv_convertEx(target, source, &out, begin + output.size(), &in, input.data() + input.size(),
                   pivot, &pivotSource, &pivotTarget, pivot + kPivotUnits, reset, true, &error);
    written = static_cast<size_t>(out - begin);
    if (error != U_BUFFER_OVERFLOW_ERROR) {
      output.resize(written);
      return U_SUCCESS(error);
    }
    output.resize(output.size() * 2);
  }
}

std::optional<std::vector<std::uint8_t>> encodeWith(const char* converterName,
                                                    std::string_view text) {
  UConverter* target = threadConverter(converterName);
  UConverter* source = threadConverter(kUtf8Converter);
  if (target == nullptr || source == nullptr) {
    return std::nullopt;
  }
  std::vector<std::uint8_t> bytes(text.size() * ucnv_getMinCharSize(target) + 16);
  if (!convertAll(target, source, text, bytes)) {
    return std::nullopt;
  }
  return bytes;
}

std::optional<std::string> decodeWith(const char* converterName, std::string_view bytes) {
  UConverter* target = threadConverter(kUtf8Converter);
  UConverter* source = threadConverter(converterName);
  if (target == nullptr || source == nullptr) {
    return std::nullopt;
  }
  std::string text(bytes.size() + bytes.size() / 2 + 16, '\0');
  if (!convertAll(target, source, bytes, text)) {
    return std::nullopt;
  }
  return text;
}

}  // namespace

std::optional<Charset> Charset::find(std::string_view name) {
  const char* converterName = ianaConverterName(name);
  if (converterName == nullptr) {
    return std::nullopt;
  }
  const bool utf8 = std::strcmp(converterName, kUtf8Converter) == 0;
  // A registered name whose converter ICU was built without is as unknown as any other.
  if (!utf8 && threadConverter(converterName) == nullptr) {
    return std::nullopt;
  }
  return Charset(converterName, utf8);
}

std::optional<std::vector<std::uint8_t>> Charset::encode(std::string_view text) const {
  if (utf8_) {
    if (!isWellFormedUtf8(text)) {
      return std::nullopt;
    }
    const auto* begin = reinterpret_cast<const std::uint8_t*>(text.data());
    return std::vector<std::uint8_t>(begin, begin + text.size());
  }
  if (text.empty()) {
    return std::vector<std::uint8_t>();
  }
  std::optional<std::vector<std::uint8_t>> bytes = encodeWith(converterName_, text);
  // ICU maps some private-use characters one way only, to bytes that decode to another
  // character, and no callback sees it: such text must come back from its bytes unchanged.
  if (bytes && mayHoldPrivateUse(text) && decodeWith(converterName_, asChars(*bytes)) != text) {
    return std::nullopt;
  }
  return bytes;
}

std::optional<std::string> Charset::decode(std::span<const std::uint8_t> bytes) const {
  const std::string_view input = asChars(bytes);
  if (utf8_) {
    if (!isWellFormedUtf8(input)) {
      return std::nullopt;
    }
    return std::string(input);
  }
  if (input.empty()) {
    return std::string();
  }
  return decodeWith(converterName_, input);
}

bool Charset::operator==(const Charset& other) const {
  return std::strcmp(converterName_, other.converterName_) == 0;
}

}  // namespace ostra::platform
