#include "support/tasks/Timer.h"

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "platform/RunLoop.h"
#include "support/tasks/RunLoopQueue.h"
#include "support/tasks/WorkerQueue.h"
#include "support/tasks/WorkerThread.h"
#include "tests/common/task_test_support.h"
#include "tests/common/threading_test_support.h"
#include "tests/common/watchdog.h"

namespace vesk::threading {
namespace {

using testing::Journal;
using testing::onFreshThread;
using testing::RecordingReports;
using testing::runOn;

constexpr long long kInterval = 20'000'000;

// The timer's queue is driven by hand on a fresh thread: each runAllPendingTimers call
// is one firing of every chain, whatever the clock says.
template <typename Body>
void withDrivenQueue(Body body) {
  onFreshThread([&] {
    auto queue = std::make_shared<WorkerQueue>();
    queue->attach();
    body(*queue);
    queue->detach();
  });
}

// However it was started, one chain fires: once per firing round.
TEST(TimerTest, OnlyOneChainFires) {
  struct Case {
    const char* label;
    void (*begin)(Timer&);
  };
  const Case cases[] = {
      {"start twice",
       [](Timer& timer) {
         timer.start();
         timer.start();
       }},
      {"stop, then start before the next firing",
       [](Timer& timer) {
         timer.start();
         timer.stop();
         timer.start();
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    withDrivenQueue([&](WorkerQueue& queue) {
      int calls = 0;
      Timer timer(kInterval, [&] { ++calls; });
      c.begin(timer);
      queue.runAllPendingTimersForTesting();
      EXPECT_EQ(calls, 1);
      queue.runAllPendingTimersForTesting();
      EXPECT_EQ(calls, 2);
    });
  }
}

TEST(TimerTest, StopInsideTheCallbackEndsTheChain) {
  withDrivenQueue([](WorkerQueue& queue) {
    int calls = 0;
    std::unique_ptr<Timer> timer;
    timer = std::make_unique<Timer>(kInterval, [&] {
      ++calls;
      timer->stop();
    });
    timer->start();
    queue.runAllPendingTimersForTesting();
    queue.runAllPendingTimersForTesting();  // the firing posted before the stop
    EXPECT_EQ(calls, 1);
    long long delay = 0;
    EXPECT_FALSE(queue.runTimers(&delay)) << "no further firing was posted";
  });
}

TEST(TimerTest, ADestroyedTimerIsNotCalledAgain) {
  withDrivenQueue([](WorkerQueue& queue) {
    int calls = 0;
    auto timer = std::make_unique<Timer>(kInterval, [&] { ++calls; });
    timer->start();
    queue.runAllPendingTimersForTesting();
    timer.reset();
    queue.runAllPendingTimersForTesting();
    EXPECT_EQ(calls, 1);
  });
}

TEST(TimerTest, AThrowingCallbackIsReportedAndTheNextFiringComes) {
  RecordingReports reports;
  withDrivenQueue([](WorkerQueue& queue) {
    int calls = 0;
    Timer timer(kInterval, [&] {
      ++calls;
      throw std::runtime_error("tick failed");
    });
    timer.start();
    queue.runAllPendingTimersForTesting();
    queue.runAllPendingTimersForTesting();
    EXPECT_EQ(calls, 2);
  });
  const auto messages = reports->messages();
  ASSERT_EQ(messages.size(), 2U);
  EXPECT_EQ(messages[0], "Uncaught " + std::string(typeid(std::runtime_error).name()) +
                             " while executing ZAV TaskQueue item: tick failed");
}

// The callback ends its own timer and then goes on using its captures: the firing
// must keep the callable alive until it returns.
TEST(TimerTest, ACallbackThatEndsItsOwnTimerRunsOnLiveCaptures) {
  struct Case {
    const char* label;
    bool stopFirst;
  };
  for (const Case& c : {Case{"stop, then destroy", true}, Case{"destroy only", false}}) {
    SCOPED_TRACE(c.label);
    withDrivenQueue([&](WorkerQueue& queue) {
      Journal journal;
      std::unique_ptr<Timer> timer;
      const std::string capturedText = "still alive after the timer has gone";
      timer = std::make_unique<Timer>(kInterval, [&, capturedText, stopFirst = c.stopFirst] {
        if (stopFirst) {
          timer->stop();
        }
        timer.reset();
        journal.add(capturedText);
      });
      timer->start();
      queue.runAllPendingTimersForTesting();
      queue.runAllPendingTimersForTesting();
      EXPECT_EQ(journal.entries(), (std::vector<std::string>{capturedText}));
    });
  }
}

TEST(TimerTest, StartWithoutACurrentQueueIsReportedAndLeavesTheTimerStopped) {
  RecordingReports reports;
  onFreshThread([] {
    int calls = 0;
    Timer timer(kInterval, [&] { ++calls; });
    timer.start();
    // Stopped, so a start on a thread that has a queue begins the chain.
    auto queue = std::make_shared<WorkerQueue>();
    queue->attach();
    timer.start();
    queue->runAllPendingTimersForTesting();
    EXPECT_EQ(calls, 1);
    queue->detach();
  });
  EXPECT_EQ(reports->messages(),
            (std::vector<std::string>{"Timer::start called on a thread without a task queue."}));
}

// A run-loop queue that detaches leaves its thread's loop running, with the timer's
// firing still due there: with no queue to carry the chain on, the timer stops and
// says so, and a later start on a queue begins a new chain.
TEST(TimerTest, AFiringAfterItsQueueDetachedStopsTheTimerAndReports) {
  namespace cf = ostra::platform;
  testing_support::Watchdog watchdog("timer firing after its queue detached");
  RecordingReports reports;
  onFreshThread([] {
    cf::CFRunLoopRef loop = cf::CFRunLoopGetCurrent();
    // Ends one run of the loop once everything due before it has fired.
    const auto stopAfter = [loop](double seconds) {
      cf::CFRunLoopTimerRef stop = cf::CFRunLoopTimerCreateWithHandler(
          cf::kCFAllocatorDefault, cf::CFAbsoluteTimeGetCurrent() + seconds, 0, 0, 0,
          [loop](cf::CFRunLoopTimerRef) { cf::CFRunLoopStop(loop); });
      cf::CFRunLoopAddTimer(loop, stop, cf::kCFRunLoopCommonModes);
      cf::CFRelease(stop);
    };
    auto queue = std::make_shared<RunLoopQueue>();
    queue->attach();
    int calls = 0;
    bool stopLoopWhenCalled = false;
    Timer timer(1'000'000, [&] {
      ++calls;
      if (stopLoopWhenCalled) {
        cf::CFRunLoopStop(loop);
      }
    });
    timer.start();
    queue->detach();
    stopAfter(0.05);
    cf::CFRunLoopRun();
    EXPECT_EQ(calls, 0);

    queue->attach();
    stopLoopWhenCalled = true;
    timer.start();
    stopAfter(60);
    cf::CFRunLoopRun();
    EXPECT_EQ(calls, 1);
    timer.stop();
    queue->detach();
  });
  EXPECT_EQ(reports->messages(),
            (std::vector<std::string>{"Timer stopped: its thread has no task queue any more."}));
}

// On a real worker the firings keep to the interval: never early, and late only by
// what a loaded machine may add.
TEST(TimerTimingTest, FiringsComeAtTheirInterval) {
  constexpr int kFirings = 10;
  using Clock = std::chrono::steady_clock;
  std::vector<Clock::time_point> firedAt;
  std::promise<void> done;
  WorkerThread worker;
  std::unique_ptr<Timer> timer;
  runOn(*worker.taskQueue(), [&] {
    timer = std::make_unique<Timer>(kInterval, [&] {
      firedAt.push_back(Clock::now());
      if (firedAt.size() == kFirings + 1) {
        timer->stop();
        done.set_value();
      }
    });
    timer->start();
  });
  done.get_future().wait();
  runOn(*worker.taskQueue(), [&] { timer.reset(); });
  worker.join();
  const double elapsed =
      std::chrono::duration<double, std::nano>(firedAt.back() - firedAt.front()).count();
  const double ratio = elapsed / (kFirings * static_cast<double>(kInterval));
  EXPECT_GE(ratio, 0.9);
  EXPECT_LE(ratio, 25.0);
}

}  // namespace
}  // namespace vesk::threading
