/*
 * A gtest fixture that points the process-wide Logger at a fresh recording backend before each
 * test and undoes its changes to Logger and Tracing afterwards. Delegates created through its
 * helper are registered with the tracer and remembered, so that teardown can remove them again.
 */
#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "support/diagnostics/Logger.h"
#include "support/diagnostics/Tracing.h"
#include "support/diagnostics/TracingDelegate.h"
#include "tests/common/log_test_support.h"

namespace vesk::utils::testing {

// Records the log lines of each test and leaves the tracer idle and without the delegates the
// test added.
class TracerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    logger_ = std::make_shared<RecordingBackend>();
    Logger::setLoggerBackend(logger_);
  }
  void TearDown() override {
    // Tracing stops first, while the added delegates are still registered and the recording
    // backend is still installed to take whatever gets logged.
    Tracing::stop();
    for (const auto& delegate : added_) {
      Tracing::removeDelegate(delegate);
    }
    Logger::setLoggerBackend(nullptr);
  }

  template <typename Delegate>
  std::shared_ptr<Delegate> addDelegate() {
    auto delegate = std::make_shared<Delegate>();
    EXPECT_TRUE(Tracing::addDelegate(delegate));
    added_.push_back(delegate);
    return delegate;
  }

  std::vector<std::string> errorLines() const {
    std::vector<std::string> lines;
    for (const LogEntry& entry : logger_->entries()) {
      if (entry.level == LogLevel::Error) {
        lines.push_back(entry.line);
      }
    }
    return lines;
  }

  std::shared_ptr<RecordingBackend> logger_;
  std::vector<std::shared_ptr<TracingDelegate>> added_;
};

}  // namespace vesk::utils::testing
