#pragma once

#include <memory>
#include <mutex>
#include <sstream>
#include <string>
#include <type_traits>
#include <utility>

namespace vesk::utils {

enum class LogLevel : int {
  Unknown = 0,
  Default = 1,
  Verbose = 2,
  Debug = 3,
  Info = 4,
  Warn = 5,
  Error = 6,
  Fatal = 7,
  Silent = 8,
};

// The level's name; "" for a value outside the table.
const char* levelToChar(LogLevel level);

// Writes the line to the system log as "[<level>] <line>".
void logPlatformMessage(LogLevel level, const std::string& line);

class LoggerBackend;

// The current backend. Its lock is held only while the pointer is copied or replaced, so a
// replacement on one thread never tears another thread's copy and no line waits on a backend.
class LoggerBackendHolder {
 public:
  explicit LoggerBackendHolder(std::shared_ptr<LoggerBackend> backend);
  LoggerBackendHolder(const LoggerBackendHolder&) = delete;
  LoggerBackendHolder& operator=(const LoggerBackendHolder&) = delete;

  std::shared_ptr<LoggerBackend> load() const;
  void store(std::shared_ptr<LoggerBackend> backend);

 private:
  mutable std::mutex mutex_;
  std::shared_ptr<LoggerBackend> backend_;
};

// A tag type names its category through two static members:
//   static constexpr const char* kLogCategoryName;
//   static constexpr bool kLogCategoryEnabled;
struct LogCategory {
  constexpr LogCategory(const char* categoryName, bool categoryEnabled)
      : name(categoryName), enabled(categoryEnabled) {}

  template <typename Tag>
  static LogCategory& withName() {
    // Constant-initialised, so the check of a disabled category is one load of its flag.
    static constinit LogCategory category(Tag::kLogCategoryName, Tag::kLogCategoryEnabled);
    return category;
  }

  const char* name;
  bool enabled;
};

namespace detail {

template <typename T>
constexpr bool kIsNarrowCharacter =
    std::is_same_v<T, char> || std::is_same_v<T, signed char> || std::is_same_v<T, unsigned char>;

// Lower-case hexadecimal after 0x, a null pointer as 0x0, on every standard library.
void writeLogPointer(std::ostringstream& stream, const void* pointer);

template <typename T>
void writeLogValue(std::ostringstream& stream, const T& value) {
  if constexpr (std::is_pointer_v<T> && std::is_object_v<std::remove_pointer_t<T>> &&
                !kIsNarrowCharacter<std::remove_cv_t<std::remove_pointer_t<T>>>) {
    // Every object pointer prints as an address, whatever operator<< its type may have.
    writeLogPointer(stream, static_cast<const void*>(value));
  } else {
    stream << value;
  }
}

}  // namespace detail

class Logger {
 public:
  static constexpr const char* kLogCategoryName = "general";
  static constexpr bool kLogCategoryEnabled = true;

  Logger() = delete;

  template <typename First, typename... Rest>
  static void logWithLevel(LogLevel level, First first, Rest... rest) {
    logInCategory<Logger>(level, std::move(first), std::move(rest)...);
  }

  // Formats "[<category>] " and the values joined by single spaces, unless the category is off.
  template <typename Tag, typename First, typename... Rest>
  static void logInCategory(LogLevel level, First first, Rest... rest) {
    const LogCategory& category = LogCategory::withName<Tag>();
    if (!category.enabled) {
      return;
    }
    formatAndLog(category, level, std::move(first), std::move(rest)...);
  }

  static void logMessage(LogLevel level, const std::string& line);

  static LoggerBackendHolder& getLoggerBackend();
  static void setLoggerBackend(const std::shared_ptr<LoggerBackend>& backend);
  static const std::shared_ptr<LoggerBackend>& getDefaultLoggerBackend();

 private:
  // Kept out of line of the flag test, so a disabled line inlines to that test alone.
  template <typename First, typename... Rest>
  static void formatAndLog(const LogCategory& category, LogLevel level, const First& first,
                           const Rest&... rest) {
    std::ostringstream stream;
    stream << '[' << category.name << "] ";
    detail::writeLogValue(stream, first);
    ((stream << ' ', detail::writeLogValue(stream, rest)), ...);
    logMessage(level, stream.str());
  }
};

}  // namespace vesk::utils

namespace vesk::threading::log {

struct task_queue {
  static constexpr const char* kLogCategoryName = "task_queue";
  static constexpr bool kLogCategoryEnabled = false;

  template <typename First, typename... Rest>
  static void logWithLevel(utils::LogLevel level, First first, Rest... rest) {
    utils::Logger::logInCategory<task_queue>(level, std::move(first), std::move(rest)...);
  }
};

}  // namespace vesk::threading::log
