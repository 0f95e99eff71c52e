#pragma once

#include <string>

#include "platform/PlatformString.h"

namespace vesk::utils {

using NSString = ostra::platform::NSString;

// The platform string of the text up to its first zero byte, autoreleased;
// nil when those bytes are not valid UTF-8.
NSString* VeskStringToNSString(const std::string& text);

// The string's UTF-8 form up to its first zero byte; empty for nil or for a
// string that has no UTF-8 form.
std::string NSStringToVeskString(NSString* string);

}  // namespace vesk::utils
