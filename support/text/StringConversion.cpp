#include "support/text/StringConversion.h"

#include <cctype>
#include <cstddef>
#include <cstdint>
#include <stdexcept>

namespace vesk::utils {

namespace {

constexpr const char* kFromBytesError = "wstring_convert: from_bytes error";
constexpr const char* kToBytesError = "wstring_convert: to_bytes error";

bool isContinuation(unsigned char byte) {
  return (byte & 0xC0) == 0x80;
}

// Strict UTF-8 to UTF-16 units: overlong forms, surrogate code points, values
// above U+10FFFF and a sequence cut off by the end all throw.
template <typename Unit>
std::basic_string<Unit> utf8ToUtf16(const std::string& text) {
  std::basic_string<Unit> units;
  units.reserve(text.size());
  const size_t size = text.size();
  size_t i = 0;
  while (i < size) {
    const auto lead = static_cast<unsigned char>(text[i]);
    size_t extra = 0;
    char32_t cp = 0;
    char32_t minimum = 0;
    if (lead < 0x80) {
      units.push_back(static_cast<Unit>(lead));
      ++i;
      continue;
    }
    if ((lead & 0xE0) == 0xC0) {
      extra = 1;
      cp = lead & 0x1F;
      minimum = 0x80;
    } else if ((lead & 0xF0) == 0xE0) {
      extra = 2;
      cp = lead & 0x0F;
      minimum = 0x800;
    } else if ((lead & 0xF8) == 0xF0) {
      extra = 3;
      cp = lead & 0x07;
      minimum = 0x10000;
    } else {
      throw std::range_error(kFromBytesError);
    }
    if (size - i - 1 < extra) {
      throw std::range_error(kFromBytesError);
    }
    for (size_t k = 1; k <= extra; ++k) {
      const auto next = static_cast<unsigned char>(text[i + k]);
      if (!isContinuation(next)) {
        throw std::range_error(kFromBytesError);
      }
      cp = (cp << 6) | (next & 0x3F);
    }
    if (cp < minimum || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) {
      throw std::range_error(kFromBytesError);
    }
    if (cp >= 0x10000) {
      cp -= 0x10000;
      units.push_back(static_cast<Unit>(0xD800 + (cp >> 10)));
      units.push_back(static_cast<Unit>(0xDC00 + (cp & 0x3FF)));
    } else {
      units.push_back(static_cast<Unit>(cp));
    }
    i += extra + 1;
  }
  return units;
}

// pushUtf8 for values already known to be valid.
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
  } else {
    text.push_back(static_cast<char>(0xF0 | (cp >> 18)));
    text.push_back(static_cast<char>(0x80 | ((cp >> 12) & 0x3F)));
    text.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
    text.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  }
}

}  // namespace

std::u16string castToString16(const std::string& text) {
  return utf8ToUtf16<char16_t>(text);
}

std::wstring castToUtf16String(const std::string& text) {
  return utf8ToUtf16<wchar_t>(text);
}

std::wstring castToUtf16String(const std::u16string& text) {
  return std::wstring(text.begin(), text.end());
}

std::string castToUtf8String(const std::wstring& text) {
  std::string result;
  result.reserve(text.size());
  for (size_t i = 0; i < text.size(); ++i) {
    // wchar_t is 32 bits here; anything above a 16-bit unit is not UTF-16.
    const auto unit = static_cast<uint32_t>(text[i]);
    if (unit > 0xFFFF || (unit >= 0xDC00 && unit <= 0xDFFF)) {
      throw std::range_error(kToBytesError);
    }
    if (unit >= 0xD800 && unit <= 0xDBFF) {
      const auto low = i + 1 < text.size() ? static_cast<uint32_t>(text[i + 1]) : 0u;
      if (low < 0xDC00 || low > 0xDFFF) {
        throw std::range_error(kToBytesError);
      }
      appendUtf8(result, 0x10000 + ((unit - 0xD800) << 10) + (low - 0xDC00));
      ++i;
      continue;
    }
    appendUtf8(result, unit);
  }
  return result;
}

std::string castToUtf8String(const std::u16string& text) {
  std::string result;
  result.reserve(text.size());
  for (const char16_t unit : text) {
    if (unit >= 0xD800 && unit <= 0xDFFF) {
      throw std::range_error(kToBytesError);
    }
    appendUtf8(result, unit);
  }
  return result;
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
  const auto lead = static_cast<unsigned char>(*it++);
  if (lead < 0x80) {
    return lead;
  }
  size_t extra = 0;
  char32_t cp = 0;
  if ((lead & 0xE0) == 0xC0) {
    extra = 1;
    cp = lead & 0x1F;
  } else if ((lead & 0xF0) == 0xE0) {
    extra = 2;
    cp = lead & 0x0F;
  } else if ((lead & 0xF8) == 0xF0) {
    extra = 3;
    cp = lead & 0x07;
  } else {
    error = true;
    return 0;
  }
  for (size_t k = 0; k < extra; ++k) {
    if (it == end) {
      error = true;
      return 0;
    }
    // A malformed continuation byte is consumed with the sequence.
    const auto next = static_cast<unsigned char>(*it++);
    if (!isContinuation(next)) {
      error = true;
      return 0;
    }
    cp = (cp << 6) | (next & 0x3F);
  }
  return cp;
}

void pushUtf8(std::string& text, char32_t cp) {
  if (cp > 0x10FFFF) {
    return;
  }
  appendUtf8(text, cp);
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
