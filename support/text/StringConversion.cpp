#include "support/text/StringConversion.h"

#include <algorithm>
#include <cctype>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <stdexcept>
#include <string_view>
#include <utility>

#include "platform/PlatformString.h"
#include "platform/Utf8Scanner.h"

namespace vesk::utils {

namespace {

constexpr const char* kFromBytesError = "wstring_convert: from_bytes error";
constexpr const char* kToBytesError = "wstring_convert: to_bytes error";

// The platform string's strict decoder: overlong forms, surrogate code points,
// values above U+10FFFF and a sequence cut off by the end all throw.
std::u16string utf8ToUtf16(const std::string& text) {
  std::optional<std::u16string> units = ostra::platform::decodeUtf8(text);
  if (!units) {
    throw std::range_error(kFromBytesError);
  }
  return std::move(*units);
}

std::string utf16ToUtf8(std::u16string_view units) {
  std::optional<std::string> text = ostra::platform::encodeUtf8(units);
  if (!text) {
    throw std::range_error(kToBytesError);
  }
  return std::move(*text);
}

}  // namespace

std::u16string castToString16(const std::string& text) {
  return utf8ToUtf16(text);
}

std::wstring castToUtf16String(const std::string& text) {
  return castToUtf16String(utf8ToUtf16(text));
}

std::wstring castToUtf16String(const std::u16string& text) {
  return std::wstring(text.begin(), text.end());
}

std::string castToUtf8String(const std::wstring& text) {
  std::u16string units;
  units.reserve(text.size());
  for (const wchar_t unit : text) {
    // wchar_t is 32 bits here; anything above a 16-bit unit is not UTF-16.
    if (static_cast<uint32_t>(unit) > 0xFFFF) {
      throw std::range_error(kToBytesError);
    }
    units.push_back(static_cast<char16_t>(unit));
  }
  return utf16ToUtf8(units);
}

std::string castToUtf8String(const std::u16string& text) {
  for (const char16_t unit : text) {
    if (unit >= 0xD800 && unit <= 0xDFFF) {
      throw std::range_error(kToBytesError);
    }
  }
  return utf16ToUtf8(text);
}

bool iequals(const std::string& a, const std::string& b) {
  if (a.size() != b.size()) {
    return false;
  }
  for (size_t i = 0; i < a.size(); ++i) {
    // tolower takes an unsigned char value or EOF: a negative char (bytes of
    // 0x80 and above) passed straight through would be undefined.
    const int left = std::tolower(static_cast<unsigned char>(a[i]));
    const int right = std::tolower(static_cast<unsigned char>(b[i]));
    if (left != right) {
      return false;
    }
  }
  return true;
}

char32_t nextUtf8CodePoint(std::string::const_iterator& it, std::string::const_iterator end,
                           bool& error) {
  if (it == end) {
    return 0;
  }
  const std::string_view rest(&*it, static_cast<size_t>(end - it));
  const ostra::platform::Utf8Sequence sequence = ostra::platform::scanUtf8(rest);
  // Lenient: a whole form answers its value, overlong, surrogate or above U+10FFFF alike.
  if (sequence.whole()) {
    it += static_cast<std::ptrdiff_t>(sequence.length);
    return sequence.codePoint;
  }
  // A broken form is consumed up to and including the byte that breaks it, if there is one.
  error = true;
  it += static_cast<std::ptrdiff_t>(std::min(sequence.length + 1, rest.size()));
  return 0;
}

void pushUtf8(std::string& text, char32_t cp) {
  ostra::platform::appendUtf8(text, cp);
}

std::wostream& operator<<(std::wostream& stream, const std::string& text) {
  return stream << castToUtf16String(text);
}

std::wostream& operator<<(std::wostream& stream, const char* text) {
  if (text == nullptr) {
    // As the standard operator does for a null character pointer.
    stream.setstate(std::ios_base::badbit);
    return stream;
  }
  return stream << castToUtf16String(std::string(text));
}

}  // namespace vesk::utils
