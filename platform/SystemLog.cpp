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

// Expands one format; each conversion is handed to snprintf with its own argument, so the
// caller's format is never passed on as a whole.
std::string formatMessage(const char* format, va_list args) {
  std::string out;
  const char* p = format;
  while (*p != '\0') {
    if (*p != '%') {
      out += *p++;
      continue;
    }
    const char* start = p++;
    std::string directive = "%";
    while (*p != '\0' && std::strchr("-+ #0", *p) != nullptr) {
      directive += *p++;
    }
    auto takeNumber = [&] {
      if (*p == '*') {
        ++p;
        directive += std::to_string(va_arg(args, int));
        return;
      }
      while (std::isdigit(static_cast<unsigned char>(*p)) != 0) {
        directive += *p++;
      }
    };
    takeNumber();
    if (*p == '.') {
      directive += *p++;
      takeNumber();
    }
    std::string length;
    while (*p != '\0' && std::strchr("hlLzjt", *p) != nullptr) {
      length += *p++;
    }
    const char conversion = *p;
    if (conversion == '\0') {
      out.append(start);  // a lone '%' at the end is written as it stands
      break;
    }
    ++p;
    // Text, characters and pointers are narrow here whatever length was asked for.
    const std::string plainDirective = directive + conversion;
    directive += length;
    directive += conversion;
    switch (conversion) {
      case '%':
        out += '%';
        break;
      case '@':
        appendObject(out, va_arg(args, objc_object*));
        break;
      case 's': {
        const char* text = va_arg(args, const char*);
        appendFormatted(out, plainDirective, text != nullptr ? text : "(null)");
        break;
      }
      case 'c':
        appendFormatted(out, plainDirective, va_arg(args, int));
        break;
      case 'p':
        appendFormatted(out, plainDirective, va_arg(args, void*));
        break;
      case 'd':
      case 'i':
      case 'u':
      case 'x':
      case 'X':
      case 'o':
        if (length == "ll" || length == "j") {
          appendFormatted(out, directive, va_arg(args, long long));
        } else if (length == "l" || length == "z" || length == "t") {
          appendFormatted(out, directive, va_arg(args, long));
        } else if (length.empty() || length == "h" || length == "hh") {
          appendFormatted(out, directive, va_arg(args, int));
        } else {
          out.append(start, p);  // a length this writer does not know takes no argument
        }
        break;
      case 'f':
      case 'F':
      case 'e':
      case 'E':
      case 'g':
      case 'G':
        if (length == "L") {
          appendFormatted(out, directive, va_arg(args, long double));
        } else if (length.empty() || length == "l") {
          appendFormatted(out, directive, va_arg(args, double));
        } else {
          out.append(start, p);
        }
        break;
      default:
        // Unknown conversions (and %n) consume nothing and are written as they stand.
        out.append(start, p);
        break;
    }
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
  const std::string message = formatMessage(format, args);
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
