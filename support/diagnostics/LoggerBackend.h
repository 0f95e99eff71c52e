#pragma once

#include <memory>
#include <string>

#include "support/diagnostics/Logger.h"

namespace vesk::utils {

class LoggerBackend {
 public:
  virtual ~LoggerBackend() = default;
  virtual void logMessage(LogLevel level, const std::string& line) = 0;
};

// Writes every line to the system log.
class ConsoleLoggerBackend : public LoggerBackend {
 public:
  void logMessage(LogLevel level, const std::string& line) override;
};

// Forwards every line to two backends, first then second.
class SinkLoggerBackend : public LoggerBackend {
 public:
  SinkLoggerBackend(std::shared_ptr<LoggerBackend> first, std::shared_ptr<LoggerBackend> second);

  void logMessage(LogLevel level, const std::string& line) override;

 private:
  const std::shared_ptr<LoggerBackend> first_;
  const std::shared_ptr<LoggerBackend> second_;
};

}  // namespace vesk::utils
