#include "platform/Utf8Scanner.h"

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

}  // namespace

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

}  // namespace ostra::platform
