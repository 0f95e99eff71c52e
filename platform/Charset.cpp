#include "platform/Charset.h"

#include <unicode/ucnv.h>
#include <unicode/uenum.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <memory>
#include <type_traits>
#include <unordered_map>
#include <utility>

#include "platform/Utf8Scanner.h"

namespace ostra::platform {
namespace {

constexpr char kIana[] = "IANA";
constexpr char kUtf8Converter[] = "UTF-8";
constexpr char kIso2022Kr[] = "ISO_2022,locale=ko,version=0";
constexpr char kIso2022KrAscii[] = "ISO_2022,locale=ko,version=1";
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

// Whether any of eight bytes is 0xEE or above, as the lead byte of every private-use form is:
// the low seven bits of such a byte reach 0x6E.
bool hasHighByte(std::uint64_t word) {
  constexpr std::uint64_t kLowBits = 0x7F7F7F7F7F7F7F7F;
  constexpr std::uint64_t kHighBits = 0x8080808080808080;
  constexpr std::uint64_t kStep = 0x1212121212121212;
  return (((word & kLowBits) + kStep) & word & kHighBits) != 0;
}

// U+E000 to U+F8FF, or planes 15 and 16.
bool isPrivateUseLead(std::string_view text, size_t i) {
  const auto lead = static_cast<unsigned char>(text[i]);
  const auto next = i + 1 < text.size() ? static_cast<unsigned char>(text[i + 1]) : 0;
  return lead == 0xEE || (lead == 0xEF && next <= 0xA3) || (lead == 0xF3 && next >= 0xB0) ||
         lead == 0xF4;
}

bool mayHoldPrivateUse(std::string_view text) {
  size_t i = 0;
  while (i < text.size()) {
    std::uint64_t word;
    if (i + sizeof word <= text.size()) {
      std::memcpy(&word, text.data() + i, sizeof word);
      if (!hasHighByte(word)) {
        i += sizeof word;
        continue;
      }
    }
    if (isPrivateUseLead(text, i)) {
      return true;
    }
    ++i;
  }
  return false;
}

// Whether any unit passes `test`, taken a block at a time without branching inside the block
// so the compiler can test many units at once: most text has no unit these scans look for.
template <typename Test>
bool anyUnit(std::u16string_view text, Test test) {
  constexpr size_t kBlock = 32;
  size_t i = 0;
  for (; i + kBlock <= text.size(); i += kBlock) {
    unsigned found = 0;
    for (size_t k = 0; k < kBlock; ++k) {
      found |= test(text[i + k]) ? 1u : 0u;
    }
    if (found != 0) {
      return true;
    }
  }
  for (; i < text.size(); ++i) {
    if (test(text[i])) {
      return true;
    }
  }
  return false;
}

// U+E000 to U+F8FF, or the high surrogates of planes 15 and 16.
bool mayHoldPrivateUse(std::u16string_view text) {
  return anyUnit(text, [](char16_t unit) {
    return static_cast<char16_t>(unit - 0xE000) < 0x1900 || (unit & 0xFF80) == 0xDB80;
  });
}

bool isHighSurrogate(char16_t unit) {
  return unit >= 0xD800 && unit <= 0xDBFF;
}

bool isLowSurrogate(char16_t unit) {
  return unit >= 0xDC00 && unit <= 0xDFFF;
}

bool hasUnpairedSurrogate(std::u16string_view text) {
  if (!anyUnit(text, [](char16_t unit) { return (unit & 0xF800) == 0xD800; })) {
    return false;
  }
  for (size_t i = 0; i < text.size(); ++i) {
    if (isHighSurrogate(text[i]) && i + 1 < text.size() && isLowSurrogate(text[i + 1])) {
      ++i;
    } else if (isHighSurrogate(text[i]) || isLowSurrogate(text[i])) {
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

// No registered name is empty, holds a zero byte or is as long as ICU's longest.
bool mayBeName(std::string_view name) {
  return !name.empty() && name.size() < UCNV_MAX_CONVERTER_NAME_LENGTH &&
         name.find('\0') == std::string_view::npos;
}

// ICU's lookup also passes over punctuation and case ("utf8" finds UTF-8); the alias check
// holds the name to a registered spelling.
const char* ianaConverterName(std::string_view name) {
  const std::string alias(name);
  UErrorCode error = U_ZERO_ERROR;
  const char* converterName = ucnv_getCanonicalName(alias.c_str(), kIana, &error);
  if (U_FAILURE(error) || converterName == nullptr || !isIanaAlias(converterName, name)) {
    return nullptr;
  }
  return converterName;
}

// ICU's ISO-2022-KR reads its ASCII half through IBM's Korean PC table, with 0x5C as the won
// sign; the converter's version 1 has ASCII there and the same KS X 1001 half.
const char* preferredConverter(const char* converterName) {
  return std::strcmp(converterName, kIso2022Kr) == 0 ? kIso2022KrAscii : converterName;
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

// Runs one conversion `step` until it stops asking for room, doubling `output` whenever it
// fills; false on any error, which the callbacks make of every byte or character the other
// side cannot take. The step advances the output pointer it is given.
template <typename Buffer, typename Step>
bool fillGrowing(Buffer& output, Step step) {
  size_t written = 0;
  for (bool first = true;; first = false) {
    auto* begin = output.data();
    auto* out = begin + written;
    const UErrorCode error = step(out, begin + output.size(), first);
    written = static_cast<size_t>(out - begin);
    if (error != U_BUFFER_OVERFLOW_ERROR) {
      output.resize(written);
      return U_SUCCESS(error);
    }
    output.resize(output.size() * 2);
  }
}

char** asCharPointer(std::uint8_t** pointer) {
  return reinterpret_cast<char**>(pointer);
}

char** asCharPointer(char** pointer) {
  return pointer;
}

// From one converter's bytes to another's, through ICU's UTF-16 pivot. Used for encoding from
// UTF-8 only: there the pivot is filled by ICU's UTF-8 decoder, and it holds the whole text, since
// SCSU's encoder picks its bytes by what follows a character in the input it is handed: fed a
// pivot's worth at a time, it could spell a text otherwise than from its UTF-16 form. No text has
// more UTF-16 units than UTF-8 bytes.
template <typename Buffer>
bool convertAll(UConverter* target, UConverter* source, std::string_view input, Buffer& output) {
  UChar shortPivot[kPivotUnits];
  std::unique_ptr<UChar[]> longPivot;
  UChar* pivot = shortPivot;
  const size_t pivotUnits = std::max(input.size(), kPivotUnits);
  if (input.size() > kPivotUnits) {
    longPivot = std::make_unique_for_overwrite<UChar[]>(pivotUnits);
    pivot = longPivot.get();
  }
  UChar* pivotSource = pivot;
  UChar* pivotTarget = pivot;
  const char* in = input.data();
  return fillGrowing(output, [&](auto*& out, auto* end, bool first) {
    UErrorCode error = U_ZERO_ERROR;
    ucnv_convertEx(target, source, asCharPointer(&out), reinterpret_cast<char*>(end), &in,
                   input.data() + input.size(), pivot, &pivotSource, &pivotTarget,
                   pivot + pivotUnits, first, true, &error);
    return error;
  });
}

template <typename Buffer>
bool fromUnicodeAll(UConverter* target, std::u16string_view input, Buffer& output) {
  ucnv_resetFromUnicode(target);
  const UChar* in = input.data();
  return fillGrowing(output, [&](auto*& out, auto* end, bool) {
    UErrorCode error = U_ZERO_ERROR;
    ucnv_fromUnicode(target, asCharPointer(&out), reinterpret_cast<char*>(end), &in,
                     input.data() + input.size(), nullptr, true, &error);
    return error;
  });
}

// ICU's SCSU decoder repeats a supplementary character when the output fills between its two
// units, so decoding never goes on after the output fills: it starts again with twice the room.
bool toUnicodeAll(UConverter* source, std::string_view input, std::u16string& output) {
  for (;;) {
    ucnv_resetToUnicode(source);
    const char* in = input.data();
    UChar* out = output.data();
    UErrorCode error = U_ZERO_ERROR;
    ucnv_toUnicode(source, &out, output.data() + output.size(), &in, input.data() + input.size(),
                   nullptr, true, &error);
    if (error != U_BUFFER_OVERFLOW_ERROR) {
      output.resize(static_cast<size_t>(out - output.data()));
      return U_SUCCESS(error);
    }
    output = std::u16string(output.size() * 2, u'\0');
  }
}

// Room for the text in the fewest bytes the charset uses for a character, and a mark.
size_t encodedSizeGuess(UConverter* target, size_t units) {
  return units * static_cast<size_t>(ucnv_getMinCharSize(target)) + 16;
}

std::optional<std::vector<std::uint8_t>> encodeWith(const char* converterName,
                                                    std::string_view text) {
  UConverter* target = threadConverter(converterName);
  UConverter* source = threadConverter(kUtf8Converter);
  if (target == nullptr || source == nullptr) {
    return std::nullopt;
  }
  std::vector<std::uint8_t> bytes(encodedSizeGuess(target, text.size()));
  if (!convertAll(target, source, text, bytes)) {
    return std::nullopt;
  }
  return bytes;
}

std::optional<std::vector<std::uint8_t>> encodeWith(const char* converterName,
                                                    std::u16string_view text) {
  UConverter* target = threadConverter(converterName);
  if (target == nullptr) {
    return std::nullopt;
  }
  std::vector<std::uint8_t> bytes(encodedSizeGuess(target, text.size()));
  if (!fromUnicodeAll(target, text, bytes)) {
    return std::nullopt;
  }
  return bytes;
}

std::optional<std::u16string> decodeUtf16With(const char* converterName, std::string_view bytes) {
  UConverter* source = threadConverter(converterName);
  if (source == nullptr) {
    return std::nullopt;
  }
  std::u16string text(bytes.size() + 16, u'\0');
  if (!toUnicodeAll(source, bytes, text) || hasUnpairedSurrogate(text)) {
    return std::nullopt;
  }
  return text;
}

// Through UTF-16 whole rather than ICU's pivot, which would go on after filling (see
// toUnicodeAll).
std::optional<std::string> decodeWith(const char* converterName, std::string_view bytes) {
  UConverter* target = threadConverter(kUtf8Converter);
  std::optional<std::u16string> units = decodeUtf16With(converterName, bytes);
  if (target == nullptr || !units) {
    return std::nullopt;
  }
  std::string text(units->size() + units->size() / 2 + 16, '\0');
  if (!fromUnicodeAll(target, *units, text)) {
    return std::nullopt;
  }
  return text;
}

// ICU maps some private-use characters one way only, to bytes that decode to another
// character, and no callback sees it: text that may hold one must come back from its bytes.
template <typename Text>
bool comesBack(const char* converterName, Text text, const std::vector<std::uint8_t>& bytes) {
  if (!mayHoldPrivateUse(text)) {
    return true;
  }
  if constexpr (std::is_same_v<Text, std::string_view>) {
    return decodeWith(converterName, asChars(bytes)) == text;
  } else {
    return decodeUtf16With(converterName, asChars(bytes)) == text;
  }
}

template <typename Text>
std::optional<std::vector<std::uint8_t>> encodeChecked(const char* converterName, Text text) {
  if (text.empty()) {
    return std::vector<std::uint8_t>();
  }
  std::optional<std::vector<std::uint8_t>> bytes = encodeWith(converterName, text);
  if (bytes && !comesBack(converterName, text, *bytes)) {
    return std::nullopt;
  }
  return bytes;
}

// IBM's tables for PC code pages (those behind Shift_JIS, KS_C_5601-1987, TIS-620 and IBM437,
// among others) rotate three controls as IBM's PC data does: byte 0x1A reads as U+001C, 0x1C as
// U+007F and 0x7F as U+001A. The charsets' standards, and other platforms, keep each at its own
// byte, so text is rotated on its way into such a converter and back on its way out. No other
// byte sequence of these tables stands for the three, and each is one byte of its own in UTF-8.
//
// Each control and the character such a converter reads from its byte.
constexpr std::pair<char16_t, char16_t> kPcControls[] = {{0x1A, 0x1C}, {0x1C, 0x7F}, {0x7F, 0x1A}};

bool rotatesPcControls(UConverter* converter) {
  return std::ranges::all_of(kPcControls, [&](const auto& control) {
    const char byte = static_cast<char>(control.first);
    std::u16string text(4, u'\0');
    return toUnicodeAll(converter, std::string_view(&byte, 1), text) && text.size() == 1 &&
           text[0] == control.second;
  });
}

// A unit as such a converter has it, or back as the charset has it.
template <typename Unit>
Unit rotatedPcControl(Unit unit, bool intoConverter) {
  for (const auto& [own, pc] : kPcControls) {
    if (unit == static_cast<Unit>(intoConverter ? own : pc)) {
      return static_cast<Unit>(intoConverter ? pc : own);
    }
  }
  return unit;
}

template <typename Text>
std::optional<std::vector<std::uint8_t>> encodeRotating(const char* converterName, bool pcControls,
                                                        Text text) {
  using Unit = typename Text::value_type;
  const auto into = [](Unit unit) { return rotatedPcControl(unit, true); };
  if (!pcControls || std::ranges::none_of(text, [&](Unit unit) { return into(unit) != unit; })) {
    return encodeChecked(converterName, text);
  }
  std::basic_string<Unit> rotated(text);
  std::ranges::transform(rotated, rotated.begin(), into);
  return encodeChecked(converterName, Text(rotated));
}

template <typename Text>
std::optional<Text> rotatedBack(bool pcControls, std::optional<Text> text) {
  if (pcControls && text) {
    std::ranges::transform(*text, text->begin(),
                           [](auto unit) { return rotatedPcControl(unit, false); });
  }
  return text;
}

}  // namespace

std::optional<Charset> Charset::lookUp(std::string_view name) {
  const char* ianaName = ianaConverterName(name);
  if (ianaName == nullptr) {
    return std::nullopt;
  }
  const char* converterName = preferredConverter(ianaName);
  if (std::strcmp(converterName, kUtf8Converter) == 0) {
    return Charset(converterName, true, false);
  }
  // A registered name whose converter ICU was built without is as unknown as any other.
  UConverter* converter = threadConverter(converterName);
  if (converter == nullptr) {
    return std::nullopt;
  }
  return Charset(converterName, false, rotatesPcControls(converter));
}

// ICU's alias tables cost more to search than a short text costs to convert, so each thread
// keeps the names it has found, by their ASCII lower case: at most one entry per registered
// alias, whatever names it is asked for.
std::optional<Charset> Charset::find(std::string_view name) {
  if (!mayBeName(name)) {
    return std::nullopt;
  }
  thread_local std::unordered_map<std::string, Charset> found;
  std::string key(name);
  std::ranges::transform(key, key.begin(), asciiLower);
  if (const auto entry = found.find(key); entry != found.end()) {
    return entry->second;
  }
  std::optional<Charset> charset = lookUp(name);
  if (charset) {
    found.emplace(std::move(key), *charset);
  }
  return charset;
}

std::optional<std::vector<std::uint8_t>> Charset::encode(std::string_view text) const {
  if (!utf8_) {
    return encodeRotating(converterName_, pcControls_, text);
  }
  if (!isWellFormedUtf8(text)) {
    return std::nullopt;
  }
  const auto* begin = reinterpret_cast<const std::uint8_t*>(text.data());
  return std::vector<std::uint8_t>(begin, begin + text.size());
}

std::optional<std::vector<std::uint8_t>> Charset::encode(std::u16string_view text) const {
  // Ill-formed UTF-8 never reaches a converter, but these units do, and the Unicode charsets
  // that can spell a surrogate (UTF-7, SCSU, BOCU-1, CESU-8) take a lone one.
  if (hasUnpairedSurrogate(text)) {
    return std::nullopt;
  }
  return encodeRotating(converterName_, pcControls_, text);
}

std::optional<std::string> Charset::decode(std::span<const std::uint8_t> bytes) const {
  const std::string_view input = asChars(bytes);
  if (input.empty()) {
    return std::string();
  }
  if (!utf8_) {
    return rotatedBack(pcControls_, decodeWith(converterName_, input));
  }
  if (!isWellFormedUtf8(input)) {
    return std::nullopt;
  }
  return std::string(input);
}

std::optional<std::u16string> Charset::decodeUtf16(std::span<const std::uint8_t> bytes) const {
  const std::string_view input = asChars(bytes);
  if (input.empty()) {
    return std::u16string();
  }
  return rotatedBack(pcControls_, decodeUtf16With(converterName_, input));
}

bool Charset::operator==(const Charset& other) const {
  return std::strcmp(converterName_, other.converterName_) == 0;
}

}  // namespace ostra::platform
