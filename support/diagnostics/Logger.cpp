#include "support/diagnostics/Logger.h"

#include <atomic>
#include <charconv>
#include <cstdint>
#include <iterator>
#include <string_view>
#include <utility>

#include "platform/ObjectRuntime.h"
#include "platform/PlatformString.h"
#include "platform/SystemLog.h"
#include "support/diagnostics/LoggerBackend.h"
#include "support/diagnostics/TraceEvent.h"
#include "support/diagnostics/Tracing.h"
#include "support/text/NSStringBridge.h"

namespace vesk::utils {
namespace {

constexpr const char* kLevelNames[] = {"Unknown", "Default", "Verbose", "Debug", "Info",
                                       "Warn",    "Error",   "Fatal",   "Silent"};

// Set when the current holder is destroyed at exit. Trivially destructible, so static
// destructors that run later can still read it and drop their lines instead of reaching a
// destroyed holder.
constinit std::atomic<bool> currentHolderGone{false};

struct HolderExitMark {
  ~HolderExitMark() { currentHolderGone.store(true); }
};

LoggerBackendHolder& getLoggerBackendRef() {
  static LoggerBackendHolder current(Logger::getDefaultLoggerBackend());
  // Made after the holder, so destroyed just before it.
  static HolderExitMark mark;
  return current;
}

// Each byte that does not begin a well-formed UTF-8 sequence becomes U+FFFD.
std::string withReplacementCharacters(std::string_view line) {
  std::string out;
  out.reserve(line.size());
  size_t i = 0;
  while (i < line.size()) {
    const auto lead = static_cast<unsigned char>(line[i]);
    const size_t length = lead < 0x80             ? 1
                          : (lead & 0xE0) == 0xC0 ? 2
                          : (lead & 0xF0) == 0xE0 ? 3
                          : (lead & 0xF8) == 0xF0 ? 4
                                                  : 0;
    if (length != 0 && length <= line.size() - i &&
        ostra::platform::decodeUtf8(line.substr(i, length))) {
      out.append(line.substr(i, length));
      i += length;
    } else {
      out += "\xEF\xBF\xBD";
      ++i;
    }
  }
  return out;
}

}  // namespace

namespace detail {

void writeLogPointer(std::ostringstream& stream, const void* pointer) {
  char buffer[2 + 2 * sizeof(std::uintptr_t)] = {'0', 'x'};
  const auto result = std::to_chars(buffer + 2, buffer + sizeof buffer,
                                    reinterpret_cast<std::uintptr_t>(pointer), 16);
  stream.write(buffer, result.ptr - buffer);
}

}  // namespace detail

LoggerBackendHolder::LoggerBackendHolder(std::shared_ptr<LoggerBackend> backend)
    : backend_(std::move(backend)) {}

std::shared_ptr<LoggerBackend> LoggerBackendHolder::load() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return backend_;
}

void LoggerBackendHolder::store(std::shared_ptr<LoggerBackend> backend) {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    backend_.swap(backend);
  }
  // The previous backend is released here, outside the lock: its destructor may log.
}

const char* levelToChar(LogLevel level) {
  const auto index = static_cast<unsigned>(level);
  return index < std::size(kLevelNames) ? kLevelNames[index] : "";
}

void logPlatformMessage(LogLevel level, const std::string& line) {
  // The platform string is autoreleased; drain it here rather than let it pile up on
  // threads that never pop a pool.
  ostra::platform::AutoreleasePool pool;
  NSString* text = VeskStringToNSString(line);
  if (text == nullptr) {
    // Ill-formed UTF-8 has no platform string and would reach the log as "(null)", losing
    // the whole line; keep it with the bad bytes replaced.
    text = VeskStringToNSString(withReplacementCharacters(line));
  }
  ostra::platform::NSLog("[%s] %@", levelToChar(level), text);
}

void Logger::logMessage(LogLevel level, const std::string& line) {
  if (vesk_trace_event* event = Tracing::beginEvent('I', "Logger")) {
    event->name = levelToChar(level);
    TraceEvent::setArgs(event, "message", line);
    Tracing::commitEvent(event);
  }
  if (currentHolderGone.load()) {
    return;
  }
  // A strong copy keeps a backend that another thread replaces alive until this call returns.
  std::shared_ptr<LoggerBackend> backend = getLoggerBackendRef().load();
  if (backend) {
    backend->logMessage(level, line);
  }
}

LoggerBackendHolder& Logger::getLoggerBackend() {
  return getLoggerBackendRef();
}

void Logger::setLoggerBackend(const std::shared_ptr<LoggerBackend>& backend) {
  if (currentHolderGone.load()) {
    return;
  }
  const std::shared_ptr<LoggerBackend>& chosen = backend ? backend : getDefaultLoggerBackend();
  getLoggerBackendRef().store(chosen);
}

const std::shared_ptr<LoggerBackend>& Logger::getDefaultLoggerBackend() {
  static const std::shared_ptr<LoggerBackend> console = std::make_shared<ConsoleLoggerBackend>();
  return console;
}

}  // namespace vesk::utils
