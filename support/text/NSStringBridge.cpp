/*
 * Converts between std::string and the platform string through zero-terminated UTF-8, which is why
 * text ends at an embedded zero byte.
 */
#include "support/text/NSStringBridge.h"

namespace vesk::utils {

NSString* VeskStringToNSString(const std::string& text) {
  return NSString::stringWithUTF8String(text.c_str());
}

std::string NSStringToVeskString(NSString* string) {
  if (string == nullptr) {
    return std::string();
  }
  const char* utf8 = string->UTF8String();
  return utf8 == nullptr ? std::string() : std::string(utf8);
}

}  // namespace vesk::utils
