#include "support/tasks/RunLoopQueue.h"

#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <future>
#include <limits>
#include <memory>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "support/tasks/PromiseHostQueue.h"
#include "support/tasks/TaskQueue.h"
#include "tests/common/task_test_support.h"

namespace vesk::threading {
namespace {

using testing::Journal;
using testing::onFreshThread;

std::size_t threadCount() {
  std::size_t count = 0;
  for ([[maybe_unused]] const auto& entry :
       std::filesystem::directory_iterator("/proc/self/task")) {
    ++count;
  }
  return count;
}

class FlagTask : public BaseTask {
 public:
  explicit FlagTask(bool* ran) : ran_(ran) {}

 protected:
  void internalExecute() override { *ran_ = true; }

 private:
  bool* ran_;
};

// Sets `ended` once the queue's thread has ended: from a thread-local destructor, which
// runs only after the thread function has returned.
void markThreadEnd(TaskQueue& queue, std::atomic<bool>& ended) {
  queue.async([&ended] {
    struct EndMarker {
      std::atomic<bool>* flag;
      ~EndMarker() { flag->store(true); }
    };
    thread_local EndMarker marker{&ended};
    (void)marker;
  });
}

// What the JS thread's delegate does on a thread whose run loop nobody runs: it must
// start no thread and block nothing, and work left on the queue is freed unrun when
// the thread ends.
TEST(RunLoopQueueTest, AttachOnAThreadNobodyRunsIsHarmless) {
  std::weak_ptr<TaskQueue> watch;
  auto sentinel = std::make_shared<int>(0);
  std::weak_ptr<int> sentinelWatch = sentinel;
  bool ran = false;
  onFreshThread([&] {
    const std::size_t before = threadCount();
    auto queue = TaskQueue::ensureCurrent();
    EXPECT_EQ(threadCount(), before);
    watch = queue;
    queue->async([&ran, held = std::move(sentinel)] { ran = true; });
    queue->after(0, [&ran] { ran = true; });
  });
  EXPECT_TRUE(watch.expired());
  EXPECT_TRUE(sentinelWatch.expired());
  EXPECT_FALSE(ran);
}

TEST(RunLoopQueueTest, AttachAndMakeNeedASharedOwner) {
  onFreshThread([] {
    RunLoopQueue unowned;
    EXPECT_THROW(unowned.attach(), std::bad_weak_ptr);
    EXPECT_THROW(unowned.make(), std::bad_weak_ptr);
    EXPECT_EQ(TaskQueue::current(), nullptr);
  });
}

TEST(RunLoopQueueTest, UnattachedQueueRefusesTasksAndExitsAtOnce) {
  auto queue = std::make_shared<RunLoopQueue>();
  bool ran = false;
  std::unique_ptr<BaseTask> task = std::make_unique<FlagTask>(&ran);
  EXPECT_FALSE(queue->enqueue(std::move(task)));
  EXPECT_FALSE(queue->enqueueLater(0, std::move(task)));
  ASSERT_NE(task, nullptr);
  EXPECT_FALSE(ran);
  EXPECT_TRUE(queue->exitSync());
}

TEST(RunLoopQueueTest, MadeQueueIsCurrentOnItsOwnThread) {
  auto queue = std::make_shared<RunLoopQueue>();
  queue->make();
  std::promise<std::shared_ptr<TaskQueue>> seen;
  std::promise<std::thread::id> where;
  queue->async([&] {
    seen.set_value(TaskQueue::current());
    where.set_value(std::this_thread::get_id());
  });
  EXPECT_EQ(seen.get_future().get(), queue);
  EXPECT_NE(where.get_future().get(), std::this_thread::get_id());
  EXPECT_EQ(TaskQueue::current(), nullptr);
  // One thread per queue at a time; after a full stop the queue can be started again.
  EXPECT_THROW(queue->make(), std::logic_error);
  EXPECT_TRUE(queue->exitSync());
  queue->make();
  std::promise<void> ranAgain;
  queue->async([&ranAgain] { ranAgain.set_value(); });
  ranAgain.get_future().wait();
  EXPECT_TRUE(queue->exitSync());
}

TEST(RunLoopQueueTest, ExitSyncFromAnotherThreadReturnsAfterTheQueueThreadEnded) {
  auto queue = std::make_shared<RunLoopQueue>();
  queue->make();
  std::atomic<bool> threadEnded{false};
  markThreadEnd(*queue, threadEnded);
  EXPECT_TRUE(queue->exitSync());
  EXPECT_TRUE(threadEnded);
  // The thread has dropped its reference to the queue.
  EXPECT_EQ(queue.use_count(), 1);
  // Detached now: a further exit completes at once and tasks are refused.
  EXPECT_TRUE(queue->exitSync());
  bool ran = false;
  std::unique_ptr<BaseTask> task = std::make_unique<FlagTask>(&ran);
  EXPECT_FALSE(queue->enqueue(std::move(task)));
  EXPECT_NE(task, nullptr);
}

// Several threads stopping the queue at once: its thread is joined exactly once, and
// every caller returns only after it has ended.
TEST(RunLoopQueueTest, ExitSyncFromSeveralThreadsAtOnce) {
  constexpr int kCallers = 4;
  auto queue = std::make_shared<RunLoopQueue>();
  queue->make();
  std::atomic<bool> threadEnded{false};
  markThreadEnd(*queue, threadEnded);
  std::promise<void> go;
  std::shared_future<void> start = go.get_future().share();
  std::vector<char> answers(kCallers, 0);
  std::vector<char> endedOnReturn(kCallers, 0);
  std::vector<std::thread> callers;
  for (int i = 0; i < kCallers; ++i) {
    callers.emplace_back([&, i] {
      start.wait();
      answers[i] = queue->exitSync();
      endedOnReturn[i] = threadEnded.load();
    });
  }
  go.set_value();
  for (auto& caller : callers) {
    caller.join();
  }
  EXPECT_EQ(answers, std::vector<char>(kCallers, 1));
  EXPECT_EQ(endedOnReturn, std::vector<char>(kCallers, 1));
  EXPECT_EQ(queue.use_count(), 1);
}

TEST(RunLoopQueueTest, ExitSyncOnTheQueueThreadItself) {
  auto queue = std::make_shared<RunLoopQueue>();
  queue->make();
  std::promise<bool> answer;
  queue->async([&] { answer.set_value(queue->exitSync()); });
  EXPECT_TRUE(answer.get_future().get());
  // The thread ends on its own; this joins it.
  EXPECT_TRUE(queue->exitSync());
  EXPECT_EQ(queue.use_count(), 1);
}

// exit on the queue's own thread with no wait in progress detaches at once: the
// former current queue is back and the fence is resolved before exit returns,
// whether the fence is served by a promise or by the exiting queue itself.
TEST(RunLoopQueueTest, ExitOnItsOwnThreadDetachesAtOnce) {
  for (const bool fenceOnExitingQueue : {false, true}) {
    SCOPED_TRACE(fenceOnExitingQueue ? "fence on the exiting queue" : "promise fence");
    onFreshThread([fenceOnExitingQueue] {
      auto former = std::make_shared<PromiseHostQueue>();
      std::unique_ptr<Fence> fence;
      if (!fenceOnExitingQueue) {
        fence = std::make_unique<Fence>();  // served by a fresh promise queue
      }
      former->attachToCurrentThread();
      auto queue = std::make_shared<RunLoopQueue>();
      queue->attach();
      ASSERT_EQ(TaskQueue::current(), queue);
      if (fenceOnExitingQueue) {
        fence = std::make_unique<Fence>();
        ASSERT_EQ(fence->queue, queue);
      }
      queue->exit(fence.get());
      EXPECT_EQ(fence->status, FenceStatus::resolved);
      EXPECT_EQ(TaskQueue::current(), former);
      former->detachFromCurrentThread();
    });
  }
}

TEST(RunLoopQueueTest, ExitDuringAWaitDetachesWhenTheOutermostWaitEnds) {
  auto queue = std::make_shared<RunLoopQueue>();
  queue->make();
  Fence exitFence;
  bool currentDuringWait = false;
  FenceStatus exitStatusDuringWait = FenceStatus::resolved;
  bool currentAfterInnerWait = false;
  bool detachedAfterOuterWait = false;
  queue->async([&] {
    Fence outer;
    queue->async([&] {
      Fence inner;
      queue->async([&] {
        queue->exit(&exitFence);
        currentDuringWait = TaskQueue::current() == queue;
        exitStatusDuringWait = exitFence.status;
        inner.resolve();
      });
      inner.wait();
      currentAfterInnerWait = TaskQueue::current() == queue;
      outer.resolve();
    });
    outer.wait();
    detachedAfterOuterWait = TaskQueue::current() == nullptr;
  });
  EXPECT_TRUE(exitFence.wait());
  EXPECT_TRUE(queue->exitSync());
  EXPECT_TRUE(currentDuringWait);
  EXPECT_EQ(exitStatusDuringWait, FenceStatus::pending);
  EXPECT_TRUE(currentAfterInnerWait);
  EXPECT_TRUE(detachedAfterOuterWait);
}

// Every exit that comes in during one wait has its fence resolved when the queue
// detaches, not just the last one.
TEST(RunLoopQueueTest, EachExitDuringAWaitIsResolvedAtTheDetach) {
  auto queue = std::make_shared<RunLoopQueue>();
  queue->make();
  Fence first;
  Fence second;
  queue->async([&] {
    Fence waited;
    queue->async([&] {
      queue->exit(&first);
      queue->exit(&second);
      waited.resolve();
    });
    waited.wait();
  });
  EXPECT_TRUE(second.wait());
  // Resolved before the last one, on the queue's thread.
  EXPECT_EQ(first.status, FenceStatus::resolved);
  EXPECT_TRUE(queue->exitSync());
}

// Inside a wait on the queue the exit cannot complete before the wait ends; exitSync
// records it and answers false instead of blocking the thread for good.
TEST(RunLoopQueueTest, ExitSyncDuringAWaitOnTheSameQueueDoesNotBlock) {
  auto queue = std::make_shared<RunLoopQueue>();
  queue->make();
  std::promise<bool> answer;
  queue->async([&] {
    Fence fence;
    queue->async([&] {
      answer.set_value(queue->exitSync());
      fence.resolve();
    });
    fence.wait();
  });
  EXPECT_FALSE(answer.get_future().get());
  // The wait detached the queue when it ended, so the thread winds down.
  EXPECT_TRUE(queue->exitSync());
  EXPECT_EQ(queue.use_count(), 1);
}

// An exit posted from another thread that never gets to run, because the queue
// stopped and its loop went away first, still resolves its fence.
TEST(RunLoopQueueTest, ExitPostedToAQueueThatStopsFirstStillResolvesItsFence) {
  auto queue = std::make_shared<RunLoopQueue>();
  std::promise<void> attached;
  std::promise<void> exitPosted;
  std::thread owner([&] {
    queue->attach();
    attached.set_value();
    exitPosted.get_future().wait();
    queue->detach();
  });
  attached.get_future().wait();
  Fence fence;
  queue->exit(&fence);
  exitPosted.set_value();
  EXPECT_TRUE(fence.wait());
  owner.join();
}

TEST(RunLoopQueueTest, DelayedTasksRunByDueTime) {
  auto queue = std::make_shared<RunLoopQueue>();
  queue->make();
  Journal journal;
  std::atomic<int> remaining{4};
  std::promise<void> allRan;
  // Posted from one task on the queue thread, so that no timer can fire before the
  // others are in place.
  queue->async([&] {
    const std::vector<std::pair<long long, std::string>> posts = {
        {30'000'000, "30ms"}, {0, "0ms"}, {20'000'000, "20ms"}, {10'000'000, "10ms"}};
    for (const auto& [delay, name] : posts) {
      queue->after(delay, [&, name = name] {
        journal.add(name);
        if (--remaining == 0) {
          allRan.set_value();
        }
      });
    }
  });
  allRan.get_future().wait();
  EXPECT_TRUE(queue->exitSync());
  EXPECT_EQ(journal.entries(), (std::vector<std::string>{"0ms", "10ms", "20ms", "30ms"}));
}

// A delay longer than the clock can count means never before the loop ends, not at
// once; long delays the clock can count wait as well.
TEST(RunLoopQueueTest, DelayTooLongToCountNeverRunsBeforeTheLoopEnds) {
  for (const long long delay :
       {std::numeric_limits<long long>::max(), std::numeric_limits<long long>::max() / 4 * 3}) {
    SCOPED_TRACE(delay);
    auto queue = std::make_shared<RunLoopQueue>();
    queue->make();
    Journal journal;
    auto sentinel = std::make_shared<int>(0);
    std::weak_ptr<int> watch = sentinel;
    std::promise<void> shortRan;
    // Both posted from one task, so that both are in place before a timer pass.
    queue->async([&] {
      queue->after(delay, [&journal, held = std::move(sentinel)] { journal.add("long"); });
      queue->after(0, [&] {
        journal.add("short");
        shortRan.set_value();
      });
    });
    shortRan.get_future().wait();
    EXPECT_TRUE(queue->exitSync());
    EXPECT_EQ(journal.entries(), std::vector<std::string>{"short"});
    // Destroyed unrun with the loop.
    EXPECT_TRUE(watch.expired());
  }
}

TEST(RunLoopQueueTest, TasksPostedFromTheQueueThreadRunOnALaterPass) {
  auto queue = std::make_shared<RunLoopQueue>();
  queue->make();
  bool ranInsideAsync = true;
  bool ranInsideAfter = true;
  std::promise<void> bothRan;
  std::atomic<int> remaining{2};
  auto done = [&] {
    if (--remaining == 0) {
      bothRan.set_value();
    }
  };
  std::atomic<bool> asyncRan{false};
  std::atomic<bool> afterRan{false};
  queue->async([&] {
    queue->async([&] {
      asyncRan = true;
      done();
    });
    ranInsideAsync = asyncRan;
    queue->after(0, [&] {
      afterRan = true;
      done();
    });
    ranInsideAfter = afterRan;
  });
  bothRan.get_future().wait();
  EXPECT_TRUE(queue->exitSync());
  EXPECT_FALSE(ranInsideAsync);
  EXPECT_FALSE(ranInsideAfter);
}

TEST(RunLoopQueueTest, TasksFromManyThreadsAllRunInEachPostersOrder) {
  auto queue = std::make_shared<RunLoopQueue>();
  queue->make();
  constexpr int kPosters = 4;
  constexpr int kTasksEach = 200;
  std::vector<std::vector<int>> seen(kPosters);
  std::vector<std::thread> posters;
  for (int p = 0; p < kPosters; ++p) {
    posters.emplace_back([&, p] {
      for (int i = 0; i < kTasksEach; ++i) {
        queue->async([&seen, p, i] { seen[p].push_back(i); });
      }
    });
  }
  for (auto& poster : posters) {
    poster.join();
  }
  EXPECT_TRUE(queue->exitSync());
  for (int p = 0; p < kPosters; ++p) {
    ASSERT_EQ(seen[p].size(), static_cast<std::size_t>(kTasksEach));
    for (int i = 0; i < kTasksEach; ++i) {
      EXPECT_EQ(seen[p][i], i);
    }
  }
}

TEST(RunLoopQueueTest, ReattachAfterDetach) {
  onFreshThread([] {
    auto queue = std::make_shared<RunLoopQueue>();
    queue->attach();
    Fence exitFence;
    queue->exit(&exitFence);
    EXPECT_EQ(TaskQueue::current(), nullptr);
    queue->attach();
    EXPECT_EQ(TaskQueue::current(), queue);
    Fence fence;
    queue->async([&fence] { fence.resolve(); });
    EXPECT_TRUE(fence.wait());
    queue->detach();
    EXPECT_EQ(TaskQueue::current(), nullptr);
  });
}

}  // namespace
}  // namespace vesk::threading
