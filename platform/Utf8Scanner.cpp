#include "platform/Utf8Scanner.h"

#include <array>
#include <cstdint>
#include <cstring>

namespace ostra::platform {
namespace {

bool isContinuation(unsigned char byte) {
  return (byte & 0xC0) == 0x80;
}

// Bytes of the form a lead byte of 0xC0 and above begins; 0 when it begins none.
size_t formLength(unsigned char lead) {
  if ((lead & 0xE0) == 0xC0) {
    return 2;
  }
  if ((lead & 0xF0) == 0xE0) {
    return 3;
  }
  if ((lead & 0xF8) == 0xF0) {
    return 4;
  }
  return 0;
}

Utf8Fault valueFault(char32_t cp, size_t length) {
  constexpr char32_t kShortestFrom[] = {0, 0, 0x80, 0x800, 0x10000};
  if (cp < kShortestFrom[length]) {
    return Utf8Fault::kOverlong;
  }
  if (cp >= 0xD800 && cp <= 0xDFFF) {
    return Utf8Fault::kSurrogate;
  }
  if (cp > 0x10FFFF) {
    return Utf8Fault::kAboveMax;
  }
  return Utf8Fault::kNone;
}

// What a lead byte of a well-formed form needs: how many continuation bytes, and the range of
// the first, which keeps out overlong forms, surrogates and values above U+10FFFF.
struct LeadForm {
  unsigned char trail;
  unsigned char low;
  unsigned char high;
};

// One row of the standard's table of well-formed byte sequences per range of lead bytes.
constexpr LeadForm leadForm(unsigned lead) {
  if (lead >= 0xC2 && lead <= 0xDF) {
    return {1, 0x80, 0xBF};
  }
  if (lead == 0xE0) {
    return {2, 0xA0, 0xBF};
  }
  if (lead == 0xED) {
    return {2, 0x80, 0x9F};
  }
  if (lead >= 0xE1 && lead <= 0xEF) {
    return {2, 0x80, 0xBF};
  }
  if (lead == 0xF0) {
    return {3, 0x90, 0xBF};
  }
  if (lead == 0xF4) {
    return {3, 0x80, 0x8F};
  }
  if (lead >= 0xF1 && lead <= 0xF3) {
    return {3, 0x80, 0xBF};
  }
  return {0, 0, 0};
}

constexpr std::array<LeadForm, 256> kLeadForms = [] {
  std::array<LeadForm, 256> forms{};
  for (unsigned lead = 0; lead < forms.size(); ++lead) {
    forms[lead] = leadForm(lead);
  }
  return forms;
}();

// Bytes in the well-formed form of two to four bytes that begins the text; 0 for none.
size_t wellFormedFormLength(std::string_view text) {
  const LeadForm form = kLeadForms[static_cast<unsigned char>(text[0])];
  if (form.trail == 0 || text.size() <= form.trail) {
    return 0;
  }
  const auto first = static_cast<unsigned char>(text[1]);
  if (first < form.low || first > form.high) {
    return 0;
  }
  for (size_t k = 2; k <= form.trail; ++k) {
    if (!isContinuation(static_cast<unsigned char>(text[k]))) {
      return 0;
    }
  }
  return form.trail + 1u;
}

}  // namespace

size_t asciiPrefixLength(std::string_view text) {
  constexpr std::uint64_t kHighBits = 0x8080808080808080;
  constexpr size_t kWord = sizeof(std::uint64_t);
  size_t i = 0;
  // Four words at a time, or-ed together: text is mostly ASCII, and one test per 32 bytes
  // keeps the loop short enough for the compiler to widen.
  for (; i + 4 * kWord <= text.size(); i += 4 * kWord) {
    std::uint64_t words[4];
    std::memcpy(words, text.data() + i, sizeof words);
    if (((words[0] | words[1] | words[2] | words[3]) & kHighBits) != 0) {
      break;
    }
  }
  for (; i + kWord <= text.size(); i += kWord) {
    std::uint64_t word;
    std::memcpy(&word, text.data() + i, sizeof word);
    if ((word & kHighBits) != 0) {
      break;
    }
  }
  while (i < text.size() && static_cast<unsigned char>(text[i]) < 0x80) {
    ++i;
  }
  return i;
}

Utf8Sequence scanUtf8(std::string_view text) {
  if (text.empty()) {
    return {0, 0, Utf8Fault::kTruncated};
  }
  const auto lead = static_cast<unsigned char>(text[0]);
  if (lead < 0x80) {
    return {lead, 1, Utf8Fault::kNone};
  }
  if (isContinuation(lead)) {
    return {0, 0, Utf8Fault::kStrayContinuation};
  }
  const size_t length = formLength(lead);
  if (length == 0) {
    return {0, 0, Utf8Fault::kInvalidLead};
  }
  // The lead keeps 7 - length bits of the value: 5, 4 or 3.
  char32_t cp = lead & (0x7F >> length);
  // Byte by byte, so a broken form reports the first byte that breaks it.
  for (size_t k = 1; k < length; ++k) {
    if (k == text.size()) {
      return {0, k, Utf8Fault::kTruncated};
    }
    const auto next = static_cast<unsigned char>(text[k]);
    if (!isContinuation(next)) {
      return {0, k, Utf8Fault::kMissingContinuation};
    }
    cp = (cp << 6) | (next & 0x3F);
  }
  return {cp, length, valueFault(cp, length)};
}

bool isWellFormedUtf8(std::string_view text) {
  for (text.remove_prefix(asciiPrefixLength(text)); !text.empty();
       text.remove_prefix(asciiPrefixLength(text))) {
    const size_t length = wellFormedFormLength(text);
    if (length == 0) {
      return false;
    }
    text.remove_prefix(length);
  }
  return true;
}

}  // namespace ostra::platform
