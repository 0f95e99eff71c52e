#pragma once

#include <ostream>
#include <string>

namespace vesk::utils {

// Text is UTF-8 in std::string. A std::wstring holds UTF-16 code units, one
// unit per wide character, so a character above U+FFFF is a surrogate pair.
// Malformed input throws std::range_error; no byte-order mark is read or
// written.

// UTF-8 to UTF-16. Throws "wstring_convert: from_bytes error".
std::u16string castToString16(const std::string& text);
std::wstring castToUtf16String(const std::string& text);
// Widens each unit unchanged.
std::wstring castToUtf16String(const std::u16string& text);

// UTF-16 to UTF-8, surrogate pairs combined. Throws
// "wstring_convert: to_bytes error" on an unpaired surrogate or a unit above
// U+FFFF.
std::string castToUtf8String(const std::wstring& text);
// Each unit is taken as one character of the Basic Multilingual Plane (UCS-2):
// any surrogate unit throws "wstring_convert: to_bytes error".
std::string castToUtf8String(const std::u16string& text);

// Byte-wise comparison through tolower of the current locale.
bool iequals(const std::string& a, const std::string& b);

// Decodes the code point at `it` and advances past it. On a malformed sequence
// sets `error` (never clears it) and answers 0. Overlong forms, surrogates and
// four-byte values above U+10FFFF are not rejected. At `end` answers 0.
char32_t nextUtf8CodePoint(std::string::const_iterator& it, std::string::const_iterator end,
                           bool& error);
// Appends the UTF-8 form of `cp`; nothing above U+10FFFF.
void pushUtf8(std::string& text, char32_t cp);

// Write UTF-8 text to a wide stream, converted with castToUtf16String.
std::wostream& operator<<(std::wostream& stream, const std::string& text);
std::wostream& operator<<(std::wostream& stream, const char* text);

}  // namespace vesk::utils
