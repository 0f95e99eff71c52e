#pragma once

#include <sstream>
#include <string>
#include <type_traits>

namespace vesk::utils {

// The letter written after a backslash for a unit that JSON strings escape; 0 for a unit that
// passes unchanged.
constexpr char tracerEscapeLetter(wchar_t unit) {
  switch (unit) {
    case L'"':
      return '"';
    case L'\\':
      return '\\';
    case L'\b':
      return 'b';
    case L'\t':
      return 't';
    case L'\n':
      return 'n';
    case L'\f':
      return 'f';
    case L'\r':
      return 'r';
    default:
      return 0;
  }
}

// Each writer appends one JSON value. Strings are escaped: '"', '\\', \b, \t, \n, \f and \r get
// a backslash form; every other unit (other control characters, UTF-8 bytes) passes unchanged.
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
