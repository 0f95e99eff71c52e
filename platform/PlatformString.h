#pragma once

#include <cstddef>
#include <string>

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

}  // namespace ostra::platform
