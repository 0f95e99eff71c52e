#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "support/diagnostics/TraceClock.h"
#include "support/diagnostics/TraceSite.h"
#include "support/diagnostics/Tracing.h"
#include "support/diagnostics/TracingDelegate.h"
#include "tests/common/tracer_test.h"
#include "tests/common/watchdog.h"

namespace vesk::utils {
namespace {

using Clock = std::chrono::steady_clock;

// How far a stamp may lie from steady_clock: the counter map is brought back to the clock every
// few tens of milliseconds, from samples good to well under a microsecond.
constexpr int64_t kToleranceNs = 5'000;
// A long trace: past the map's first intervals into many of its longest ones.
constexpr auto kLongTrace = std::chrono::milliseconds(1500);

int64_t steadyNanos() {
  return std::chrono::duration_cast<std::chrono::nanoseconds>(Clock::now().time_since_epoch())
      .count();
}

void runThreads(int count, const std::function<void(int)>& body) {
  std::vector<std::thread> threads;
  for (int i = 0; i < count; ++i) {
    threads.emplace_back(body, i);
  }
  for (std::thread& thread : threads) {
    thread.join();
  }
}

TEST(TraceClockTest, StampsOfSeveralThreadsStayWithSteadyClockOverALongTrace) {
  std::printf("trace stamps from %s\n",
              TraceClock::usesCpuTicks() ? "the invariant counter" : "steady_clock");
  testing_support::Watchdog watchdog("trace clock against steady_clock");
  constexpr int kThreads = 4;
  std::vector<int64_t> ahead(kThreads, INT64_MIN);
  std::vector<int64_t> behind(kThreads, INT64_MIN);
  std::vector<int64_t> microsOff(kThreads, 0);
  std::vector<int64_t> backwards(kThreads, 0);
  const auto end = Clock::now() + kLongTrace;
  runThreads(kThreads, [&](int me) {
    int64_t last = INT64_MIN;
    while (Clock::now() < end) {
      const int64_t before = steadyNanos();
      const int64_t stamp = TraceClock::nowNanos();
      const uint64_t micros = Tracing::timestamp();
      const int64_t after = steadyNanos();
      ahead[me] = std::max(ahead[me], stamp - after);
      behind[me] = std::max(behind[me], before - stamp);
      // The trace's microseconds are the same clock, cut as steady_clock's would be.
      const auto lowUs = static_cast<uint64_t>((before - kToleranceNs) / 1000);
      const auto highUs = static_cast<uint64_t>((after + kToleranceNs) / 1000);
      microsOff[me] += micros < lowUs || micros > highUs ? 1 : 0;
      backwards[me] += stamp < last ? 1 : 0;
      last = stamp;
    }
  });
  for (int i = 0; i < kThreads; ++i) {
    std::printf("thread %d: at most %lld ns ahead of steady_clock, %lld ns behind\n", i,
                static_cast<long long>(ahead[i]), static_cast<long long>(behind[i]));
    EXPECT_LE(ahead[i], kToleranceNs) << "thread " << i;
    EXPECT_LE(behind[i], kToleranceNs) << "thread " << i;
    EXPECT_EQ(microsOff[i], 0) << "thread " << i;
    EXPECT_EQ(backwards[i], 0) << "thread " << i;
  }
}

// Threads hand a turn round; each stamps on its turn, then reads steady_clock. Whatever thread
// takes it, a later turn's stamp is never earlier than the turn before it, and lies after the
// steady_clock reading of the turn before it and before its own.
TEST(TraceClockTest, StampsHandedBetweenThreadsStayInOrder) {
  testing_support::Watchdog watchdog("trace clock hand-offs");
  constexpr int kThreads = 3;
  constexpr size_t kTurns = 4'000'000;
  std::vector<int64_t> stamps(kTurns);
  std::vector<int64_t> steady(kTurns);
  std::atomic<size_t> turn{0};
  std::atomic<bool> over{false};
  constexpr size_t kEnoughTurns = 2'000;
  const auto end = Clock::now() + kLongTrace;
  const auto latest = end + std::chrono::seconds(10);
  runThreads(kThreads, [&](int me) {
    while (!over.load(std::memory_order_acquire)) {
      const size_t now = turn.load(std::memory_order_acquire);
      // A long trace, and enough turns even when the threads hardly run (a loaded machine).
      if (now >= kTurns || (now % 64 == 0 && Clock::now() >= end &&
                            (now >= kEnoughTurns || Clock::now() >= latest))) {
        over.store(true, std::memory_order_release);
        break;
      }
      if (static_cast<int>(now % kThreads) != me) {
        std::this_thread::yield();
        continue;
      }
      stamps[now] = TraceClock::nowNanos();
      steady[now] = steadyNanos();
      turn.store(now + 1, std::memory_order_release);
    }
  });
  const size_t turns = std::min(turn.load(), kTurns);
  ASSERT_GT(turns, 100U);
  size_t back = 0;
  int64_t furthest = 0;
  size_t early = 0;
  size_t late = 0;
  for (size_t i = 1; i < turns; ++i) {
    const int64_t ahead = stamps[i - 1] - stamps[i];
    back += ahead > 0 ? 1 : 0;
    furthest = std::max(furthest, ahead);
    early += stamps[i] < steady[i - 1] - kToleranceNs ? 1 : 0;
    late += stamps[i] > steady[i] + kToleranceNs ? 1 : 0;
  }
  std::printf(
      "%zu turns over %lld ms; %zu stamps earlier than the turn before, by at most %lld ns\n",
      turns, static_cast<long long>((steady[turns - 1] - steady[0]) / 1'000'000), back,
      static_cast<long long>(furthest));
  EXPECT_EQ(back, 0U);
  EXPECT_EQ(early, 0U);
  EXPECT_EQ(late, 0U);
}

// The number after key in a record, or -1.
int64_t numberAfter(const std::string& record, const std::string& key) {
  size_t at = record.find(key);
  if (at == std::string::npos) {
    return -1;
  }
  at += key.size();
  while (at < record.size() && record[at] == ' ') {
    ++at;
  }
  return std::stoll(record.substr(at, 24));
}

// Checks the stamps of every text as the writer delivers it, in delivery order: each thread's
// events in order, each after the steady_clock reading it carries, and no event delivered
// after a memory record stamped before it (flushed buckets precede their pass's memory record;
// only the final flush writes live buckets after it, and those are checked by thread order).
class StampCheckingDelegate : public TracingDelegate {
 public:
  void didReceiveTracingData(const std::string& data) override {
    std::lock_guard<std::mutex> lock(mutex_);
    size_t at = data.find('\n');
    while (at != std::string::npos) {
      const size_t next = data.find('\n', at + 1);
      check(data.substr(at + 1, next == std::string::npos ? next : next - at - 1));
      at = next;
    }
  }
  void didStartTracing() override {}
  void didStopTracing() override {
    std::lock_guard<std::mutex> lock(mutex_);
    final_ = true;
  }

  std::mutex mutex_;
  std::vector<std::string> faults;
  size_t events = 0;
  size_t memoryRecords = 0;
  size_t carriedSteady = 0;

 private:
  void fault(const std::string& what, const std::string& record) {
    if (faults.size() < 10) {
      faults.push_back(what + ": " + record);
    }
  }
  void check(const std::string& record) {
    const int64_t ts = numberAfter(record, "\"ts\":");
    if (ts < 0) {
      return;  // the thread list's metadata has no stamp
    }
    if (record.find("\"name\":\"Memory\"") != std::string::npos) {
      ++memoryRecords;
      if (highest_ > ts) {
        fault("an event delivered before this memory record is stamped after it", record);
      }
      return;
    }
    if (record.find("\"cat\":\"tracer\"") != std::string::npos) {
      return;
    }
    ++events;
    highest_ = std::max(highest_, ts);
    const size_t tidAt = record.find("\"tid\":");
    const std::string tid = record.substr(tidAt, record.find(',', tidAt) - tidAt);
    auto [last, fresh] = lastOfThread_.try_emplace(tid, ts);
    if (ts < last->second) {
      fault("out of order on its thread", record);
    }
    last->second = ts;
    if (const int64_t steady = numberAfter(record, "\"steady\":"); steady >= 0) {
      ++carriedSteady;
      if (ts * 1000 + kToleranceNs < steady * 1000) {
        fault("stamped before the steady_clock reading it carries", record);
      }
    }
  }

  std::map<std::string, int64_t> lastOfThread_;
  int64_t highest_ = 0;
  bool final_ = false;
};

using TraceClockTracerTest = testing::TracerTest;

// Sites on several threads, the metadata of their names, the writer's memory and self-trace
// records and its flushes of full buckets all share one time base.
TEST_F(TraceClockTracerTest, ALongTraceKeepsOneTimeBase) {
  testing_support::Watchdog watchdog("a long trace");
  auto delegate = addDelegate<StampCheckingDelegate>();
  Tracing::start();
  ASSERT_TRUE(Tracing::enabled);
  constexpr int kThreads = 3;
  const auto end = Clock::now() + kLongTrace;
  runThreads(kThreads, [&](int me) {
    Tracing::setThreadName("clock " + std::to_string(me), me + 1);
    for (int round = 0; Clock::now() < end; ++round) {
      traceInstant("Test", "steady", "steady", static_cast<int64_t>(steadyNanos() / 1000));
      // Bursts fill buckets, so that full ones are flushed while the trace runs.
      for (int i = 0; i < (round % 8 == 0 ? 128 : 1); ++i) {
        TraceDuration span("Test", "span");
      }
      std::this_thread::sleep_for(std::chrono::microseconds(50));
    }
  });
  Tracing::stop();

  std::lock_guard<std::mutex> lock(delegate->mutex_);
  std::printf("%zu events, %zu memory records\n", delegate->events, delegate->memoryRecords);
  EXPECT_TRUE(delegate->faults.empty()) << delegate->faults.front();
  EXPECT_GT(delegate->carriedSteady, 100U);
  EXPECT_GE(delegate->memoryRecords,
            3U);  // passes of the writer: at its start, while running, at the end
}

}  // namespace
}  // namespace vesk::utils
