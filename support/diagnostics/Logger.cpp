#include "support/diagnostics/Logger.h"

#include <atomic>
#include <charconv>
#include <cstdint>
#include <iterator>
#include <optional>
#include <string_view>
#include <utility>

#include "platform/ObjectRuntime.h"
#include "platform/SystemLog.h"
#include "platform/Utf8Scanner.h"
#include "support/diagnostics/LoggerBackend.h"
#include "support/diagnostics/TraceSite.h"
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

constexpr std::string_view kReplacementCharacter = "\xEF\xBF\xBD";

// The line with each byte that begins no well-formed UTF-8 sequence replaced by U+FFFD; nothing
// when the whole line is well-formed, so a good line is not copied.
std::optional<std::string> withReplacementCharacters(std::string_view line) {
  std::optional<std::string> repaired;
  size_t copied = 0;  // bytes of the line already in `repaired`
  size_t i = 0;
  while (i < line.size()) {
    const ostra::platform::Utf8Sequence sequence = ostra::platform::scanUtf8(line.substr(i));
    if (sequence.wellFormed()) {
      i += sequence.length;
      continue;
    }
    if (!repaired) {
      repaired.emplace();
      repaired->reserve(line.size() + 2);
    }
    repaired->append(line.substr(copied, i - copied)).append(kReplacementCharacter);
    copied = ++i;
  }
  if (repaired) {
    repaired->append(line.substr(copied));
  }
  return repaired;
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
  // Ill-formed UTF-8 has no platform string and would reach the log as "(null)", losing the
  // whole line; the bad bytes are replaced first, so the line is made into one just once.
  const std::optional<std::string> repaired = withReplacementCharacters(line);
  NSString* text = VeskStringToNSString(repaired ? *repaired : line);
  ostra::platform::NSLog("[%s] %@", levelToChar(level), text);
}

void Logger::logMessage(LogLevel level, const std::string& line) {
  traceInstant("Logger", levelToChar(level), "message", line);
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
