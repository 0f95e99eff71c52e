#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "support/diagnostics/Tracing.h"
#include "support/diagnostics/TracingDelegate.h"
#include "tests/common/tracer_test.h"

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

using TracingStartStopTest = testing::TracerTest;

// Each stop's final flush marks every live bucket consumed, so the first event of each new
// session swaps buckets; a stop landing between that swap and the slot lookup must not hand
// out a slot of the consumed bucket.
TEST_F(TracingStartStopTest, RecordersKeepGoingWhileTracingStartsAndStops) {
  auto sink = addDelegate<CountingDelegate>();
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
  EXPECT_TRUE(errorLines().empty());
  EXPECT_GT(sink->bytes(), 0U);
}

// Two threads stop the same session at once: neither may return before the writer has
// delivered its last text and its stop call.
TEST_F(TracingStartStopTest, EveryConcurrentStopReturnsAfterDelivery) {
  auto sink = addDelegate<CountingDelegate>();
  constexpr int kCycles = 200 / kRoundsDivisor;
  for (int cycle = 1; cycle <= kCycles; ++cycle) {
    Tracing::start();
    ASSERT_TRUE(Tracing::enabled);
    std::atomic<bool> go{false};
    std::atomic<int> early{0};
    auto stopper = [&] {
      while (!go.load()) {
        std::this_thread::yield();
      }
      Tracing::stop();
      if (sink->stops() < cycle) {
        early.fetch_add(1);
      }
    };
    std::thread first(stopper);
    std::thread second(stopper);
    go = true;
    first.join();
    second.join();
    ASSERT_EQ(early.load(), 0) << "cycle " << cycle;
    ASSERT_EQ(sink->stops(), cycle);
  }
  EXPECT_TRUE(errorLines().empty());
}

// Holds the writer thread at its exit, after it has delivered everything and released the
// tracer's lock, so that the stop joining it stays in progress until the test lets go.
class ExitGateDelegate : public TracingDelegate {
 public:
  void didReceiveTracingData(const std::string& /*data*/) override {}
  void didStartTracing() override {}
  void didStopTracing() override {
    // Destroyed when the writer thread exits.
    thread_local Hold hold;
    hold.gate = this;
  }

  void waitUntilHeld() {
    std::unique_lock<std::mutex> lock(mutex_);
    changed_.wait(lock, [this] { return held_; });
  }
  void release() {
    {
      std::lock_guard<std::mutex> lock(mutex_);
      released_ = true;
    }
    changed_.notify_all();
  }
  bool released() {
    std::lock_guard<std::mutex> lock(mutex_);
    return released_;
  }

 private:
  struct Hold {
    ExitGateDelegate* gate = nullptr;
    ~Hold() {
      if (gate != nullptr) {
        gate->holdUntilReleased();
      }
    }
  };

  void holdUntilReleased() {
    std::unique_lock<std::mutex> lock(mutex_);
    held_ = true;
    changed_.notify_all();
    changed_.wait(lock, [this] { return released_; });
  }

  std::mutex mutex_;
  std::condition_variable changed_;
  bool held_ = false;
  bool released_ = false;
};

TEST_F(TracingStartStopTest, StopAndStartWhileAStopIsJoiningTheWriter) {
  auto gate = addDelegate<ExitGateDelegate>();
  Tracing::start();
  ASSERT_TRUE(Tracing::enabled);
  std::thread first([] { Tracing::stop(); });
  gate->waitUntilHeld();

  // Refused, with a line of its own: tracing is not running.
  Tracing::start();
  EXPECT_FALSE(Tracing::enabled);
  EXPECT_EQ(errorLines(), std::vector<std::string>{"[general] Tracing is still stopping."});

  std::mutex mutex;
  std::condition_variable returned;
  bool secondReturned = false;
  bool releasedFirst = false;
  std::thread second([&] {
    Tracing::stop();
    std::lock_guard<std::mutex> lock(mutex);
    releasedFirst = gate->released();
    secondReturned = true;
    returned.notify_all();
  });
  {
    // A second stop that does not wait would return within this grace; one that waits is
    // let go by the release below either way.
    std::unique_lock<std::mutex> lock(mutex);
    returned.wait_for(lock, std::chrono::milliseconds(50), [&] { return secondReturned; });
  }
  gate->release();
  first.join();
  second.join();
  EXPECT_TRUE(releasedFirst);

  // Once joined, tracing starts again.
  Tracing::start();
  EXPECT_TRUE(Tracing::enabled);
  Tracing::stop();
  EXPECT_EQ(errorLines().size(), 1U);
}

}  // namespace
}  // namespace vesk::utils
