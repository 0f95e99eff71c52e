#include "platform/PlatformString.h"

#include <cstdint>
#include <cstring>
#include <optional>
#include <utility>

#include "platform/Utf8Scanner.h"

namespace ostra::platform {

// What the codec takes. UTF-8 to UTF-16: every well-formed sequence of one to four bytes, zero
// bytes included; one ill-formed sequence anywhere refuses the whole text: an overlong form, a
// surrogate (U+D800 to U+DFFF), a value above U+10FFFF, a stray or missing continuation byte, a
// lead byte 0xF8 to 0xFF, or a form the end cuts off. UTF-16 to UTF-8: surrogates must pair,
// high then low; one lone surrogate refuses the whole text. Nothing is ever replaced, and no
// byte-order mark is read or written.

namespace {

void appendUtf16(std::u16string& units, char32_t cp) {
  if (cp < 0x10000) {
    units.push_back(static_cast<char16_t>(cp));
    return;
  }
  cp -= 0x10000;
  units.push_back(static_cast<char16_t>(0xD800 + (cp >> 10)));
  units.push_back(static_cast<char16_t>(0xDC00 + (cp & 0x3FF)));
}

}  // namespace

std::optional<std::u16string> decodeUtf8(std::string_view text) {
  std::u16string units;
  units.reserve(text.size());
  while (!text.empty()) {
    const Utf8Sequence sequence = scanUtf8(text);
    if (!sequence.wellFormed()) {
      return std::nullopt;
    }
    appendUtf16(units, sequence.codePoint);
    text.remove_prefix(sequence.length);
  }
  return units;
}

std::optional<std::string> encodeUtf8(std::u16string_view units) {
  std::string text;
  text.reserve(units.size());
  for (size_t i = 0; i < units.size(); ++i) {
    char32_t cp = units[i];
    if (cp >= 0xD800 && cp <= 0xDBFF) {
      if (i + 1 >= units.size() || units[i + 1] < 0xDC00 || units[i + 1] > 0xDFFF) {
        return std::nullopt;
      }
      cp = 0x10000 + ((cp - 0xD800) << 10) + (units[i + 1] - 0xDC00);
      ++i;
    } else if (cp >= 0xDC00 && cp <= 0xDFFF) {
      return std::nullopt;
    }
    appendUtf8(text, cp);
  }
  return text;
}

void appendUtf8(std::string& text, char32_t cp) {
  if (cp < 0x80) {
    text.push_back(static_cast<char>(cp));
  } else if (cp < 0x800) {
    text.push_back(static_cast<char>(0xC0 | (cp >> 6)));
    text.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  } else if (cp < 0x10000) {
    text.push_back(static_cast<char>(0xE0 | (cp >> 12)));
    text.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
    text.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  } else if (cp <= 0x10FFFF) {
    text.push_back(static_cast<char>(0xF0 | (cp >> 18)));
    text.push_back(static_cast<char>(0x80 | ((cp >> 12) & 0x3F)));
    text.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
    text.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  }
}

PlatformString::PlatformString(std::u16string units, std::string utf8, bool hasUtf8)
    : units_(std::move(units)), utf8_(std::move(utf8)), hasUtf8_(hasUtf8) {}

PlatformString* PlatformString::stringWithUTF8String(const char* text) {
  if (text == nullptr) {
    return nullptr;
  }
  const size_t size = std::strlen(text);
  std::optional<std::u16string> units = decodeUtf8(std::string_view(text, size));
  if (!units) {
    return nullptr;
  }
  auto* string = new PlatformString(std::move(*units), std::string(text, size), true);
  objc_autorelease(string);
  return string;
}

PlatformString* PlatformString::stringWithCharacters(const char16_t* units, size_t length) {
  if (units == nullptr && length != 0) {
    return nullptr;
  }
  std::u16string copy = length == 0 ? std::u16string() : std::u16string(units, length);
  std::optional<std::string> utf8 = encodeUtf8(copy);
  const bool hasUtf8 = utf8.has_value();
  auto* string =
      new PlatformString(std::move(copy), hasUtf8 ? std::move(*utf8) : std::string(), hasUtf8);
  objc_autorelease(string);
  return string;
}

const char* PlatformString::UTF8String() const {
  return hasUtf8_ ? utf8_.c_str() : nullptr;
}

}  // namespace ostra::platform
