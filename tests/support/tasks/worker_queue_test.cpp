#include "support/tasks/WorkerQueue.h"

#include <gtest/gtest.h>
#include <pthread.h>

#include <atomic>
#include <chrono>
#include <climits>
#include <functional>
#include <future>
#include <latch>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "support/tasks/Fence.h"
#include "support/tasks/PromiseHostQueue.h"
#include "support/tasks/RunLoopQueue.h"
#include "support/tasks/WorkerThread.h"
#include "tests/common/stress_test_support.h"
#include "tests/common/task_test_support.h"
#include "tests/common/threading_test_support.h"
#include "tests/common/watchdog.h"

namespace vesk::threading {
namespace {

using testing::DestructionSignal;
using testing::Gate;
using testing::holdQueue;
using testing::Journal;
using testing::onFreshThread;
using testing::postFromThreads;
using testing::RunCounter;
using testing::runOn;

long long monotonicNs() {
  return std::chrono::duration_cast<std::chrono::nanoseconds>(
             std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

// A queue driven by hand on the test thread: passes run exactly where the test says.
class DrivenWorkerQueueTest : public ::testing::Test {
 protected:
  void post(const std::string& label) {
    queue->async([this, label] { journal.add(label); });
  }
  void postLater(long long delayNs, const std::string& label) {
    queue->after(delayNs, [this, label] { journal.add(label); });
  }

  std::shared_ptr<WorkerQueue> queue = std::make_shared<WorkerQueue>();
  Journal journal;
};

TEST_F(DrivenWorkerQueueTest, APassRunsDueDelayedTasksFirstThenPendingOnesInOrder) {
  post("first");
  post("second");
  postLater(-1, "due a");
  postLater(-1, "due b");
  postLater(3'600'000'000'000LL, "in an hour");
  queue->processQueueInternal(false);
  const auto entries = journal.entries();
  ASSERT_EQ(entries.size(), 4U);
  // Equal due times have no fixed order; both run in the pass, before the pending ones.
  EXPECT_TRUE((entries[0] == "due a" && entries[1] == "due b") ||
              (entries[0] == "due b" && entries[1] == "due a"));
  EXPECT_EQ(entries[2], "first");
  EXPECT_EQ(entries[3], "second");
}

TEST_F(DrivenWorkerQueueTest, TasksAddedDuringAPassWaitForTheNextOne) {
  queue->async([this] {
    journal.add("outer");
    post("added");
  });
  queue->processQueueInternal(false);
  EXPECT_EQ(journal.entries(), (std::vector<std::string>{"outer"}));
  queue->processQueueInternal(false);
  EXPECT_EQ(journal.entries(), (std::vector<std::string>{"outer", "added"}));
}

TEST_F(DrivenWorkerQueueTest, RunAllPendingTimersRunsFarFutureTasksInDueOrderOnly) {
  postLater(3'000'000'000'000LL, "third");
  postLater(1'000'000'000'000LL, "first");
  postLater(2'000'000'000'000LL, "second");
  post("immediate");
  queue->runAllPendingTimersForTesting();
  EXPECT_EQ(journal.entries(), (std::vector<std::string>{"first", "second", "third"}));
  queue->processQueueInternal(false);
  EXPECT_EQ(journal.entries().back(), "immediate");
}

TEST_F(DrivenWorkerQueueTest, RunTimersAnswersWhetherDelayedTasksRemain) {
  constexpr long long kUntouched = -7;
  long long delay = kUntouched;
  EXPECT_FALSE(queue->runTimers(&delay)) << "nothing queued";
  EXPECT_EQ(delay, kUntouched);

  constexpr long long kHour = 3'600'000'000'000LL;
  postLater(kHour, "later");
  postLater(-1, "due");
  post("pending");
  EXPECT_TRUE(queue->runTimers(&delay));
  EXPECT_GT(delay, 0);
  EXPECT_LE(delay, kHour);
  EXPECT_EQ(journal.entries(), (std::vector<std::string>{"due"})) << "pending tasks stay";

  delay = kUntouched;
  EXPECT_TRUE(queue->runTimersAndPendingQueue(&delay));
  EXPECT_GT(delay, 0);
  EXPECT_EQ(journal.entries(), (std::vector<std::string>{"due", "pending"}));
  queue->runAllPendingTimersForTesting();
  delay = kUntouched;
  EXPECT_FALSE(queue->runTimers(&delay));
  EXPECT_EQ(delay, kUntouched);
}

// A due time past the clock's range must mean "never", not wrap into the past.
TEST_F(DrivenWorkerQueueTest, AHugeDelaySaturatesInsteadOfOverflowing) {
  postLater(LLONG_MAX, "never");
  queue->processQueueInternal(false);
  long long delay = 0;
  EXPECT_TRUE(queue->runTimers(&delay));
  EXPECT_GT(delay, 0);
  EXPECT_TRUE(journal.entries().empty());
}

TEST_F(DrivenWorkerQueueTest, AttachAndDetachResolveEveryExitRequest) {
  onFreshThread([this] {
    // Made before any queue is current: each waits through a promise of its own.
    Fence first;
    Fence second;
    auto previous = std::make_shared<PromiseHostQueue>();
    previous->attachToCurrentThread();
    queue->attach();
    EXPECT_EQ(TaskQueue::current(), queue);

    EXPECT_TRUE(queue->prepareForExit(&first));
    EXPECT_TRUE(queue->prepareForExit(&second));
    EXPECT_EQ(first.status, FenceStatus::pending);
    queue->detach();
    EXPECT_EQ(TaskQueue::current(), previous);
    EXPECT_EQ(first.status, FenceStatus::resolved);
    EXPECT_EQ(second.status, FenceStatus::resolved);
    previous->detachFromCurrentThread();
  });
}

// The worker is declared last, so it is joined before what its tasks use goes.
class WorkerThreadTest : public ::testing::Test {
 protected:
  Journal journal;
  WorkerThread worker;
  std::shared_ptr<WorkerQueue> queue = worker.taskQueue();
};

TEST_F(WorkerThreadTest, TasksRunInOrderOnTheWorkerWhereTheQueueIsCurrent) {
  std::thread::id ranOn;
  std::shared_ptr<TaskQueue> currentThere;
  queue->async([&] { journal.add("one"); });
  runOn(*queue, [&] {
    journal.add("two");
    ranOn = std::this_thread::get_id();
    currentThere = TaskQueue::current();
  });
  EXPECT_EQ(journal.entries(), (std::vector<std::string>{"one", "two"}));
  EXPECT_NE(ranOn, std::this_thread::get_id());
  EXPECT_EQ(currentThere, queue);
}

TEST_F(WorkerThreadTest, ADelayedTaskRunsNoSoonerThanItsDelay) {
  constexpr long long kDelay = 20'000'000;
  std::promise<long long> ranAt;
  const long long postedAt = monotonicNs();
  queue->after(kDelay, [&] { ranAt.set_value(monotonicNs()); });
  EXPECT_GE(ranAt.get_future().get() - postedAt, kDelay);
}

// The worker sleeps until an hour from now; an earlier task must wake it.
TEST_F(WorkerThreadTest, AnEarlierDelayedTaskWakesTheSleepingWorker) {
  std::atomic<bool> lateRan{false};
  queue->after(3'600'000'000'000LL, [&] { lateRan = true; });
  runOn(*queue, [] {});  // the worker is now asleep on the hour-long deadline
  std::promise<void> earlyRan;
  queue->after(1'000'000, [&] { earlyRan.set_value(); });
  earlyRan.get_future().wait();
  EXPECT_FALSE(lateRan.load());
}

TEST_F(WorkerThreadTest, AHugeDelayNeverComesDueOnARunningWorker) {
  std::atomic<bool> ran{false};
  queue->after(LLONG_MAX, [&] { ran = true; });
  runOn(*queue, [] {});
  EXPECT_FALSE(ran.load());
}

// The waiting task and the one that resolves its fence were taken into the same pass:
// the nested passes must run the rest of that pass, or the worker deadlocks.
TEST_F(WorkerThreadTest, AWaitInsideATaskRunsTheRestOfItsPass) {
  Gate gate;
  holdQueue(*queue, gate);
  Fence* fenceOnWorker = nullptr;
  std::promise<bool> waitAnswer;
  queue->async([&] {
    Fence fence;
    fenceOnWorker = &fence;
    journal.add("wait begins");
    waitAnswer.set_value(fence.wait());
    journal.add("wait ended");
  });
  queue->async([&] {
    journal.add("resolver");
    fenceOnWorker->resolve();
  });
  queue->async([&] { journal.add("after the resolver"); });
  gate.open();
  EXPECT_TRUE(waitAnswer.get_future().get());
  runOn(*queue, [] {});
  EXPECT_EQ(journal.entries(), (std::vector<std::string>{"wait begins", "resolver",
                                                         "after the resolver", "wait ended"}));
}

TEST_F(WorkerThreadTest, AWaitKeepsTheWorkerRunningTasksFromOtherThreads) {
  std::promise<Fence*> fenceMade;
  std::promise<bool> waitAnswer;
  queue->async([&] {
    Fence fence;
    fenceMade.set_value(&fence);
    waitAnswer.set_value(fence.wait());
  });
  Fence* fence = fenceMade.get_future().get();
  runOn(*queue, [&] { journal.add("ran during the wait"); });
  fence->cancel();
  EXPECT_FALSE(waitAnswer.get_future().get()) << "a cancelled fence answers false";
  EXPECT_EQ(journal.entries(), (std::vector<std::string>{"ran during the wait"}));
}

// Both exits land in one pass; the first fence must not be forgotten for the second.
TEST_F(WorkerThreadTest, EveryExitFenceIsResolved) {
  Gate gate;
  holdQueue(*queue, gate);
  Fence first;
  Fence second;
  queue->exit(&first);
  queue->exit(&second);
  gate.open();
  EXPECT_TRUE(second.wait());
  EXPECT_TRUE(first.wait());
  worker.join();
}

// Tasks of the exit's pass still run; what they enqueue is destroyed unrun, and once
// the run has ended the queue refuses work instead of keeping it for good.
TEST_F(WorkerThreadTest, AfterTheExitsPassNothingMoreRuns) {
  Gate gate;
  holdQueue(*queue, gate);
  std::promise<void> leftoverDestroyed;
  std::atomic<bool> leftoverRan{false};
  Fence exitFence;
  queue->exit(&exitFence);
  queue->async([&] {
    journal.add("same pass");
    queue->async([&, signal = std::make_shared<DestructionSignal>(&leftoverDestroyed)] {
      leftoverRan = true;
    });
  });
  gate.open();
  EXPECT_TRUE(exitFence.wait());
  leftoverDestroyed.get_future().wait();
  EXPECT_FALSE(leftoverRan.load());
  EXPECT_EQ(journal.entries(), (std::vector<std::string>{"same pass"}));

  int runs = 0;
  struct Counting : BaseTask {
    explicit Counting(int* runs) : runs(runs) {}
    void internalExecute() override { ++*runs; }
    int* runs;
  };
  std::unique_ptr<BaseTask> task = std::make_unique<Counting>(&runs);
  EXPECT_FALSE(queue->enqueue(std::move(task)));
  ASSERT_NE(task, nullptr) << "a refused task stays with the caller";
  EXPECT_FALSE(queue->enqueueLater(0, std::move(task)));
  ASSERT_NE(task, nullptr);
  EXPECT_EQ(runs, 0);
  worker.join();
}

// An exit made after the run has ended is answered at once instead of never.
TEST_F(WorkerThreadTest, ExitAfterTheEndIsResolvedAtOnce) {
  EXPECT_TRUE(queue->exitSync());
  EXPECT_TRUE(queue->exitSync());
  Fence late;
  queue->exit(&late);
  EXPECT_EQ(late.status, FenceStatus::resolved);
  worker.join();
}

TEST_F(WorkerThreadTest, AFenceOfAStoppedQueueChangesAtOnce) {
  std::unique_ptr<Fence> fence;
  runOn(*queue, [&] { fence = std::make_unique<Fence>(); });
  ASSERT_EQ(fence->queue, queue);
  worker.join();
  fence->resolve();
  EXPECT_EQ(fence->status, FenceStatus::resolved);
}

// The change must not outlive the fence: it is dropped as soon as it is resolved.
TEST_F(WorkerThreadTest, AFenceDroppedRightAfterItsChange) {
  for (const bool fromAnotherThread : {false, true}) {
    SCOPED_TRACE(fromAnotherThread ? "changed from another thread" : "changed on the worker");
    runOn(*queue, [&] {
      auto fence = std::make_unique<Fence>();
      if (fromAnotherThread) {
        std::thread([&fence] { fence->resolve(); }).join();
      } else {
        fence->resolve();
      }
      EXPECT_EQ(fence->status, FenceStatus::resolved);
      fence.reset();
    });
    runOn(*queue, [] {});  // the posted change has run by now
  }
}

TEST_F(WorkerThreadTest, JoinTwiceLeavesTheReleasedQueueAlone) {
  std::weak_ptr<WorkerQueue> watch = queue;
  queue.reset();
  worker.join();
  EXPECT_EQ(worker.taskQueue(), nullptr);
  EXPECT_TRUE(watch.expired());
  worker.join();
}

TEST_F(WorkerThreadTest, SetThreadNameNamesTheWorker) {
  worker.setThreadName("ostra-worker", 3);
  std::string name;
  runOn(*queue, [&] {
    char buffer[16] = {};
    pthread_getname_np(pthread_self(), buffer, sizeof buffer);
    name = buffer;
  });
  EXPECT_EQ(name, "ostra-worker");
}

TEST(WorkerThreadLifetimeTest, DestroyedWithoutJoinItJoins) {
  std::weak_ptr<WorkerQueue> watch;
  std::atomic<bool> ran{false};
  {
    WorkerThread worker;
    watch = worker.taskQueue();
    worker.taskQueue()->async([&] { ran = true; });
  }
  EXPECT_TRUE(ran.load());
  EXPECT_TRUE(watch.expired()) << "the thread has ended and let go of its queue";
}

// The last owner goes inside one of the worker's own tasks: it cannot join itself, so
// it lets the thread end after this pass.
TEST(WorkerThreadLifetimeTest, DestroyedOnItsOwnThreadItStopsTheQueue) {
  auto worker = std::make_unique<WorkerThread>();
  std::shared_ptr<WorkerQueue> queue = worker->taskQueue();
  std::promise<void> laterTaskDestroyed;
  std::atomic<bool> laterTaskRan{false};
  queue->async([&, owned = std::shared_ptr<WorkerThread>(std::move(worker))]() mutable {
    owned.reset();
    queue->async([&, signal = std::make_shared<DestructionSignal>(&laterTaskDestroyed)] {
      laterTaskRan = true;
    });
  });
  laterTaskDestroyed.get_future().wait();
  EXPECT_FALSE(laterTaskRan.load());
}

// Called from one of the worker's own tasks, join and the queue's exitSync cannot wait
// for the thread they run on: they stop the queue after this pass and return at once.
TEST(WorkerThreadLifetimeTest, JoinAndExitSyncOnTheWorkersOwnThreadReturnAtOnce) {
  struct Case {
    const char* label;
    std::function<void(WorkerThread&)> stop;
  };
  const Case cases[] = {
      {"join", [](WorkerThread& worker) { worker.join(); }},
      {"exitSync", [](WorkerThread& worker) { EXPECT_FALSE(worker.taskQueue()->exitSync()); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    testing_support::Watchdog watchdog(std::string("worker stopped from its own thread: ") +
                                       c.label);
    WorkerThread worker;
    std::shared_ptr<WorkerQueue> queue = worker.taskQueue();
    std::promise<void> returned;
    std::promise<void> laterTaskDestroyed;
    std::atomic<bool> laterTaskRan{false};
    queue->async([&] {
      c.stop(worker);
      returned.set_value();
      queue->async([&, signal = std::make_shared<DestructionSignal>(&laterTaskDestroyed)] {
        laterTaskRan = true;
      });
    });
    returned.get_future().wait();
    laterTaskDestroyed.get_future().wait();
    EXPECT_FALSE(laterTaskRan.load()) << "the queue stopped after the pass";
    // From here the thread is stopped or stopping: a join from outside returns too.
    worker.join();
    EXPECT_EQ(worker.taskQueue(), nullptr);
  }
}

// A queue driven from another loop: exitSync there records the exit for that loop.
TEST_F(DrivenWorkerQueueTest, ExitSyncOnTheDrivingThreadRecordsTheExit) {
  testing_support::Watchdog watchdog("exitSync on the driving thread");
  onFreshThread([&] {
    queue->attach();
    EXPECT_FALSE(queue->exitSync());
    post("after the exit");
    queue->internalRunQueue(true);
    EXPECT_TRUE(journal.entries().empty()) << "the loop stops before its next pass";
    queue->detach();
  });
}

// The caller's run loop keeps running while join waits for the worker to stop.
TEST(WorkerThreadLifetimeTest, JoinFromARunLoopThreadRunsItsLoopMeanwhile) {
  onFreshThread([] {
    auto own = TaskQueue::ensureCurrent();
    std::atomic<bool> ownTaskRan{false};
    own->async([&] { ownTaskRan = true; });
    std::atomic<bool> workerRan{false};
    WorkerThread worker;
    // The worker ends only once the caller's own task has run, so that task can only run
    // inside join. The deadline only keeps a broken join from hanging the suite.
    worker.taskQueue()->async([&] {
      const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
      while (!ownTaskRan.load() && std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
      }
      workerRan = true;
    });
    worker.join();
    EXPECT_TRUE(ownTaskRan.load());
    EXPECT_TRUE(workerRan.load());
    EXPECT_EQ(TaskQueue::current(), own);
  });
}

TEST(WorkerQueueStressTest, EveryTaskFromEightThreadsRunsExactlyOnce) {
  RunCounter counter(8 * 10000);
  WorkerThread worker;
  auto queue = worker.taskQueue();
  postFromThreads(8, 10000, [&](std::size_t index) {
    auto task = [&counter, index] { counter.ran(index); };
    if (index % 8 == 0) {
      queue->after(static_cast<long long>(index % 3) * 100'000, task);
    } else {
      queue->async(task);
    }
  });
  counter.waitForAll();
  worker.join();
  EXPECT_TRUE(counter.eachRanOnce());
}

// Many producers go on posting while the queue is asked to exit: tasks claimed before
// the exit run, each once and the immediate ones in each producer's order; every other one is run
// at most once or destroyed unrun (refused, left behind at the end, or gone with the queue); none
// is lost or kept.
TEST(WorkerQueueStressTest, ManyProducersAcrossAnExitEveryTaskRunOnceOrDestroyed) {
  constexpr int kProducers = 16;
  constexpr int kPerProducer = 6000;
  constexpr std::size_t kTotal = std::size_t{kProducers} * kPerProducer;
  testing_support::Watchdog watchdog("many producers across an exit");
  std::vector<std::atomic<int>> ran(kTotal);
  std::vector<std::atomic<int>> destroyed(kTotal);
  // Written on the worker only; read once it has stopped.
  std::vector<int> lastRun(kProducers, -1);
  std::atomic<bool> outOfOrder{false};
  struct Token {
    explicit Token(std::atomic<int>* destroyed) : destroyed(destroyed) {}
    Token(const Token&) = delete;
    Token& operator=(const Token&) = delete;
    ~Token() { destroyed->fetch_add(1); }
    std::atomic<int>* destroyed;
  };
  std::weak_ptr<WorkerQueue> watch;
  {
    auto worker = std::make_unique<WorkerThread>();
    std::shared_ptr<WorkerQueue> queue = worker->taskQueue();
    watch = queue;
    std::latch halfway(kProducers + 1);
    std::latch exitPosted(1);
    std::vector<std::thread> producers;
    for (int p = 0; p < kProducers; ++p) {
      producers.emplace_back([&, p] {
        for (int i = 0; i < kPerProducer; ++i) {
          if (i == kPerProducer / 2) {
            halfway.arrive_and_wait();
            if (p % 2 == 0) {
              exitPosted.wait();  // half of them post only after the exit
            }
          }
          const std::size_t index = std::size_t(p) * kPerProducer + std::size_t(i);
          auto task = [&, p, i, index, token = std::make_shared<Token>(&destroyed[index])] {
            ran[index].fetch_add(1);
            // Delayed tasks run ahead of a pass's pending ones: only those keep order.
            if (i % 97 == 0) {
              return;
            }
            if (i <= lastRun[std::size_t(p)]) {
              outOfOrder = true;
            }
            lastRun[std::size_t(p)] = i;
          };
          if (i % 97 == 0) {
            queue->after(0, std::move(task));
          } else {
            queue->async(std::move(task));
          }
        }
      });
    }
    halfway.arrive_and_wait();
    Fence exitFence;
    queue->exit(&exitFence);
    exitPosted.count_down();
    EXPECT_TRUE(exitFence.wait());
    for (auto& producer : producers) {
      producer.join();
    }
    worker->join();
  }
  EXPECT_TRUE(watch.expired());
  EXPECT_FALSE(outOfOrder.load()) << "a producer's tasks ran out of order";
  for (std::size_t index = 0; index < kTotal; ++index) {
    ASSERT_EQ(destroyed[index].load(), 1) << "task " << index;
    ASSERT_LE(ran[index].load(), 1) << "task " << index;
    const int i = static_cast<int>(index % kPerProducer);
    if (i < kPerProducer / 2 && i % 97 != 0) {
      ASSERT_EQ(ran[index].load(), 1) << "task " << index << " came before the exit";
    }
  }
}

}  // namespace
}  // namespace vesk::threading
