#include "platform/DispatchQueue.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <future>
#include <latch>
#include <limits>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "tests/common/stress_test_support.h"

namespace ostra::platform {
namespace {

using namespace std::chrono_literals;
using vesk::threading::testing::postFromThreads;
using vesk::threading::testing::RunCounter;

// Turns "now" into a plain time value that can be compared with due times.
dispatch_time_t nowNs() {
  return dispatch_time(DISPATCH_TIME_NOW, 0);
}

TEST(DispatchQueueTest, EveryBlockFromEveryThreadRunsExactlyOnce) {
  // Sized for 8 * 5000 = 40,000 blocks, one index each. The index is captured by value because the
  // poster's parameter is gone by the time the block runs.
  RunCounter counter(8 * 5000);
  DispatchQueue queue(4);
  postFromThreads(
      8, 5000, [&](std::size_t index) { queue.async([&counter, index] { counter.ran(index); }); });
  counter.waitForAll();
  EXPECT_TRUE(counter.eachRanOnce());
}

// One worker is held by a blocker, so the other starts the rest one by one: they must
// come out in the order they went in.
TEST(DispatchQueueTest, OneThreadsBlocksStartInSubmissionOrder) {
  std::promise<void> release;
  std::shared_future<void> released = release.get_future().share();
  std::vector<int> order;
  std::mutex orderMutex;
  std::latch done(200);
  std::latch blockerStarted(1);
  DispatchQueue queue(2);
  queue.async([&, released] {
    blockerStarted.count_down();
    released.wait();
  });
  // Without this wait both workers could take numbered blocks, and the order of the pushes would
  // no longer show the order of the starts.
  blockerStarted.wait();
  for (int i = 0; i < 200; ++i) {
    queue.async([&, i] {
      std::lock_guard lock(orderMutex);
      order.push_back(i);
      // Counted down after the push, so once done opens all 200 entries are in place and can be
      // read without the mutex.
      done.count_down();
    });
  }
  done.wait();
  // Only now, with the numbered blocks finished: released earlier, the blocker's worker would join
  // in and could mix up the order.
  release.set_value();
  for (int i = 0; i < 200; ++i) {
    ASSERT_EQ(order[i], i);
  }
}

TEST(DispatchQueueTest, BlocksRunConcurrently) {
  // A queue that ran fewer than three blocks at once would hang here, not fail an expectation.
  std::latch together(3);
  std::latch done(3);
  DispatchQueue queue(3);
  for (int i = 0; i < 3; ++i) {
    // Each waits for the other two: only three blocks running at once get through.
    queue.async([&] {
      together.arrive_and_wait();
      done.count_down();
    });
  }
  done.wait();
}

TEST(DispatchQueueTest, DelayedBlocksRunInDueOrderAndNeverEarly) {
  struct Run {
    int label;
    dispatch_time_t due;
    dispatch_time_t ranAt;
  };
  std::vector<Run> runs;
  std::mutex runsMutex;
  std::latch done(4);
  // A single worker, so the order of the entries in runs is the order in which the blocks were
  // started.
  DispatchQueue queue(1);
  // Out of due order and with one tie: labels 1 and 3 are due after 10 ms, 2 after 20 and 0 after
  // 30, hence 1, 3, 2, 0.
  const std::int64_t delaysMs[] = {30, 10, 20, 10};
  // One base time, so the due order does not depend on how fast the loop runs.
  const dispatch_time_t base = nowNs();
  for (int i = 0; i < 4; ++i) {
    const dispatch_time_t due = dispatch_time(base, delaysMs[i] * 1'000'000);
    queue.after(due, [&, i, due] {
      std::lock_guard lock(runsMutex);
      runs.push_back({i, due, nowNs()});
      done.count_down();
    });
  }
  done.wait();
  ASSERT_EQ(runs.size(), 4U);
  // Equal due times keep their submission order.
  EXPECT_EQ(runs[0].label, 1);
  EXPECT_EQ(runs[1].label, 3);
  EXPECT_EQ(runs[2].label, 2);
  EXPECT_EQ(runs[3].label, 0);
  for (const Run& run : runs) {
    // Only a lower bound: a busy machine may run a block late, but no block may run early.
    EXPECT_GE(run.ranAt, run.due) << "block " << run.label;
  }
}

TEST(DispatchQueueTest, ImmediateBlocksDoNotWaitBehindDelayedOnes) {
  std::atomic<bool> delayedRan{false};
  std::promise<void> ran;
  DispatchQueue queue(1);
  // Due in 3,600 seconds. With one worker, the block queued next gets through only if that worker
  // does not sit out the delay.
  queue.after(dispatch_time(DISPATCH_TIME_NOW, 3'600'000'000'000LL), [&] { delayedRan = true; });
  queue.async([&] { ran.set_value(); });
  ran.get_future().wait();
  EXPECT_FALSE(delayedRan.load());
}

TEST(DispatchQueueTest, ShutdownLetsTheRunningBlockFinishAndDropsTheQueuedOnes) {
  auto queue = std::make_unique<DispatchQueue>(1);
  std::promise<void> release;
  std::latch started(1);
  std::atomic<bool> runningFinished{false};
  std::atomic<int> laterRuns{0};
  // The queued blocks' captures share this object, so the weak pointer tells when the last of
  // those blocks is destroyed.
  auto sentinel = std::make_shared<int>(0);
  std::weak_ptr<int> watch = sentinel;

  queue->async([&] {
    started.count_down();
    release.get_future().wait();
    runningFinished = true;
  });
  started.wait();
  queue->async([&, held = sentinel] { ++laterRuns; });
  queue->after(DISPATCH_TIME_FOREVER, [&, held = sentinel] { ++laterRuns; });
  // Moves the test's own reference away, leaving only the three queued blocks as owners: one
  // immediate, one never due and one due at once.
  queue->after(nowNs(), [&, held = std::move(sentinel)] { ++laterRuns; });

  // The running block is still held here, so shutdown must return without waiting for it. Only
  // join waits, and it has to come after the release.
  queue->shutdown();
  EXPECT_TRUE(watch.expired()) << "queued blocks are destroyed at shutdown";
  release.set_value();
  queue->join();
  EXPECT_TRUE(runningFinished.load());

  // Submitted after shutdown: destroyed at once, unrun.
  auto late = std::make_shared<int>(0);
  std::weak_ptr<int> lateWatch = late;
  queue->async([&, held = std::move(late)] { ++laterRuns; });
  EXPECT_TRUE(lateWatch.expired());
  // The queue is gone before the count is read, so nothing can still raise it.
  queue.reset();
  EXPECT_EQ(laterRuns.load(), 0);
}

// A block's captures that submit while being destroyed at shutdown must not deadlock.
TEST(DispatchQueueTest, ABlockDestroyedAtShutdownMaySubmitAgain) {
  std::promise<void> release;
  std::latch started(1);
  DispatchQueue queue(1);
  queue.async([&] {
    started.count_down();
    release.get_future().wait();
  });
  started.wait();
  // Calls async from its destructor, which here runs inside shutdown. If blocks were destroyed
  // while a lock that async needs was held, the thread would wait for itself.
  struct SubmitsOnDestruction {
    explicit SubmitsOnDestruction(DispatchQueue* q) : queue(q) {}
    ~SubmitsOnDestruction() {
      queue->async([] {});
    }
    DispatchQueue* queue;
  };
  auto submitter = std::make_shared<SubmitsOnDestruction>(&queue);
  // The moved pointer is the only owner, so the object dies together with this block.
  queue.async([held = std::move(submitter)] {});
  queue.shutdown();
  release.set_value();
}

TEST(DispatchQueueTest, DispatchTimeAddsAndSaturates) {
  const dispatch_time_t now = nowNs();
  struct Case {
    const char* label;
    dispatch_time_t when;
    std::int64_t delta;
    dispatch_time_t expected;
  };
  // Times before the clock's start give 1 and not 0, since 0 is DISPATCH_TIME_NOW. The smallest
  // int64 cannot be negated in its own type, and ten below the maximum plus 100 would wrap to 89
  // without saturation.
  const Case cases[] = {
      {"plus", 1000, 500, 1500},
      {"minus", 1000, -400, 600},
      {"before the clock's start clamps", 1000, -5000, 1},
      {"most negative", 1000, std::numeric_limits<std::int64_t>::min(), 1},
      {"saturates", DISPATCH_TIME_FOREVER - 10, 100, DISPATCH_TIME_FOREVER},
      {"forever stays forever", DISPATCH_TIME_FOREVER, -100, DISPATCH_TIME_FOREVER},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(dispatch_time(c.when, c.delta), c.expected) << c.label;
  }
  // The clock is read again inside the call, after now was taken, so the result may be larger but
  // not smaller.
  EXPECT_GE(dispatch_time(DISPATCH_TIME_NOW, 1000), now + 1000);
}

TEST(DispatchQueueTest, GlobalQueueIsOneQueueWithAWorkerPerCore) {
  dispatch_queue_t queue = dispatch_get_global_queue(DISPATCH_QUEUE_PRIORITY_DEFAULT, 0);
  EXPECT_EQ(dispatch_get_global_queue(2, 0), queue);
  // hardware_concurrency may return 0 when the count is unknown, and the queue still needs one
  // worker.
  EXPECT_EQ(queue->threadCount(), std::max(std::thread::hardware_concurrency(), 1U));

  std::promise<std::thread::id> ranOn;
  dispatch_async(queue, [&] { ranOn.set_value(std::this_thread::get_id()); });
  // dispatch_async must hand the block to a worker and not run it on the calling thread.
  EXPECT_NE(ranOn.get_future().get(), std::this_thread::get_id());

  std::promise<void> delayedRan;
  dispatch_after(dispatch_time(DISPATCH_TIME_NOW, 1'000'000), queue,
                 [&] { delayedRan.set_value(); });
  delayedRan.get_future().wait();
}

class DispatchQueueExitTest : public ::testing::Test {
 protected:
  // The threadsafe style runs the test binary afresh for the child. A plain fork would copy only
  // the calling thread, without the workers that earlier tests started.
  void SetUp() override { GTEST_FLAG_SET(death_test_style, "threadsafe"); }
};

// Exit joins the workers: a block running when exit begins completes first.
TEST_F(DispatchQueueExitTest, ExitWaitsForTheRunningBlock) {
  EXPECT_EXIT(
      {
        std::latch started(1);
        dispatch_async(dispatch_get_global_queue(0, 0), [&started] {
          // Lets the main thread go on to exit while this block still has 50 ms to run. The text
          // on stderr is what the parent looks for, so a block cut short fails the test.
          started.count_down();
          std::this_thread::sleep_for(50ms);
          std::fputs("block finished\n", stderr);
        });
        started.wait();
        std::exit(0);
      },
      ::testing::ExitedWithCode(0), "block finished");
}

TEST_F(DispatchQueueExitTest, ExitFromInsideABlockEnds) {
  // Exit runs on a worker here, so a teardown that joined every worker would have that thread wait
  // for itself. The main thread only sleeps, which leaves the block's exit code 3 as the way to
  // end.
  EXPECT_EXIT(
      {
        dispatch_async(dispatch_get_global_queue(0, 0), [] { std::exit(3); });
        for (;;) {
          std::this_thread::sleep_for(1s);
        }
      },
      ::testing::ExitedWithCode(3), "");
}

}  // namespace
}  // namespace ostra::platform
