#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "support/diagnostics/Logger.h"
#include "support/diagnostics/Tracing.h"
#include "support/diagnostics/TracingDelegate.h"
#include "tests/support/log_test_support.h"

namespace vesk::utils {
namespace {

// Under TSan every writer thread and every bucket costs many times more; the races it looks
// for show in fewer rounds.
#if defined(__SANITIZE_THREAD__)
constexpr int kRoundsDivisor = 5;
#elif defined(__has_feature)
#if __has_feature(thread_sanitizer)
constexpr int kRoundsDivisor = 5;
#else
constexpr int kRoundsDivisor = 1;
#endif
#else
constexpr int kRoundsDivisor = 1;
#endif

// Keeps no text (the stress below writes a lot), only how many stops it was told of.
class CountingDelegate : public TracingDelegate {
 public:
  void didReceiveTracingData(const std::string& data) override {
    bytes_.fetch_add(data.size(), std::memory_order_relaxed);
  }
  void didStartTracing() override {}
  void didStopTracing() override { stops_.fetch_add(1, std::memory_order_release); }

  int stops() const { return stops_.load(std::memory_order_acquire); }
  uint64_t bytes() const { return bytes_.load(std::memory_order_relaxed); }

 private:
  std::atomic<int> stops_{0};
  std::atomic<uint64_t> bytes_{0};
};

// Adds a delegate for the test and leaves the tracer idle and without it afterwards.
class TracingStartStopTest : public ::testing::Test {
 protected:
  void SetUp() override {
    logger_ = std::make_shared<testing::RecordingBackend>();
    Logger::setLoggerBackend(logger_);
  }
  void TearDown() override {
    Tracing::stop();
    for (const auto& delegate : added_) {
      Tracing::removeDelegate(delegate);
    }
    Logger::setLoggerBackend(nullptr);
  }

  template <typename Delegate>
  std::shared_ptr<Delegate> add() {
    auto delegate = std::make_shared<Delegate>();
    EXPECT_TRUE(Tracing::addDelegate(delegate));
    added_.push_back(delegate);
    return delegate;
  }

  std::vector<std::string> errors() const {
    std::vector<std::string> lines;
    for (const testing::LogEntry& entry : logger_->entries()) {
      if (entry.level == LogLevel::Error) {
        lines.push_back(entry.line);
      }
    }
    return lines;
  }

  std::shared_ptr<testing::RecordingBackend> logger_;
  std::vector<std::shared_ptr<TracingDelegate>> added_;
};

// Each stop's final flush marks every live bucket consumed, so the first event of each new
// session swaps buckets; a stop landing between that swap and the slot lookup must not hand
// out a slot of the consumed bucket.
TEST_F(TracingStartStopTest, RecordersKeepGoingWhileTracingStartsAndStops) {
  auto sink = add<CountingDelegate>();
  std::atomic<bool> done{false};
  std::atomic<uint64_t> recorded{0};
  std::vector<std::thread> recorders;
  for (int i = 0; i < 4; ++i) {
    recorders.emplace_back([&] {
      uint64_t n = 0;
      while (!done.load(std::memory_order_relaxed)) {
        if (vesk_trace_event* event = Tracing::beginEvent('I', "Logger")) {
          // Mostly nameless, which the writer skips: the slots matter here, not the text.
          event->name = n % 1024 == 0 ? "Info" : nullptr;
          Tracing::commitEvent(event);
          ++n;
        }
      }
      recorded.fetch_add(n);
    });
  }
  constexpr int kCycles = 50 / kRoundsDivisor;
  for (int cycle = 0; cycle < kCycles; ++cycle) {
    Tracing::start();
    Tracing::stop();
  }
  done = true;
  for (std::thread& recorder : recorders) {
    recorder.join();
  }
  EXPECT_EQ(sink->stops(), kCycles);
  EXPECT_TRUE(errors().empty());
  EXPECT_GT(sink->bytes(), 0U);
}

}  // namespace
}  // namespace vesk::utils
