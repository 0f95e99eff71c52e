#include "platform/RunLoop.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <ctime>
#include <future>
#include <limits>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "tests/common/task_test_support.h"

namespace ostra::platform {
namespace {

using namespace std::chrono_literals;

using vesk::threading::testing::Journal;

void post(CFRunLoopRef loop, Block<void()> block) {
  CFRunLoopPerformBlock(loop, kCFRunLoopCommonModes, std::move(block));
  CFRunLoopWakeUp(loop);
}

CFRunLoopTimerRef addTimer(CFRunLoopRef loop, double secondsFromNow,
                           Block<void(CFRunLoopTimerRef)> handler) {
  CFRunLoopTimerRef timer = CFRunLoopTimerCreateWithHandler(
      kCFAllocatorDefault, CFAbsoluteTimeGetCurrent() + secondsFromNow, 0, 0, 0,
      std::move(handler));
  CFRunLoopAddTimer(loop, timer, kCFRunLoopCommonModes);
  return timer;
}

// A thread that runs its loop until a block stops it; the loop is retained so that
// the test can post to it from outside.
class LoopThread {
 public:
  LoopThread() {
    std::promise<CFRunLoopRef> ready;
    auto future = ready.get_future();
    thread_ = std::thread([&ready] {
      CFRunLoopRef loop = CFRunLoopGetCurrent();
      ready.set_value(CFRetain(loop));
      CFRunLoopRun();
    });
    loop_ = future.get();
  }
  ~LoopThread() {
    stop();
    CFRelease(loop_);
  }
  CFRunLoopRef loop() const { return loop_; }
  void stop() {
    if (thread_.joinable()) {
      post(loop_, [] { CFRunLoopStop(CFRunLoopGetCurrent()); });
      thread_.join();
    }
  }

 private:
  CFRunLoopRef loop_ = nullptr;
  std::thread thread_;
};

// Calls `onActivity` for each activity of the four kinds the loop reports.
CFRunLoopObserverRef observe(CFRunLoopRef loop, CFIndex order,
                             std::function<void(CFRunLoopActivity)> onActivity,
                             bool repeats = true) {
  CFRunLoopObserverRef observer = CFRunLoopObserverCreateWithHandler(
      kCFAllocatorDefault,
      kCFRunLoopEntry | kCFRunLoopBeforeWaiting | kCFRunLoopAfterWaiting | kCFRunLoopExit, repeats,
      order,
      [onActivity = std::move(onActivity)](CFRunLoopObserverRef, CFRunLoopActivity activity) {
        onActivity(activity);
      });
  CFRunLoopAddObserver(loop, observer, kCFRunLoopDefaultMode);
  return observer;
}

const char* activityName(CFRunLoopActivity activity) {
  switch (activity) {
    case kCFRunLoopEntry:
      return "entry";
    case kCFRunLoopBeforeWaiting:
      return "before-waiting";
    case kCFRunLoopAfterWaiting:
      return "after-waiting";
    case kCFRunLoopExit:
      return "exit";
    default:
      return "?";
  }
}

TEST(RunLoopTest, OneLoopPerThreadKeptAcrossCalls) {
  CFRunLoopRef mine = CFRunLoopGetCurrent();
  ASSERT_NE(mine, nullptr);
  EXPECT_EQ(CFRunLoopGetCurrent(), mine);
  CFRunLoopRef other = nullptr;
  std::thread([&other] { other = CFRunLoopGetCurrent(); }).join();
  EXPECT_NE(other, nullptr);
  EXPECT_NE(other, mine);
}

TEST(RunLoopTest, BlocksFromOtherThreadsRunInOrderOnTheLoopThread) {
  CFRunLoopRef loop = CFRunLoopGetCurrent();
  Journal journal;
  const auto loopThread = std::this_thread::get_id();
  std::atomic<bool> allOnLoopThread{true};
  std::thread producer([&] {
    for (int i = 0; i < 100; ++i) {
      post(loop, [&, i] {
        allOnLoopThread = allOnLoopThread && std::this_thread::get_id() == loopThread;
        journal.add(std::to_string(i));
      });
    }
    post(loop, [] { CFRunLoopStop(CFRunLoopGetCurrent()); });
  });
  CFRunLoopRun();
  producer.join();

  std::vector<std::string> expected;
  for (int i = 0; i < 100; ++i) {
    expected.push_back(std::to_string(i));
  }
  EXPECT_EQ(journal.entries(), expected);
  EXPECT_TRUE(allOnLoopThread);
}

TEST(RunLoopTest, BlockPostedFromABlockRunsAfterItReturns) {
  CFRunLoopRef loop = CFRunLoopGetCurrent();
  Journal journal;
  post(loop, [&] {
    post(loop, [&] {
      journal.add("inner");
      CFRunLoopStop(loop);
    });
    journal.add("outer done");
  });
  CFRunLoopRun();
  EXPECT_EQ(journal.entries(), (std::vector<std::string>{"outer done", "inner"}));
}

// A stop ends only the innermost run in progress: a run started after the stop, or
// one enclosing the stopped run, goes on.
TEST(RunLoopTest, StopEndsOnlyTheInnermostRun) {
  CFRunLoopRef loop = CFRunLoopGetCurrent();
  Journal journal;
  post(loop, [&] {
    journal.add("outer block");
    post(loop, [&] {
      journal.add("stop inner");
      CFRunLoopStop(loop);
    });
    CFRunLoopRun();
    journal.add("inner returned");
    // Stops the outer run, which is now the innermost; a run nested after this stop
    // is not affected and needs its own.
    CFRunLoopStop(loop);
    post(loop, [&] {
      journal.add("stop second inner");
      CFRunLoopStop(loop);
    });
    CFRunLoopRun();
    journal.add("second inner returned");
  });
  CFRunLoopRun();
  journal.add("outer returned");
  EXPECT_EQ(
      journal.entries(),
      (std::vector<std::string>{"outer block", "stop inner", "inner returned", "stop second inner",
                                "second inner returned", "outer returned"}));
}

TEST(RunLoopTest, StopWithoutARunIsNotRemembered) {
  CFRunLoopRef loop = CFRunLoopGetCurrent();
  CFRunLoopStop(loop);
  bool ran = false;
  post(loop, [&] {
    ran = true;
    CFRunLoopStop(loop);
  });
  CFRunLoopRun();
  EXPECT_TRUE(ran);
}

TEST(RunLoopTest, StopFromAnotherThreadWakesASleepingRun) {
  CFRunLoopRef loop = CFRunLoopGetCurrent();
  std::promise<void> sleeping;
  bool signalled = false;
  CFRunLoopObserverRef observer = observe(loop, 0, [&](CFRunLoopActivity activity) {
    if (activity == kCFRunLoopBeforeWaiting && !signalled) {
      signalled = true;
      sleeping.set_value();
    }
  });
  std::thread stopper([&] {
    sleeping.get_future().wait();
    CFRunLoopStop(loop);
  });
  CFRunLoopRun();
  stopper.join();
  CFRunLoopRemoveObserver(loop, observer, kCFRunLoopDefaultMode);
  CFRelease(observer);
  EXPECT_TRUE(signalled);
}

TEST(RunLoopTest, TimersFireByDueTime) {
  LoopThread loopThread;
  Journal journal;
  std::promise<void> done;
  // Added from one block, so that no pass can fire a due timer before the others exist.
  post(loopThread.loop(), [&] {
    const std::vector<std::pair<double, std::string>> timers = {
        {0.060, "c"}, {0.0, "a"}, {0.030, "b"}, {-1.0, "past"}, {-1e300, "long past"}};
    for (const auto& [delay, name] : timers) {
      CFRelease(
          addTimer(CFRunLoopGetCurrent(), delay, [&journal, &done, name = name](CFRunLoopTimerRef) {
            journal.add(name);
            if (name == "c") {
              done.set_value();
            }
          }));
    }
  });
  done.get_future().wait();
  loopThread.stop();
  EXPECT_EQ(journal.entries(), (std::vector<std::string>{"long past", "past", "a", "b", "c"}));
}

// Fire dates past what the loop's clock can count never come: such a timer waits for
// the loop's end instead of wrapping round into the past and firing at once.
TEST(RunLoopTest, TimerBeyondTheClockRangeNeverFires) {
  // Just short of 2^63 ns from now (the clock's own reading overflows the sum), past
  // 2^63 ns, far past, and infinitely far.
  const double secondsFromNow[] = {9.223372e9, 9.3e9, 1e300,
                                   std::numeric_limits<double>::infinity()};
  for (const double seconds : secondsFromNow) {
    SCOPED_TRACE(seconds);
    Journal journal;
    auto sentinel = std::make_shared<int>(0);
    std::weak_ptr<int> watch = sentinel;
    std::thread([&] {
      CFRunLoopRef loop = CFRunLoopGetCurrent();
      CFRelease(addTimer(loop, seconds, [&journal, held = std::move(sentinel)](CFRunLoopTimerRef) {
        journal.add("far");
      }));
      CFRelease(addTimer(loop, 0, [&journal, loop](CFRunLoopTimerRef) {
        journal.add("now");
        CFRunLoopStop(loop);
      }));
      CFRunLoopRun();
    }).join();
    EXPECT_EQ(journal.entries(), std::vector<std::string>{"now"});
    // Dropped unrun when the loop's thread ended.
    EXPECT_TRUE(watch.expired());
  }
}

TEST(RunLoopTest, FiredTimerDropsItsHandlerOnceReleased) {
  LoopThread loopThread;
  auto sentinel = std::make_shared<int>(0);
  std::weak_ptr<int> watch = sentinel;
  std::promise<CFRunLoopTimerRef> fired;
  CFRunLoopTimerRef timer =
      addTimer(loopThread.loop(), 0,
               [&fired, held = std::move(sentinel)](CFRunLoopTimerRef t) { fired.set_value(t); });
  EXPECT_EQ(fired.get_future().get(), timer);
  // Adding a fired one-shot timer again schedules nothing.
  CFRunLoopAddTimer(loopThread.loop(), timer, kCFRunLoopCommonModes);
  loopThread.stop();
  EXPECT_FALSE(watch.expired());
  CFRelease(timer);
  EXPECT_TRUE(watch.expired());
}

TEST(RunLoopTest, TimerAndBlocksOfAnOuterPassAreServedByANestedRun) {
  CFRunLoopRef loop = CFRunLoopGetCurrent();
  Journal journal;
  // Both blocks are queued before the pass starts; the first one runs the loop again
  // and must see the second one, which stops it.
  CFRunLoopPerformBlock(loop, kCFRunLoopCommonModes, [&] {
    journal.add("first");
    CFRunLoopRun();
    journal.add("nested returned");
    CFRunLoopStop(loop);
  });
  CFRunLoopPerformBlock(loop, kCFRunLoopCommonModes, [&] {
    journal.add("second");
    CFRelease(addTimer(loop, 0.01, [&](CFRunLoopTimerRef) {
      journal.add("timer");
      CFRunLoopStop(loop);
    }));
  });
  CFRunLoopRun();
  EXPECT_EQ(journal.entries(),
            (std::vector<std::string>{"first", "second", "timer", "nested returned"}));
}

TEST(RunLoopTest, ObserversSeeEntrySleepWakeAndExitInOrder) {
  LoopThread loopThread;
  Journal journal;
  std::promise<void> firstSleep;
  std::atomic<int> sleeps{0};
  // Added from outside while the loop sleeps; the next wake-up and pass are seen.
  CFRunLoopObserverRef late = observe(loopThread.loop(), 1, [&](CFRunLoopActivity activity) {
    journal.add(std::string("late ") + activityName(activity));
  });
  CFRunLoopObserverRef early = observe(loopThread.loop(), -1, [&](CFRunLoopActivity activity) {
    journal.add(std::string("early ") + activityName(activity));
    if (activity == kCFRunLoopBeforeWaiting && sleeps++ == 0) {
      firstSleep.set_value();
    }
  });
  // Wake the loop so that it goes through one more sleep with both observers in place.
  CFRunLoopWakeUp(loopThread.loop());
  firstSleep.get_future().wait();
  loopThread.stop();
  CFRunLoopRemoveObserver(loopThread.loop(), late, kCFRunLoopDefaultMode);
  CFRunLoopRemoveObserver(loopThread.loop(), early, kCFRunLoopDefaultMode);
  CFRelease(late);
  CFRelease(early);

  // The run ends with a wake-up (the stop block) and its exit, lower order first.
  const auto entries = journal.entries();
  ASSERT_GE(entries.size(), 6U);
  const std::vector<std::string> tail(entries.end() - 6, entries.end());
  EXPECT_EQ(tail, (std::vector<std::string>{"early before-waiting", "late before-waiting",
                                            "early after-waiting", "late after-waiting",
                                            "early exit", "late exit"}));
}

TEST(RunLoopTest, NestedRunReportsItsOwnEntryAndExit) {
  CFRunLoopRef loop = CFRunLoopGetCurrent();
  Journal journal;
  CFRunLoopObserverRef observer = observe(loop, 0, [&](CFRunLoopActivity activity) {
    if (activity == kCFRunLoopEntry || activity == kCFRunLoopExit) {
      journal.add(activityName(activity));
    }
  });
  post(loop, [&] {
    post(loop, [&] { CFRunLoopStop(loop); });
    CFRunLoopRun();
    CFRunLoopStop(loop);
  });
  CFRunLoopRun();
  CFRunLoopRemoveObserver(loop, observer, kCFRunLoopDefaultMode);
  CFRelease(observer);
  EXPECT_EQ(journal.entries(), (std::vector<std::string>{"entry", "entry", "exit", "exit"}));
}

TEST(RunLoopTest, RemovedInvalidatedAndOneShotObserversStopBeingCalled) {
  CFRunLoopRef loop = CFRunLoopGetCurrent();
  std::atomic<int> removedCalls{0};
  std::atomic<int> invalidatedCalls{0};
  std::atomic<int> oneShotCalls{0};
  CFRunLoopObserverRef removed = observe(loop, 0, [&](CFRunLoopActivity) { ++removedCalls; });
  CFRunLoopObserverRef invalidated =
      observe(loop, 0, [&](CFRunLoopActivity) { ++invalidatedCalls; });
  CFRunLoopObserverRef oneShot = observe(
      loop, 0, [&](CFRunLoopActivity) { ++oneShotCalls; }, /*repeats=*/false);
  CFRunLoopRemoveObserver(loop, removed, kCFRunLoopDefaultMode);
  CFRunLoopObserverInvalidate(invalidated);
  for (int run = 0; run < 2; ++run) {
    post(loop, [loop] { CFRunLoopStop(loop); });
    CFRunLoopRun();
  }
  CFRelease(removed);
  CFRelease(invalidated);
  CFRunLoopRemoveObserver(loop, oneShot, kCFRunLoopDefaultMode);
  CFRelease(oneShot);
  EXPECT_EQ(removedCalls, 0);
  EXPECT_EQ(invalidatedCalls, 0);
  EXPECT_EQ(oneShotCalls, 1);
}

// A loop passes only for what it is given: each wake-up, block, due timer or stop ends
// exactly one sleep, and nothing else does (a polling loop makes passes of its own).
// Every cause is given while the loop sleeps, so each pass is accounted for.
TEST(RunLoopTest, IdleLoopPassesOnlyForWhatItIsGiven) {
  LoopThread loopThread;
  std::mutex mutex;
  std::condition_variable changed;
  int beforeWaiting = 0;
  int afterWaiting = 0;
  auto awaitSleep = [&](int sleeps) {
    std::unique_lock lock(mutex);
    changed.wait(lock, [&] { return beforeWaiting >= sleeps; });
  };
  // Installed by a block, so the observer sees no pass made before it; the far timer
  // makes the loop sleep with a deadline as well.
  CFRunLoopPerformBlock(loopThread.loop(), kCFRunLoopCommonModes, [&] {
    CFRunLoopObserverRef observer =
        observe(CFRunLoopGetCurrent(), 0, [&](CFRunLoopActivity activity) {
          std::lock_guard lock(mutex);
          if (activity == kCFRunLoopBeforeWaiting) {
            ++beforeWaiting;
          } else if (activity == kCFRunLoopAfterWaiting) {
            ++afterWaiting;
          }
          changed.notify_all();
        });
    CFRelease(observer);
    CFRelease(addTimer(CFRunLoopGetCurrent(), 3600, [](CFRunLoopTimerRef) {}));
  });
  awaitSleep(1);
  CFRunLoopWakeUp(loopThread.loop());
  awaitSleep(2);
  CFRunLoopPerformBlock(loopThread.loop(), kCFRunLoopCommonModes, [] {});
  awaitSleep(3);
  CFRelease(addTimer(loopThread.loop(), 0, [](CFRunLoopTimerRef) {}));
  awaitSleep(4);
  loopThread.stop();
  std::lock_guard lock(mutex);
  EXPECT_EQ(beforeWaiting, 4);
  EXPECT_EQ(afterWaiting, 4);
}

// Work that can never run is destroyed unrun: what is pending when the loop's thread
// ends goes then, and what is posted afterwards at once, even while others keep the
// loop itself alive.
TEST(RunLoopTest, WorkOnALoopWhoseThreadEndedIsDestroyedUnrun) {
  bool ran = false;
  auto pending = std::make_shared<int>(0);
  std::weak_ptr<int> pendingWatch = pending;
  CFRunLoopRef loop = nullptr;
  std::thread([&] {
    loop = CFRetain(CFRunLoopGetCurrent());
    post(loop, [&ran, held = std::move(pending)] { ran = true; });
    CFRelease(addTimer(loop, 0, [&ran](CFRunLoopTimerRef) { ran = true; }));
  }).join();
  EXPECT_TRUE(pendingWatch.expired());

  auto late = std::make_shared<int>(0);
  std::weak_ptr<int> lateWatch = late;
  post(loop, [&ran, held = late] { ran = true; });
  CFRelease(addTimer(loop, 0, [&ran, held = std::move(late)](CFRunLoopTimerRef) { ran = true; }));
  EXPECT_TRUE(lateWatch.expired());
  CFRelease(loop);
  EXPECT_FALSE(ran);
}

TEST(RunLoopTest, RejectsUnknownModesAndRepeatingTimers) {
  CFRunLoopRef loop = CFRunLoopGetCurrent();
  EXPECT_THROW(CFRunLoopPerformBlock(loop, "kCFRunLoopEventTrackingMode", [] {}),
               std::invalid_argument);
  EXPECT_THROW(CFRunLoopTimerCreateWithHandler(kCFAllocatorDefault, CFAbsoluteTimeGetCurrent(), 1.0,
                                               0, 0, [](CFRunLoopTimerRef) {}),
               std::invalid_argument);
  // Mode names given as other pointers to the same text are accepted.
  const std::string commonModes = "kCFRunLoopCommonModes";
  bool ran = false;
  CFRunLoopPerformBlock(loop, commonModes.c_str(), [&] {
    ran = true;
    CFRunLoopStop(loop);
  });
  CFRunLoopRun();
  EXPECT_TRUE(ran);
}

TEST(RunLoopTest, AbsoluteTimeCountsSecondsFrom2001) {
  const double unixNow = static_cast<double>(std::time(nullptr));
  EXPECT_NEAR(CFAbsoluteTimeGetCurrent(), unixNow - 978307200.0, 5.0);
}

}  // namespace
}  // namespace ostra::platform
