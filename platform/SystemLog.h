#pragma once

#include <string>
#include <string_view>
#include <type_traits>

#include "platform/ObjectRuntime.h"

namespace ostra::platform {

// The prefix a system log line starts with:
// "YYYY-MM-DD HH:MM:SS.mmm <process name>[<pid>:<thread id>] ".
std::string systemLogPrefix();

// Writes the prefix, the message and a line end to standard error in a single write, so
// lines from concurrent threads never interleave. A message that already ends with a line
// end gets no second one.
void systemLogWrite(std::string_view message);

namespace detail {

void systemLogFormat(const char* format, ...);

// Platform objects travel through the C argument list as objc_object*, whatever their class.
template <typename T>
auto systemLogArgument(T value) {
  if constexpr (std::is_convertible_v<T, objc_object*>) {
    return static_cast<objc_object*>(value);
  } else {
    return value;
  }
}

}  // namespace detail

// The system log's printf-style writer. Besides the usual conversions, "%@" takes a
// platform object: a PlatformString is written as its text, nil as "(null)".
template <typename... Args>
void NSLog(const char* format, Args... args) {
  detail::systemLogFormat(format, detail::systemLogArgument(args)...);
}

}  // namespace ostra::platform
