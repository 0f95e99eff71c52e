#include "platform/Charset.h"

#include <unicode/ucnv.h>
#include <unicode/uenum.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstring>
#include <memory>
#include <mutex>
#include <type_traits>
#include <unordered_map>
#include <utility>

#include "platform/MultiByteTable.h"
#include "platform/SingleByteTable.h"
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

static_assert(UCNV_MAX_CONVERTER_NAME_LENGTH + 4 <= Charset::kNameRoom);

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

struct CachedConverter {
  ConverterPtr converter;
  // Made on first use; null when the converter is not a stateless single-byte one.
  std::unique_ptr<SingleByteTable> table;
  bool tableMade = false;
  // The process's table for the converter, found on first use; null when it has none.
  const MultiByteTable* multiByteTable = nullptr;
  bool multiByteTableFound = false;
};

// Converters are not thread-safe and cost more to open than a short conversion, so each thread
// keeps the ones it has used. The names come from ICU's data, so the last two asked for are found
// again by address before the map is hashed.
CachedConverter& cachedConverter(const char* converterName) {
  struct Recent {
    const char* name = nullptr;
    CachedConverter* entry = nullptr;
  };
  thread_local Recent recent[2];
  if (recent[0].name == converterName) {
    return *recent[0].entry;
  }
  if (recent[1].name == converterName) {
    std::swap(recent[0], recent[1]);
    return *recent[0].entry;
  }
  thread_local std::unordered_map<std::string_view, CachedConverter> converters;
  auto [entry, added] = converters.try_emplace(converterName);
  if (added) {
    entry->second.converter = openConverter(converterName);
  }
  recent[1] = recent[0];
  recent[0] = {converterName, &entry->second};
  return entry->second;
}

// Null when ICU has no data for the name.
UConverter* threadConverter(const char* converterName) {
  return cachedConverter(converterName).converter.get();
}

// Room of at least `count` elements; a room is never made smaller, so one kept between calls
// is filled (and zeroed) only as it grows.
template <typename Buffer>
void ensureRoom(Buffer& room, size_t count) {
  if (room.size() < count) {
    room.resize(count);
  }
}

// Runs one conversion `step` until it stops asking for room, doubling `output` whenever it
// fills; the count written into it, or nothing on any error, which the callbacks make of every
// byte or character the other side cannot take. The step advances the output pointer it is
// given.
template <typename Buffer, typename Step>
std::optional<size_t> fillGrowing(Buffer& output, Step step) {
  ensureRoom(output, 16);
  size_t written = 0;
  for (bool first = true;; first = false) {
    auto* begin = output.data();
    auto* out = begin + written;
    const UErrorCode error = step(out, begin + output.size(), first);
    written = static_cast<size_t>(out - begin);
    if (error != U_BUFFER_OVERFLOW_ERROR) {
      return U_SUCCESS(error) ? std::optional<size_t>(written) : std::nullopt;
    }
    output.resize(output.size() * 2);
  }
}

// The first `count` elements of a room, as a value of its own.
template <typename Buffer>
std::optional<Buffer> shrunk(Buffer room, std::optional<size_t> count) {
  if (!count) {
    return std::nullopt;
  }
  room.resize(*count);
  return room;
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
std::optional<size_t> convertAll(UConverter* target, UConverter* source, std::string_view input,
                                 Buffer& output) {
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
std::optional<size_t> fromUnicodeAll(UConverter* target, std::u16string_view input,
                                     Buffer& output) {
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
std::optional<size_t> toUnicodeAll(UConverter* source, std::string_view input,
                                   std::u16string& output) {
  ensureRoom(output, 16);
  for (;;) {
    ucnv_resetToUnicode(source);
    const char* in = input.data();
    UChar* out = output.data();
    UErrorCode error = U_ZERO_ERROR;
    ucnv_toUnicode(source, &out, output.data() + output.size(), &in, input.data() + input.size(),
                   nullptr, true, &error);
    if (error != U_BUFFER_OVERFLOW_ERROR) {
      return U_SUCCESS(error) ? std::optional<size_t>(out - output.data()) : std::nullopt;
    }
    output = std::u16string(output.size() * 2, u'\0');
  }
}

// Room for the text in the fewest bytes the charset uses for a character, and a mark.
size_t encodedSizeGuess(UConverter* target, size_t units) {
  return units * static_cast<size_t>(ucnv_getMinCharSize(target)) + 16;
}

std::unique_ptr<SingleByteTable> makeSingleByteTable(UConverter* converter) {
  const UConverterType type = ucnv_getType(converter);
  if ((type != UCNV_SBCS && type != UCNV_LATIN_1 && type != UCNV_US_ASCII) ||
      ucnv_getMaxCharSize(converter) != 1) {
    return nullptr;
  }
  auto table = std::make_unique<SingleByteTable>();
  std::u16string unit;
  std::vector<std::uint8_t> back;
  for (unsigned value = 0; value < 256; ++value) {
    const char byte = static_cast<char>(value);
    if (toUnicodeAll(converter, std::string_view(&byte, 1), unit) != 1u ||
        (unit[0] & 0xF800) == 0xD800 || unit[0] == SingleByteTable::kNone) {
      continue;
    }
    if (fromUnicodeAll(converter, std::u16string_view(unit.data(), 1), back) == 1u &&
        back[0] == value) {
      table->add(static_cast<std::uint8_t>(value), unit[0]);
    }
  }
  table->finish();
  return table;
}

const SingleByteTable* singleByteTable(const char* converterName) {
  CachedConverter& cached = cachedConverter(converterName);
  if (!cached.tableMade && cached.converter != nullptr) {
    cached.table = makeSingleByteTable(cached.converter.get());
    cached.tableMade = true;
  }
  return cached.table.get();
}

// A unit as a converter with IBM's PC controls reads it, put back as the charset has it.
char16_t rotatedBackPcControl(char16_t unit);

// The one unit ICU decodes a sequence alone to, as the charset has it; kNone when ICU refuses it
// or decodes it to anything else.
char16_t unitOfSequence(UConverter* converter, std::string_view sequence, bool pcControls,
                        std::u16string& room) {
  if (toUnicodeAll(converter, sequence, room) != 1u || (room[0] & 0xF800) == 0xD800 ||
      room[0] == MultiByteTable::kNone) {
    return MultiByteTable::kNone;
  }
  return pcControls ? rotatedBackPcControl(room[0]) : room[0];
}

// Whether a text of every sequence in the table, one after another, decodes by the table as ICU
// decodes it: a converter whose extension data matched across characters would show it here.
bool decodesAllAsIcu(const MultiByteTable& table, UConverter* converter, bool pcControls,
                     const std::array<bool, 256>& single) {
  std::string all;
  std::u16string room;
  for (unsigned lead = 0; lead < 256; ++lead) {
    if (single[lead]) {
      all.push_back(static_cast<char>(lead));
      continue;
    }
    for (unsigned trail = 0; trail < 256; ++trail) {
      const char pair[] = {static_cast<char>(lead), static_cast<char>(trail)};
      if (table.decode(std::span(reinterpret_cast<const std::uint8_t*>(pair), 2), room)) {
        all.append(pair, 2);
      }
    }
  }
  const std::optional<size_t> units =
      table.decode(std::span(reinterpret_cast<const std::uint8_t*>(all.data()), all.size()), room);
  std::u16string icu;
  const std::optional<size_t> icuUnits = toUnicodeAll(converter, all, icu);
  if (!units || !icuUnits || *units != *icuUnits) {
    return false;
  }
  for (size_t i = 0; i < *units; ++i) {
    if (room[i] != (pcControls ? rotatedBackPcControl(icu[i]) : icu[i])) {
      return false;
    }
  }
  return true;
}

template <typename Text>
std::optional<size_t> encodeRotating(const char* converterName, bool pcControls, Text text,
                                     std::vector<std::uint8_t>& bytes);

// Each unit the module's own road encodes alone to one or two bytes, with the bytes it gives:
// the callbacks, the controls' rotation and the check of private-use characters all had their
// say. A unit it refuses, or spells otherwise, stays out, and so does every surrogate.
void addEncodings(MultiByteTable& table, const char* converterName, bool pcControls) {
  std::vector<std::uint8_t> bytes;
  for (unsigned value = 0; value < 0x10000; ++value) {
    const auto unit = static_cast<char16_t>(value);
    if ((unit & 0xF800) == 0xD800) {
      continue;
    }
    const std::optional<size_t> written =
        encodeRotating(converterName, pcControls, std::u16string_view(&unit, 1), bytes);
    if (written == 1u || written == 2u) {
      table.addUnit(unit, std::span(bytes.data(), *written));
    }
  }
}

// Whether a text of every unit in the table encodes by the table as that road encodes it.
bool encodesAllAsIcu(const MultiByteTable& table, const char* converterName, bool pcControls) {
  std::u16string all;
  std::vector<std::uint8_t> room;
  for (unsigned value = 0; value < 0x10000; ++value) {
    const auto unit = static_cast<char16_t>(value);
    if (table.encode(std::u16string_view(&unit, 1), room)) {
      all.push_back(unit);
    }
  }
  const std::optional<size_t> written = table.encode(all, room);
  std::vector<std::uint8_t> icu;
  const std::optional<size_t> icuWritten =
      encodeRotating(converterName, pcControls, std::u16string_view(all), icu);
  return written && icuWritten && *written == *icuWritten &&
         std::equal(room.begin(), room.begin() + static_cast<std::ptrdiff_t>(*written),
                    icu.begin());
}

// A stateless multi-byte converter's table of one- and two-byte sequences. In ICU's state table
// a byte from the initial state either ends a character or leads to more, so a byte that decodes
// alone is a character wherever it stands, and a pair that decodes alone after a lead is one; a
// sequence of three or four bytes never decodes as its first two do, and stays out.
std::unique_ptr<MultiByteTable> makeMultiByteTable(const char* converterName, UConverter* converter,
                                                   bool pcControls) {
  const UConverterType type = ucnv_getType(converter);
  if ((type != UCNV_MBCS && type != UCNV_DBCS) || ucnv_getMaxCharSize(converter) < 2) {
    return nullptr;
  }
  auto table = std::make_unique<MultiByteTable>();
  std::u16string room;
  std::array<bool, 256> single{};
  for (unsigned lead = 0; lead < 256; ++lead) {
    const char byte = static_cast<char>(lead);
    const char16_t unit = unitOfSequence(converter, std::string_view(&byte, 1), pcControls, room);
    if (unit != MultiByteTable::kNone) {
      table->addSingle(static_cast<std::uint8_t>(lead), unit);
      single[lead] = true;
    }
  }
  for (unsigned lead = 0; lead < 256; ++lead) {
    if (single[lead]) {
      continue;
    }
    for (unsigned trail = 0; trail < 256; ++trail) {
      const char pair[] = {static_cast<char>(lead), static_cast<char>(trail)};
      const char16_t unit = unitOfSequence(converter, std::string_view(pair, 2), pcControls, room);
      if (unit != MultiByteTable::kNone) {
        table->addPair(static_cast<std::uint8_t>(lead), static_cast<std::uint8_t>(trail), unit);
      }
    }
  }
  if (!table->hasPairs()) {
    return nullptr;
  }
  addEncodings(*table, converterName, pcControls);
  table->finish();
  return decodesAllAsIcu(*table, converter, pcControls, single) &&
                 encodesAllAsIcu(*table, converterName, pcControls)
             ? std::move(table)
             : nullptr;
}

// A multi-byte table costs about a hundred thousand conversions to make and 320 KiB or more to
// keep, so the process makes one per converter, on first use, and keeps it for as long as it runs:
// the registry is never destroyed, so a thread still converting at exit finds its table.
const MultiByteTable* processMultiByteTable(const char* converterName, UConverter* converter,
                                            bool pcControls) {
  struct Registry {
    std::mutex mutex;
    std::unordered_map<std::string, std::unique_ptr<MultiByteTable>> tables;
  };
  // Deliberately leaked (see above); a static object would be destroyed under such a thread.
  static Registry& registry = *new Registry;
  const std::lock_guard lock(registry.mutex);
  auto [entry, added] = registry.tables.try_emplace(converterName);
  if (added) {
    entry->second = makeMultiByteTable(converterName, converter, pcControls);
  }
  return entry->second.get();
}

const MultiByteTable* multiByteTable(const char* converterName, bool pcControls) {
  CachedConverter& cached = cachedConverter(converterName);
  if (!cached.multiByteTableFound && cached.converter != nullptr) {
    cached.multiByteTable =
        processMultiByteTable(converterName, cached.converter.get(), pcControls);
    cached.multiByteTableFound = true;
  }
  return cached.multiByteTable;
}

std::optional<size_t> encodeWith(const char* converterName, std::string_view text,
                                 std::vector<std::uint8_t>& bytes) {
  UConverter* target = threadConverter(converterName);
  UConverter* source = threadConverter(kUtf8Converter);
  if (target == nullptr || source == nullptr) {
    return std::nullopt;
  }
  ensureRoom(bytes, encodedSizeGuess(target, text.size()));
  return convertAll(target, source, text, bytes);
}

std::optional<size_t> encodeWith(const char* converterName, std::u16string_view text,
                                 std::vector<std::uint8_t>& bytes) {
  if (const SingleByteTable* table = singleByteTable(converterName);
      table != nullptr && table->encode(text, bytes)) {
    return text.size();
  }
  UConverter* target = threadConverter(converterName);
  if (target == nullptr) {
    return std::nullopt;
  }
  ensureRoom(bytes, encodedSizeGuess(target, text.size()));
  return fromUnicodeAll(target, text, bytes);
}

std::optional<size_t> decodeUtf16With(const char* converterName, std::string_view bytes,
                                      std::u16string& text) {
  if (const SingleByteTable* table = singleByteTable(converterName);
      table != nullptr && table->decode(bytes, text)) {
    return bytes.size();
  }
  UConverter* source = threadConverter(converterName);
  if (source == nullptr) {
    return std::nullopt;
  }
  ensureRoom(text, bytes.size() + 16);
  const std::optional<size_t> units = toUnicodeAll(source, bytes, text);
  if (!units || hasUnpairedSurrogate(std::u16string_view(text.data(), *units))) {
    return std::nullopt;
  }
  return units;
}

std::optional<std::u16string> decodeUtf16With(const char* converterName, std::string_view bytes) {
  std::u16string text;
  const std::optional<size_t> units = decodeUtf16With(converterName, bytes, text);
  return shrunk(std::move(text), units);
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
  const std::optional<size_t> written = fromUnicodeAll(target, *units, text);
  return shrunk(std::move(text), written);
}

// ICU maps some private-use characters one way only, to bytes that decode to another
// character, and no callback sees it: text that may hold one must come back from its bytes.
template <typename Text>
bool comesBack(const char* converterName, Text text, std::string_view bytes) {
  if (!mayHoldPrivateUse(text)) {
    return true;
  }
  if constexpr (std::is_same_v<Text, std::string_view>) {
    return decodeWith(converterName, bytes) == text;
  } else {
    return decodeUtf16With(converterName, bytes) == text;
  }
}

template <typename Text>
std::optional<size_t> encodeChecked(const char* converterName, Text text,
                                    std::vector<std::uint8_t>& bytes) {
  if (text.empty()) {
    return 0;
  }
  const std::optional<size_t> written = encodeWith(converterName, text, bytes);
  if (written &&
      !comesBack(converterName, text,
                 std::string_view(reinterpret_cast<const char*>(bytes.data()), *written))) {
    return std::nullopt;
  }
  return written;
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
    return toUnicodeAll(converter, std::string_view(&byte, 1), text) == 1u &&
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

char16_t rotatedBackPcControl(char16_t unit) {
  return rotatedPcControl(unit, false);
}

// Whether a text holds any of the three controls, which most text does not.
bool mayHoldPcControl(std::string_view text) {
  return std::ranges::any_of(
      text, [](char unit) { return unit == 0x1A || unit == 0x1C || unit == 0x7F; });
}

bool mayHoldPcControl(std::u16string_view text) {
  return anyUnit(text, [](char16_t unit) { return unit == 0x1A || unit == 0x1C || unit == 0x7F; });
}

template <typename Text>
std::optional<size_t> encodeRotating(const char* converterName, bool pcControls, Text text,
                                     std::vector<std::uint8_t>& bytes) {
  using Unit = typename Text::value_type;
  if (!pcControls || !mayHoldPcControl(text)) {
    return encodeChecked(converterName, text, bytes);
  }
  std::basic_string<Unit> rotated(text);
  std::ranges::transform(rotated, rotated.begin(),
                         [](Unit unit) { return rotatedPcControl(unit, true); });
  return encodeChecked(converterName, Text(rotated), bytes);
}

template <typename Unit>
void rotateBack(std::span<Unit> text) {
  if (mayHoldPcControl(std::basic_string_view<Unit>(text.data(), text.size()))) {
    std::ranges::transform(text, text.begin(),
                           [](Unit unit) { return rotatedPcControl(unit, false); });
  }
}

template <typename Text>
std::optional<Text> rotatedBack(bool pcControls, std::optional<Text> text) {
  if (pcControls && text) {
    rotateBack(std::span(text->data(), text->size()));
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
// alias, whatever names it is asked for. In front of them, the last few names found, as they
// were spelled, spare a caller that names its charset the same way each time the folding and
// the hashing.
std::optional<Charset> Charset::find(std::string_view name) {
  struct Spelling {
    std::string name;
    std::optional<Charset> charset;
  };
  constexpr size_t kSpellings = 4;
  thread_local Spelling spellings[kSpellings];
  thread_local size_t nextSpelling = 0;
  for (const Spelling& spelling : spellings) {
    if (spelling.charset && spelling.name == name) {
      return spelling.charset;
    }
  }
  if (!mayBeName(name)) {
    return std::nullopt;
  }
  thread_local std::unordered_map<std::string, Charset> found;
  std::string key(name);
  std::ranges::transform(key, key.begin(), asciiLower);
  std::optional<Charset> charset;
  if (const auto entry = found.find(key); entry != found.end()) {
    charset = entry->second;
  } else {
    charset = lookUp(name);
    if (!charset) {
      return std::nullopt;
    }
    found.emplace(std::move(key), *charset);
  }
  spellings[nextSpelling] = {std::string(name), charset};
  nextSpelling = (nextSpelling + 1) % kSpellings;
  return charset;
}

std::optional<std::vector<std::uint8_t>> Charset::encode(std::string_view text) const {
  if (!utf8_) {
    std::vector<std::uint8_t> bytes;
    const std::optional<size_t> written = encodeRotating(converterName_, pcControls_, text, bytes);
    return shrunk(std::move(bytes), written);
  }
  if (!isWellFormedUtf8(text)) {
    return std::nullopt;
  }
  const auto* begin = reinterpret_cast<const std::uint8_t*>(text.data());
  return std::vector<std::uint8_t>(begin, begin + text.size());
}

std::optional<std::vector<std::uint8_t>> Charset::encode(std::u16string_view text) const {
  std::vector<std::uint8_t> bytes;
  const std::optional<size_t> written = encodeInto(text, bytes);
  return shrunk(std::move(bytes), written);
}

std::optional<size_t> Charset::encodeInto(std::u16string_view text,
                                          std::vector<std::uint8_t>& room) const {
  // A table holds no surrogate and only characters that come back from their bytes, so text it
  // takes whole needs neither check below.
  if (const SingleByteTable* table = pcControls_ ? nullptr : singleByteTable(converterName_);
      table != nullptr && table->encode(text, room)) {
    return text.size();
  }
  if (const MultiByteTable* table = utf8_ ? nullptr : multiByteTable(converterName_, pcControls_)) {
    if (const std::optional<size_t> written = table->encode(text, room)) {
      return written;
    }
  }
  // Ill-formed UTF-8 never reaches a converter, but these units do, and the Unicode charsets
  // that can spell a surrogate (UTF-7, SCSU, BOCU-1, CESU-8) take a lone one.
  if (hasUnpairedSurrogate(text)) {
    return std::nullopt;
  }
  return encodeRotating(converterName_, pcControls_, text, room);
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
  std::u16string text;
  const std::optional<size_t> units = decodeUtf16Into(bytes, text);
  return shrunk(std::move(text), units);
}

std::optional<size_t> Charset::decodeUtf16Into(std::span<const std::uint8_t> bytes,
                                               std::u16string& room) const {
  const std::string_view input = asChars(bytes);
  if (input.empty()) {
    return 0;
  }
  if (const MultiByteTable* table = utf8_ ? nullptr : multiByteTable(converterName_, pcControls_)) {
    if (const std::optional<size_t> units = table->decode(bytes, room)) {
      return units;
    }
  }
  const std::optional<size_t> units = decodeUtf16With(converterName_, input, room);
  if (units && pcControls_) {
    rotateBack(std::span(room.data(), *units));
  }
  return units;
}

bool Charset::operator==(const Charset& other) const {
  return std::strcmp(converterName_, other.converterName_) == 0;
}

}  // namespace ostra::platform
