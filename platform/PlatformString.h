#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

#include "platform/ObjectRuntime.h"

namespace ostra::platform {

// An immutable Unicode string held as UTF-16 code units, the platform's own
// string type. Made autoreleased, like the platform's convenience makers.
class PlatformString : public objc_object {
 public:
  // nil for a null pointer or text (up to its first zero byte) that is not
  // well-formed UTF-8: overlong forms, surrogates and values above U+10FFFF
  // are refused.
  static PlatformString* stringWithUTF8String(const char* text);
  // Takes the units as they are; unpaired surrogates are kept.
  static PlatformString* stringWithCharacters(const char16_t* units, size_t length);

  // Zero-terminated UTF-8 form, valid while the string lives; null when the
  // text holds an unpaired surrogate and so has no UTF-8 form.
  const char* UTF8String() const;

  const std::u16string& characters() const { return units_; }
  size_t length() const { return units_.size(); }

 private:
  PlatformString(std::u16string units, std::string utf8, bool hasUtf8);
  ~PlatformString() override = default;

  const std::u16string units_;
  // Made once at construction, so concurrent readers need no lock.
  const std::string utf8_;
  const bool hasUtf8_;
};

using NSString = PlatformString;

// The platform's strict UTF-8 codec, shared with the framework's text
// conversion. Decoding gives nothing on an ill-formed sequence: overlong
// forms, surrogate code points, values above U+10FFFF and a sequence cut off
// by the end.
std::optional<std::u16string> decodeUtf8(std::string_view text);
// Gives nothing when a surrogate is unpaired.
std::optional<std::string> encodeUtf8(std::u16string_view units);
// Appends the UTF-8 form of a code point up to U+10FFFF.
void appendUtf8(std::string& text, char32_t cp);

}  // namespace ostra::platform
