/*
 * Checks which queue the process gets as its default, and that tasks posted to it run on
 * background threads, side by side, once each and not before their delay. The default is fixed by
 * the first instance() call, so the first test has to run before the others, and the second needs
 * a process of its own. The later tests share the default queue, and each waits for its tasks
 * before it returns, because the tasks refer to its locals.
 */
#include "support/tasks/DefaultWorkerQueue.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <future>
#include <latch>
#include <memory>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "support/tasks/Fence.h"
#include "tests/common/stress_test_support.h"
#include "tests/common/threading_test_support.h"

namespace vesk::threading {
namespace {

using testing::postFromThreads;
using testing::RecordingReports;
using testing::RunCounter;

// The first test of this binary fixes the process's default queue.
TEST(DefaultWorkerQueueInstanceTest, AnExternalQueueSetBeforeFirstUseIsTheDefault) {
  auto external = std::make_shared<DefaultWorkerQueue>();
  // Taken before the move, which leaves external null; the address alone is enough for the
  // comparisons.
  DefaultWorkerQueue* expected = external.get();
  DefaultWorkerQueue::setExternalDefaultWorkerQueue(std::move(external));
  EXPECT_EQ(DefaultWorkerQueue::instance().get(), expected);
  DefaultWorkerQueue::setExternalDefaultWorkerQueue(std::make_shared<DefaultWorkerQueue>());
  EXPECT_EQ(DefaultWorkerQueue::instance().get(), expected) << "fixed at the first call";
}

TEST(DefaultWorkerQueueInstanceTest, WithoutAnExternalQueueOneNewQueueServesEveryCall) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  // The default of this process may already be fixed, so the check runs in a new one and reports
  // by exit code. It compares the address of the returned shared_ptr as well as its value: both
  // calls must refer to the same object.
  EXPECT_EXIT(
      {
        auto& first = DefaultWorkerQueue::instance();
        const bool same = first != nullptr && &DefaultWorkerQueue::instance() == &first &&
                          DefaultWorkerQueue::instance() == first;
        std::exit(same ? 0 : 1);
      },
      ::testing::ExitedWithCode(0), "");
}

class DefaultWorkerQueueTest : public ::testing::Test {
 protected:
  std::shared_ptr<DefaultWorkerQueue> queue = DefaultWorkerQueue::instance();
};

TEST_F(DefaultWorkerQueueTest, NeitherWaitNorExitDoesAnything) {
  Fence fence;
  fence.queue = queue;
  fence.resolve();
  EXPECT_EQ(fence.status, FenceStatus::pending) << "the status is not stored";
  EXPECT_FALSE(fence.wait());
  EXPECT_FALSE(queue->exitSync());
  queue->exit(&fence);
  std::promise<void> ran;
  // Posted after both exit calls: it still has to run, so neither has shut the queue down.
  queue->async([&] { ran.set_value(); });
  ran.get_future().wait();
}

TEST_F(DefaultWorkerQueueTest, TasksRunConcurrentlyOnBackgroundThreadsWithoutAQueue) {
  // Each task blocks a worker until the other arrives, so a single worker would wait forever. A
  // count of 0, meaning unknown, is skipped too.
  if (std::thread::hardware_concurrency() < 2) {
    GTEST_SKIP() << "one core: the system queue has one worker";
  }
  std::latch together(2);
  // Sized up front, since the tasks keep references to the elements.
  std::vector<std::promise<std::pair<std::thread::id, bool>>> seen(2);
  for (auto& promise : seen) {
    queue->async([&together, &promise] {
      together.arrive_and_wait();
      promise.set_value({std::this_thread::get_id(), TaskQueue::current() == nullptr});
    });
  }
  const auto first = seen[0].get_future().get();
  const auto second = seen[1].get_future().get();
  EXPECT_NE(first.first, second.first);
  EXPECT_NE(first.first, std::this_thread::get_id());
  EXPECT_TRUE(first.second);
  EXPECT_TRUE(second.second);
}

TEST_F(DefaultWorkerQueueTest, ADelayedTaskRunsNoSoonerThanItsDelay) {
  using Clock = std::chrono::steady_clock;
  constexpr auto kDelay = std::chrono::milliseconds(20);
  std::promise<Clock::time_point> ranAt;
  const Clock::time_point postedAt = Clock::now();
  // The delay is given in nanoseconds, here 20,000,000. postedAt is read before posting, so the
  // measured time cannot come out shorter than the real wait. Only the lower bound is checked; a
  // busy machine may run the task later.
  queue->after(std::chrono::nanoseconds(kDelay).count(), [&] { ranAt.set_value(Clock::now()); });
  EXPECT_GE(ranAt.get_future().get() - postedAt, kDelay);
}

TEST_F(DefaultWorkerQueueTest, AThrowingTaskIsReportedAndTheWorkersGoOn) {
  RecordingReports reports;
  queue->async([] { throw std::runtime_error("background failure"); });
  const auto messages = reports->waitFor(1);
  // The text of typeid names differs between compilers, so it is built here instead of written
  // out.
  EXPECT_EQ(messages[0], "Uncaught " + std::string(typeid(std::runtime_error).name()) +
                             " while executing ZAV TaskQueue item: background failure");
  // One task more than the reported hardware threads: with 8, the latch starts at 9 and the loop
  // posts for 0 to 8. Both counts must stay equal, or the wait never ends.
  std::latch ran(std::thread::hardware_concurrency() + 1);
  for (unsigned i = 0; i <= std::thread::hardware_concurrency(); ++i) {
    queue->async([&ran] { ran.count_down(); });
  }
  ran.wait();
}

TEST_F(DefaultWorkerQueueTest, EveryTaskFromEightThreadsRunsExactlyOnce) {
  RunCounter counter(8 * 10000);
  postFromThreads(8, 10000, [&](std::size_t index) {
    // The index is copied because the parameter is gone by the time the task runs; the counter
    // outlives the tasks through waitForAll.
    auto task = [&counter, index] { counter.ran(index); };
    // Mixes delayed tasks, due after 0.1 ms, with immediate ones, so both ways of posting compete
    // for the queue.
    if (index % 16 == 0) {
      queue->after(100'000, task);
    } else {
      queue->async(task);
    }
  });
  counter.waitForAll();
  EXPECT_TRUE(counter.eachRanOnce());
}

}  // namespace
}  // namespace vesk::threading
