#pragma once

#include <cstddef>
#include <sstream>
#include <string>
#include <string_view>
#include <type_traits>

#include "platform/Utf8Scanner.h"

namespace vesk::utils {

// The letter written after a backslash for a unit that JSON strings escape by a short form; 0
// for any other unit.
constexpr char tracerEscapeLetter(char32_t unit) {
  switch (unit) {
    case U'"':
      return '"';
    case U'\\':
      return '\\';
    case U'\b':
      return 'b';
    case U'\t':
      return 't';
    case U'\n':
      return 'n';
    case U'\f':
      return 'f';
    case U'\r':
      return 'r';
    default:
      return 0;
  }
}

// Appends the units as the inside of a JSON string (no quotes): the short forms above, \u00XX
// for every other unit below U+0020, all else unchanged, except that in narrow text each byte
// of a sequence that is not well-formed UTF-8 becomes U+FFFD. Strict JSON parsers refuse raw
// control characters, and strict readers refuse a file that is not UTF-8.
template <typename Unit>
void tracerAppendEscaped(std::basic_string<Unit>& out, const Unit* units, size_t length) {
  constexpr char kHex[] = "0123456789abcdef";
  for (size_t i = 0; i < length; ++i) {
    const Unit unit = units[i];
    // Bytes of UTF-8 sequences are negative as plain chars.
    const auto code = static_cast<char32_t>(static_cast<std::make_unsigned_t<Unit>>(unit));
    if (const char letter = tracerEscapeLetter(code); letter != 0) {
      out += Unit('\\');
      out += Unit(letter);
    } else if (code < 0x20) {
      for (const char c : {'\\', 'u', '0', '0', kHex[code >> 4], kHex[code & 0xF]}) {
        out += Unit(c);
      }
    } else if constexpr (sizeof(Unit) == 1) {
      if (code < 0x80) {
        out += unit;
        continue;
      }
      const ostra::platform::Utf8Sequence sequence =
          ostra::platform::scanUtf8(std::string_view(units + i, length - i));
      if (sequence.wellFormed()) {
        out.append(units + i, sequence.length);
        i += sequence.length - 1;
      } else {
        out += "\xEF\xBF\xBD";
      }
    } else {
      out += unit;
    }
  }
}

// Each writer appends one JSON value; strings are escaped as tracerAppendEscaped does.
void tracerValueToJson(std::ostringstream& stream, bool value);
void tracerValueToJson(std::ostringstream& stream, const char* value);
void tracerValueToJson(std::ostringstream& stream, const std::string& value);
void tracerValueToJson(std::ostringstream& stream, const std::wstring& value);
void tracerValueToJson(std::ostringstream& stream, const wchar_t* value);
void tracerValueToJson(std::wostringstream& stream, bool value);
void tracerValueToJson(std::wostringstream& stream, const std::string& value);
void tracerValueToJson(std::wostringstream& stream, const std::wstring& value);

// Builds the members of a trace event's "args" object: "key":value pairs joined by ",", with
// no braces and no spaces. Integers are written in decimal.
class TracerArgsBuilder {
 public:
  TracerArgsBuilder() = default;

  template <typename Key, typename Value, typename... Rest>
  void build(const Key& key, const Value& value, const Rest&... rest) {
    static_assert(sizeof...(Rest) % 2 == 0, "build takes key, value pairs");
    if (hasPair_) {
      stream_ << ',';
    }
    hasPair_ = true;
    tracerValueToJson(stream_, static_cast<const char*>(key));
    stream_ << ':';
    writeValue(value);
    if constexpr (sizeof...(Rest) > 0) {
      build(rest...);
    }
  }

  // The text built so far as a zero-terminated new[] array owned by the caller.
  char* releaseStr();

 private:
  template <typename Value>
  void writeValue(const Value& value) {
    // Integers would otherwise convert to the bool writer.
    if constexpr (std::is_arithmetic_v<Value> && !std::is_same_v<Value, bool>) {
      stream_ << value;
    } else {
      tracerValueToJson(stream_, value);
    }
  }

  std::ostringstream stream_;
  bool hasPair_ = false;
};

}  // namespace vesk::utils
