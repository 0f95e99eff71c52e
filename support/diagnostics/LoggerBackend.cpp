/*
 * Sends log lines either to the platform log or on to two other backends. Both halves of a sink
 * get the same level and text, and a half may itself be a sink, so longer chains can be nested.
 */
#include "support/diagnostics/LoggerBackend.h"

#include <utility>

namespace vesk::utils {

void ConsoleLoggerBackend::logMessage(LogLevel level, const std::string& line) {
  logPlatformMessage(level, line);
}

SinkLoggerBackend::SinkLoggerBackend(std::shared_ptr<LoggerBackend> first,
                                     std::shared_ptr<LoggerBackend> second)
    : first_(std::move(first)), second_(std::move(second)) {}

void SinkLoggerBackend::logMessage(LogLevel level, const std::string& line) {
  // A missing half is skipped rather than dereferenced.
  if (first_) {
    first_->logMessage(level, line);
  }
  if (second_) {
    second_->logMessage(level, line);
  }
}

}  // namespace vesk::utils
