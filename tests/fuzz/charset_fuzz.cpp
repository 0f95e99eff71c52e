// The first byte picks a charset; the rest is taken as bytes to decode, as UTF-8 text and as
// UTF-16 units to encode, and its start as a charset name. Decoding answers nothing or
// well-formed text; what decodes in a charset with one form per character encodes back to the
// same bytes; what encodes decodes back to the same text; the UTF-8 and UTF-16 forms of each
// conversion agree. ICU's own UTF-8 routines judge well-formedness, apart from the converter's
// scanner.

#include <unicode/ustring.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "platform/Charset.h"

namespace {

using ostra::platform::Charset;
using Bytes = std::vector<std::uint8_t>;

struct FuzzedCharset {
  const char* name;
  // Every character has one byte form, so bytes that decode must encode back to themselves.
  bool oneForm;
  // Every well-formed text encodes.
  bool allOfUnicode;
};

const FuzzedCharset kCharsets[] = {
    {"utf-8", true, true},         {"utf-16le", true, true},      {"utf-16be", true, true},
    {"utf-16", false, true},       {"utf-32le", true, true},      {"utf-32be", true, true},
    {"utf-32", false, true},       {"us-ascii", true, false},     {"iso-8859-1", true, false},
    {"windows-1252", true, false}, {"shift_jis", false, false},   {"euc-jp", false, false},
    {"gb18030", true, true},       {"big5", false, false},        {"big5-hkscs", false, false},
    {"koi8-r", true, false},       {"iso-2022-jp", false, false}, {"utf-7", false, true},
    {"scsu", false, true},         {"bocu-1", false, true},       {"cesu-8", false, true},
};

void require(bool condition) {
  if (!condition) {
    std::abort();
  }
}

// The UTF-16 form of the text; nothing when the text is not well-formed UTF-8.
std::optional<std::u16string> utf16Of(std::string_view text) {
  std::u16string units(text.size(), u'\0');
  int32_t length = 0;
  UErrorCode error = U_ZERO_ERROR;
  u_strFromUTF8WithSub(units.data(), static_cast<int32_t>(units.size()), &length, text.data(),
                       static_cast<int32_t>(text.size()), U_SENTINEL, nullptr, &error);
  if (U_FAILURE(error)) {
    return std::nullopt;
  }
  units.resize(static_cast<size_t>(length));
  return units;
}

void checkDecoding(const Charset& charset, const FuzzedCharset& fuzzed, const Bytes& bytes) {
  const std::optional<std::string> text = charset.decode(bytes);
  const std::optional<std::u16string> units = charset.decodeUtf16(bytes);
  require(text.has_value() == units.has_value());
  if (!text) {
    return;
  }
  require(utf16Of(*text) == units);
  if (fuzzed.oneForm) {
    require(charset.encode(*text) == bytes);
  }
}

void checkEncoding(const Charset& charset, const FuzzedCharset& fuzzed, std::string_view text) {
  const std::optional<std::u16string> units = utf16Of(text);
  const std::optional<Bytes> bytes = charset.encode(text);
  require(!bytes || units);
  require(bytes || !units || !fuzzed.allOfUnicode);
  if (bytes) {
    require(charset.decode(*bytes) == text);
  }
  if (units) {
    require(charset.encode(*units) == bytes);
  }
}

// Units as they come, lone surrogates and all.
void checkEncodingUnits(const Charset& charset, std::u16string_view units) {
  const std::optional<Bytes> bytes = charset.encode(units);
  if (bytes) {
    require(charset.decodeUtf16(*bytes) == units);
  }
}

std::string asciiUpper(std::string_view name) {
  std::string upper(name);
  for (char& c : upper) {
    if (c >= 'a' && c <= 'z') {
      c = static_cast<char>(c - 'a' + 'A');
    }
  }
  return upper;
}

// Any bytes as a name: found or not, the same in every case of its letters, asked twice.
void checkName(std::string_view name) {
  const std::optional<Charset> charset = Charset::find(name);
  const std::optional<Charset> upper = Charset::find(asciiUpper(name));
  require(charset.has_value() == upper.has_value());
  require(!charset || *charset == *upper);
  require(Charset::find(name).has_value() == charset.has_value());
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, size_t size) {
  if (size == 0) {
    return 0;
  }
  const FuzzedCharset& fuzzed = kCharsets[data[0] % std::size(kCharsets)];
  const std::optional<Charset> charset = Charset::find(fuzzed.name);
  require(charset.has_value());
  const Bytes bytes(data + 1, data + size);
  const std::string_view text(reinterpret_cast<const char*>(bytes.data()), bytes.size());
  std::u16string units(bytes.size() / 2, u'\0');
  if (!units.empty()) {
    std::memcpy(units.data(), bytes.data(), units.size() * sizeof(char16_t));
  }

  checkDecoding(*charset, fuzzed, bytes);
  checkEncoding(*charset, fuzzed, text);
  checkEncodingUnits(*charset, units);
  checkName(text.substr(0, 64));
  // UTF-8 decodes by validation alone, which must agree with ICU.
  static const Charset utf8 = *Charset::find("utf-8");
  require(utf8.decode(bytes).has_value() == utf16Of(text).has_value());
  return 0;
}
