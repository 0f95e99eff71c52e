#pragma once

#include <cstddef>
#include <string_view>

namespace ostra::platform {

// Why the sequence at the start of a text is not well-formed UTF-8.
enum class Utf8Fault : unsigned char {
  kNone,
  // The form is broken: it stops at the byte `length` bytes in.
  kTruncated,            // the text ends inside the form
  kMissingContinuation,  // a byte inside the form is not 10xxxxxx
  kStrayContinuation,    // the form begins with a 10xxxxxx byte
  kInvalidLead,          // the form begins with 0xF8 to 0xFF
  // The form is whole, but its value is refused.
  kOverlong,   // more bytes than the code point needs
  kSurrogate,  // U+D800 to U+DFFF
  kAboveMax,   // beyond U+10FFFF
};

struct Utf8Sequence {
  // The value the form carries; 0 when the form is broken.
  char32_t codePoint;
  // A whole form's byte count (1 to 4); for a broken one, the offset of the byte where it
  // breaks (the text's size when the text ends first).
  size_t length;
  Utf8Fault fault;

  bool wellFormed() const { return fault == Utf8Fault::kNone; }
  // The lead byte and all its continuation bytes are there, whatever their value.
  bool whole() const {
    return fault == Utf8Fault::kNone || fault == Utf8Fault::kOverlong ||
           fault == Utf8Fault::kSurrogate || fault == Utf8Fault::kAboveMax;
  }
};

// Reads the one UTF-8 sequence at the start of `text`. Strict: only kNone is well-formed. An
// empty text is kTruncated at length 0.
Utf8Sequence scanUtf8(std::string_view text);

// Bytes before the first byte of 0x80 or above: the text's length when it is all ASCII.
size_t asciiPrefixLength(std::string_view text);

// Whether every sequence of the text is well-formed: the verdict of scanning it sequence by
// sequence, reached faster. An empty text is well-formed.
bool isWellFormedUtf8(std::string_view text);

}  // namespace ostra::platform
