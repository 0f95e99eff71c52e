#include <gtest/gtest.h>

#include <atomic>
#include <cstdio>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "support/diagnostics/Logger.h"
#include "support/diagnostics/LoggerBackend.h"

namespace {

using vesk::utils::Logger;
using vesk::utils::LoggerBackend;
using vesk::utils::LogLevel;

// Collects the lines of every backend generation, so none is lost when a backend is replaced.
struct Collector {
  std::mutex mutex;
  std::vector<std::string> lines;
  std::atomic<int> deadBackendCalls{0};
};

// One generation of backend. Its marker is cleared on destruction: a call through a torn or
// dangling pointer sees a wrong marker (and the address sanitizer reports the access).
class GenerationBackend : public LoggerBackend {
 public:
  static constexpr unsigned kAlive = 0x600dcafe;

  explicit GenerationBackend(std::shared_ptr<Collector> collector)
      : collector_(std::move(collector)) {}
  ~GenerationBackend() override { marker_.store(0); }

  void logMessage(LogLevel, const std::string& line) override {
    if (marker_.load() != kAlive) {
      collector_->deadBackendCalls.fetch_add(1);
    }
    std::lock_guard<std::mutex> lock(collector_->mutex);
    collector_->lines.push_back(line);
  }

 private:
  std::atomic<unsigned> marker_{kAlive};
  std::shared_ptr<Collector> collector_;
};

TEST(LoggerConcurrencyTest, SwappingTheBackendWhileThreadsLogLosesNoLine) {
  constexpr int kLoggers = 6;
  constexpr int kLinesPerLogger = 3000;
  auto collector = std::make_shared<Collector>();
  Logger::setLoggerBackend(std::make_shared<GenerationBackend>(collector));

  std::atomic<int> running{kLoggers};
  std::atomic<int> swaps{0};
  std::thread swapper([&] {
    // Each new generation drops the previous one, which dies once the last logger's copy goes.
    while (running.load() > 0) {
      Logger::setLoggerBackend(std::make_shared<GenerationBackend>(collector));
      swaps.fetch_add(1);
    }
  });

  std::vector<std::thread> loggers;
  for (int t = 0; t < kLoggers; ++t) {
    loggers.emplace_back([t, &running] {
      for (int i = 0; i < kLinesPerLogger; ++i) {
        Logger::logWithLevel(LogLevel::Info, "line", t, i);
      }
      running.fetch_sub(1);
    });
  }
  for (auto& thread : loggers) {
    thread.join();
  }
  swapper.join();
  Logger::setLoggerBackend(nullptr);

  EXPECT_GT(swaps.load(), 0);
  EXPECT_EQ(collector->deadBackendCalls.load(), 0);
  ASSERT_EQ(collector->lines.size(), static_cast<size_t>(kLoggers * kLinesPerLogger));
  std::vector<std::vector<int>> seen(kLoggers, std::vector<int>(kLinesPerLogger, 0));
  for (const std::string& line : collector->lines) {
    int t = -1;
    int i = -1;
    ASSERT_EQ(std::sscanf(line.c_str(), "[general] line %d %d", &t, &i), 2) << line;
    ASSERT_TRUE(t >= 0 && t < kLoggers && i >= 0 && i < kLinesPerLogger) << line;
    ++seen[t][i];
  }
  for (int t = 0; t < kLoggers; ++t) {
    for (int i = 0; i < kLinesPerLogger; ++i) {
      ASSERT_EQ(seen[t][i], 1) << "logger " << t << " line " << i;
    }
  }
}

}  // namespace
