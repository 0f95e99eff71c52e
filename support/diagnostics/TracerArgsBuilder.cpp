/*
 * Turns argument values into JSON text for trace events. Text in the other character width is
 * converted first, to UTF-8 for a narrow stream and UTF-16 for a wide one, and ends up in
 * writeEscaped, which adds the quotes.
 */
#include "support/diagnostics/TracerArgsBuilder.h"

#include <cstring>

#include "support/text/StringConversion.h"

namespace vesk::utils {
namespace {

template <typename Unit>
void writeEscaped(std::basic_ostringstream<Unit>& stream, const Unit* units, size_t length) {
  // The reserve covers the text and its two quotes only; escapes make it grow. For a"b it reserves
  // 5 units, while the result "a\"b" takes 6.
  std::basic_string<Unit> text;
  text.reserve(length + 2);
  text += Unit('"');
  tracerAppendEscaped(text, units, length);
  text += Unit('"');
  stream.write(text.data(), static_cast<std::streamsize>(text.size()));
}

}  // namespace

void tracerValueToJson(std::ostringstream& stream, bool value) {
  stream << (value ? "true" : "false");
}

void tracerValueToJson(std::ostringstream& stream, const char* value) {
  // Null is written as an empty string "": with length 0 the escaping loop never reads the
  // pointer.
  writeEscaped(stream, value, value != nullptr ? std::strlen(value) : 0);
}

void tracerValueToJson(std::ostringstream& stream, const std::string& value) {
  writeEscaped(stream, value.data(), value.size());
}

void tracerValueToJson(std::ostringstream& stream, const std::wstring& value) {
  tracerValueToJson(stream, castToUtf8String(value));
}

void tracerValueToJson(std::ostringstream& stream, const wchar_t* value) {
  // Building a std::wstring from a null pointer is undefined, so null becomes an empty string
  // first.
  tracerValueToJson(stream, value != nullptr ? std::wstring(value) : std::wstring());
}

void tracerValueToJson(std::wostringstream& stream, bool value) {
  stream << (value ? L"true" : L"false");
}

void tracerValueToJson(std::wostringstream& stream, const std::string& value) {
  tracerValueToJson(stream, castToUtf16String(value));
}

void tracerValueToJson(std::wostringstream& stream, const std::wstring& value) {
  writeEscaped(stream, value.data(), value.size());
}

char* TracerArgsBuilder::releaseStr() {
  const std::string text = stream_.str();
  // Must come from new[], because the event that takes it over frees it with delete[]. The extra
  // element holds the terminator, which writeToStream relies on when it appends the text.
  char* copy = new char[text.size() + 1];
  std::memcpy(copy, text.c_str(), text.size() + 1);
  return copy;
}

}  // namespace vesk::utils
