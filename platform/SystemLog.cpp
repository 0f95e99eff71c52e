#include "platform/SystemLog.h"

#include "platform/Exception.h"
#include "platform/PlatformString.h"

#include <errno.h>
#include <sys/syscall.h>
#include <sys/time.h>
#include <unistd.h>

#include <cctype>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <ctime>

namespace ostra::platform {
namespace {

const char* processName() {
  // glibc keeps the basename of argv[0] for the life of the process.
  const char* name = program_invocation_short_name;
  return (name != nullptr && name[0] != '\0') ? name : "unknown";
}

long threadId() {
  thread_local const long tid = static_cast<long>(::syscall(SYS_gettid));
  return tid;
}

void writeAll(int fd, const char* data, size_t size) {
  while (size > 0) {
    ssize_t written = ::write(fd, data, size);
    if (written < 0) {
      if (errno == EINTR) {
        continue;
      }
      return;  // nowhere to report a failing log
    }
    data += written;
    size -= static_cast<size_t>(written);
  }
}

void appendObject(std::string& out, objc_object* object) {
  if (object == nullptr) {
    out += "(null)";
    return;
  }
  if (auto* string = dynamic_cast<PlatformString*>(object)) {
    const char* text = string->UTF8String();
    out += text != nullptr ? text : "(null)";
    return;
  }
  if (auto* exception = dynamic_cast<NSException*>(object)) {
    appendObject(out, exception->description());
    return;
  }
  char address[32];
  std::snprintf(address, sizeof address, "<%p>", static_cast<void*>(object));
  out += address;
}

template <typename T>
void appendFormatted(std::string& out, const std::string& directive, T value) {
  char small[128];
  const int needed = std::snprintf(small, sizeof small, directive.c_str(), value);
  if (needed < 0) {
    return;
  }
  if (static_cast<size_t>(needed) < sizeof small) {
    out.append(small, static_cast<size_t>(needed));
    return;
  }
  std::string large(static_cast<size_t>(needed) + 1, '\0');
  std::snprintf(large.data(), large.size(), directive.c_str(), value);
  out.append(large.data(), static_cast<size_t>(needed));
}

// What a directive reads from the arguments once its width and precision are taken.
enum class Argument {
  kNone,  // written as it stands: unknown conversions and lengths, %n, a '%' the format ends in
  kPercent,
  kObject,
  kText,
  kInt,
  kLong,
  kLongLong,
  kPointer,
  kDouble,
  kLongDouble,
};

// One "%[flags][width][.precision][length]conversion" of a format, as written. Parsing reads no
// argument; a '*' width or precision is taken from the arguments only when it is expanded.
struct Directive {
  const char* start = nullptr;  // the '%'
  const char* end = nullptr;    // just past the conversion, or the format's end
  std::string flags;
  std::string width;  // digits, or "*"
  bool hasPrecision = false;
  std::string precision;  // digits, or "*"
  // What snprintf gets after the precision: the length, if it is kept, and the conversion.
  std::string conversion;
  Argument argument = Argument::kNone;
};

// A width or precision at p: "*" alone, or a run of digits.
std::string parseNumber(const char*& p) {
  if (*p == '*') {
    ++p;
    return "*";
  }
  const char* digits = p;
  while (std::isdigit(static_cast<unsigned char>(*p)) != 0) {
    ++p;
  }
  return std::string(digits, p);
}

Argument argumentOf(const std::string& length, char conversion) {
  if (conversion == '\0') {
    return Argument::kNone;
  }
  if (std::strchr("diuxXo", conversion) != nullptr) {
    if (length == "ll" || length == "j") {
      return Argument::kLongLong;
    }
    if (length == "l" || length == "z" || length == "t") {
      return Argument::kLong;
    }
    return length.empty() || length == "h" || length == "hh" ? Argument::kInt : Argument::kNone;
  }
  if (std::strchr("fFeEgG", conversion) != nullptr) {
    if (length == "L") {
      return Argument::kLongDouble;
    }
    return length.empty() || length == "l" ? Argument::kDouble : Argument::kNone;
  }
  if (conversion == 's') {
    return Argument::kText;
  }
  if (conversion == 'c') {
    return Argument::kInt;
  }
  if (conversion == 'p') {
    return Argument::kPointer;
  }
  if (conversion == '@') {
    return Argument::kObject;
  }
  return conversion == '%' ? Argument::kPercent : Argument::kNone;
}

Directive parseDirective(const char* start) {
  Directive d;
  d.start = start;
  const char* p = start + 1;
  while (*p != '\0' && std::strchr("-+ #0", *p) != nullptr) {
    d.flags += *p++;
  }
  d.width = parseNumber(p);
  if (*p == '.') {
    ++p;
    d.hasPrecision = true;
    d.precision = parseNumber(p);
  }
  const char* length = p;
  while (*p != '\0' && std::strchr("hlLzjt", *p) != nullptr) {
    ++p;
  }
  d.argument = argumentOf(std::string(length, p), *p);
  d.end = *p == '\0' ? p : p + 1;
  // Text, characters and pointers are narrow here whatever length was asked for.
  const bool narrow = *p != '\0' && std::strchr("scp", *p) != nullptr;
  d.conversion = std::string(narrow ? p : length, d.end);
  return d;
}

std::string takeNumber(const std::string& written, va_list* args) {
  return written == "*" ? std::to_string(va_arg(*args, int)) : written;
}

// "%", the flags, the width and the precision, each '*' filled in from the arguments.
std::string takeDirectivePrefix(const Directive& d, va_list* args) {
  // Appended piece by piece: GCC 12 at -O2 sees a false -Wrestrict in "%" + std::string.
  std::string prefix(1, '%');
  prefix.append(d.flags).append(takeNumber(d.width, args));
  if (d.hasPrecision) {
    prefix.append(1, '.').append(takeNumber(d.precision, args));
  }
  return prefix;
}

// Each conversion is handed to snprintf with its own argument, so the caller's format is never
// passed on as a whole.
void appendDirective(std::string& out, const Directive& d, va_list* args) {
  const std::string directive = takeDirectivePrefix(d, args) + d.conversion;
  switch (d.argument) {
    case Argument::kNone:
      out.append(d.start, d.end);
      break;
    case Argument::kPercent:
      out += '%';
      break;
    case Argument::kObject:
      appendObject(out, va_arg(*args, objc_object*));
      break;
    case Argument::kText: {
      const char* text = va_arg(*args, const char*);
      appendFormatted(out, directive, text != nullptr ? text : "(null)");
      break;
    }
    case Argument::kInt:
      appendFormatted(out, directive, va_arg(*args, int));
      break;
    case Argument::kLong:
      appendFormatted(out, directive, va_arg(*args, long));
      break;
    case Argument::kLongLong:
      appendFormatted(out, directive, va_arg(*args, long long));
      break;
    case Argument::kPointer:
      appendFormatted(out, directive, va_arg(*args, void*));
      break;
    case Argument::kDouble:
      appendFormatted(out, directive, va_arg(*args, double));
      break;
    case Argument::kLongDouble:
      appendFormatted(out, directive, va_arg(*args, long double));
      break;
  }
}

// Expands a format directive by directive: each is parsed, then its expansion appended. The
// arguments go by pointer, so every step reads on where the one before stopped.
std::string formatMessage(const char* format, va_list* args) {
  std::string out;
  const char* p = format;
  while (*p != '\0') {
    if (*p != '%') {
      out += *p++;
      continue;
    }
    const Directive directive = parseDirective(p);
    appendDirective(out, directive, args);
    p = directive.end;
  }
  return out;
}

}  // namespace

void detail::systemLogFormat(const char* format, ...) {
  if (format == nullptr) {
    return;
  }
  va_list args;
  va_start(args, format);
  const std::string message = formatMessage(format, &args);
  va_end(args);
  systemLogWrite(message);
}

std::string systemLogPrefix() {
  struct timeval now {};
  ::gettimeofday(&now, nullptr);
  struct tm local {};
  time_t seconds = now.tv_sec;
  ::localtime_r(&seconds, &local);

  char stamp[64];
  std::snprintf(stamp, sizeof stamp, "%04d-%02d-%02d %02d:%02d:%02d.%03d ", local.tm_year + 1900,
                local.tm_mon + 1, local.tm_mday, local.tm_hour, local.tm_min, local.tm_sec,
                static_cast<int>(now.tv_usec / 1000));
  std::string prefix(stamp);
  prefix += processName();
  prefix += '[';
  prefix += std::to_string(static_cast<long>(::getpid()));
  prefix += ':';
  prefix += std::to_string(threadId());
  prefix += "] ";
  return prefix;
}

void systemLogWrite(std::string_view message) {
  std::string line = systemLogPrefix();
  line.append(message);
  if (line.empty() || line.back() != '\n') {
    line += '\n';
  }
  writeAll(STDERR_FILENO, line.data(), line.size());
}

}  // namespace ostra::platform
