// The first byte picks a charset; the rest is taken both as bytes to decode and as text to
// encode. Decoding must answer nothing or well-formed UTF-8; what decodes in a charset with one
// form per character encodes back to the same bytes; what encodes decodes back to the same text.

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "platform/Charset.h"

namespace {

using ostra::platform::Charset;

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
    {"scsu", false, true},         {"bocu-1", false, true},
};

// Well-formed UTF-8 by the standard's table of byte ranges, apart from the converter's scanner.
bool isWellFormedUtf8(std::string_view text) {
  size_t i = 0;
  while (i < text.size()) {
    const auto lead = static_cast<unsigned char>(text[i]);
    size_t trail = 0;
    unsigned char low = 0x80;
    unsigned char high = 0xBF;
    if (lead < 0x80) {
      trail = 0;
    } else if (lead >= 0xC2 && lead <= 0xDF) {
      trail = 1;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
      trail = 2;
      low = lead == 0xE0 ? 0xA0 : 0x80;
      high = lead == 0xED ? 0x9F : 0xBF;
    } else if (lead >= 0xF0 && lead <= 0xF4) {
      trail = 3;
      low = lead == 0xF0 ? 0x90 : 0x80;
      high = lead == 0xF4 ? 0x8F : 0xBF;
    } else {
      return false;
    }
    if (text.size() - i - 1 < trail) {
      return false;
    }
    for (size_t k = 1; k <= trail; ++k) {
      const auto next = static_cast<unsigned char>(text[i + k]);
      if (next < (k == 1 ? low : 0x80) || next > (k == 1 ? high : 0xBF)) {
        return false;
      }
    }
    i += trail + 1;
  }
  return true;
}

void require(bool condition) {
  if (!condition) {
    std::abort();
  }
}

void checkDecoding(const Charset& charset, const FuzzedCharset& fuzzed,
                   std::span<const std::uint8_t> bytes) {
  const std::optional<std::string> text = charset.decode(bytes);
  if (!text) {
    return;
  }
  require(isWellFormedUtf8(*text));
  if (fuzzed.oneForm) {
    const std::optional<std::vector<std::uint8_t>> again = charset.encode(*text);
    require(again && std::vector<std::uint8_t>(bytes.begin(), bytes.end()) == *again);
  }
}

void checkEncoding(const Charset& charset, const FuzzedCharset& fuzzed, std::string_view text) {
  const bool wellFormed = isWellFormedUtf8(text);
  const std::optional<std::vector<std::uint8_t>> bytes = charset.encode(text);
  require(!bytes || wellFormed);
  require(bytes || !wellFormed || !fuzzed.allOfUnicode);
  if (bytes) {
    require(charset.decode(*bytes) == text);
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, size_t size) {
  if (size == 0) {
    return 0;
  }
  const FuzzedCharset& fuzzed = kCharsets[data[0] % std::size(kCharsets)];
  const std::optional<Charset> charset = Charset::find(fuzzed.name);
  require(charset.has_value());
  const std::span<const std::uint8_t> bytes(data + 1, size - 1);
  const std::string_view text(reinterpret_cast<const char*>(bytes.data()), bytes.size());
  checkDecoding(*charset, fuzzed, bytes);
  checkEncoding(*charset, fuzzed, text);
  // UTF-8 decodes by validation alone, which must agree with the table.
  static const Charset utf8 = *Charset::find("utf-8");
  require(utf8.decode(bytes).has_value() == isWellFormedUtf8(text));
  return 0;
}
