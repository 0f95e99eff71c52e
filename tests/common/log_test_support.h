#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <mutex>
#include <ostream>
#include <string>
#include <utility>
#include <vector>

#include "support/diagnostics/Logger.h"
#include "support/diagnostics/LoggerBackend.h"

namespace vesk::utils::testing {

struct LogEntry {
  LogLevel level;
  std::string line;
  bool operator==(const LogEntry&) const = default;
};

inline std::ostream& operator<<(std::ostream& os, const LogEntry& e) {
  return os << "{" << static_cast<int>(e.level) << ", \"" << e.line << "\"}";
}

// Records every line it receives. With a journal, also appends "<label>:<line>" to it, so the
// order of calls across several backends can be checked (the journal itself is not locked).
class RecordingBackend : public LoggerBackend {
 public:
  explicit RecordingBackend(std::string label = {},
                            std::shared_ptr<std::vector<std::string>> journal = nullptr)
      : label_(std::move(label)), journal_(std::move(journal)) {}

  void logMessage(LogLevel level, const std::string& line) override {
    std::lock_guard<std::mutex> lock(mutex_);
    entries_.push_back({level, line});
    if (journal_) {
      journal_->push_back(label_ + ":" + line);
    }
  }

  std::vector<LogEntry> entries() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return entries_;
  }

  std::vector<std::string> lines() const {
    std::vector<std::string> lines;
    for (const LogEntry& entry : entries()) {
      lines.push_back(entry.line);
    }
    return lines;
  }

 private:
  mutable std::mutex mutex_;
  std::vector<LogEntry> entries_;
  std::string label_;
  std::shared_ptr<std::vector<std::string>> journal_;
};

// Sends the lines of each test to a fresh recorder and restores the console afterwards.
class RecordingLogTest : public ::testing::Test {
 protected:
  void SetUp() override { Logger::setLoggerBackend(recorder_); }
  void TearDown() override { Logger::setLoggerBackend(nullptr); }

  std::shared_ptr<RecordingBackend> recorder_ = std::make_shared<RecordingBackend>();
};

}  // namespace vesk::utils::testing
