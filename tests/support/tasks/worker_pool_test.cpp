#include "support/tasks/WorkerPool.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <future>
#include <latch>
#include <memory>
#include <mutex>
#include <set>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "tests/common/stress_test_support.h"
#include "tests/common/task_test_support.h"
#include "tests/common/threading_test_support.h"
#include "tests/common/watchdog.h"

namespace vesk::threading {
namespace {

using testing::DestructionSignal;
using testing::Gate;
using testing::Journal;
using testing::postFromThreads;
using testing::RecordingReports;
using testing::RunCounter;

class FunctionTask : public PoolTask {
 public:
  explicit FunctionTask(std::function<void(WorkerPoolThread*)> body) : body_(std::move(body)) {}
  void run(WorkerPoolThread* thread) override { body_(thread); }

 private:
  std::function<void(WorkerPoolThread*)> body_;
};

std::unique_ptr<PoolTask> task(std::function<void(WorkerPoolThread*)> body) {
  return std::make_unique<FunctionTask>(std::move(body));
}

std::unique_ptr<PoolTask> task(std::function<void()> body) {
  return task([body = std::move(body)](WorkerPoolThread*) { body(); });
}

std::shared_ptr<WorkerPool> startedPool(unsigned long threads) {
  auto pool = std::make_shared<WorkerPool>();
  pool->start(threads);
  return pool;
}

// The pool thread that runs the next shared task, found from inside it.
std::shared_ptr<WorkerPoolThread> onePoolThread(WorkerPool& pool) {
  std::promise<std::shared_ptr<WorkerPoolThread>> found;
  pool.enqueue(task([&] { found.set_value(WorkerPoolThread::current()); }));
  return found.get_future().get();
}

// Blocks until the pool has begun to shut down: from then on it destroys a task at
// once instead of queueing it.
void awaitShutdownBegun(WorkerPool& pool) {
  for (;;) {
    auto destroyed = std::make_shared<std::atomic<bool>>(false);
    struct Probe {
      explicit Probe(std::shared_ptr<std::atomic<bool>> flag) : flag(std::move(flag)) {}
      ~Probe() { *flag = true; }
      std::shared_ptr<std::atomic<bool>> flag;
    };
    pool.enqueue(task([probe = std::make_shared<Probe>(destroyed)] {}));
    if (destroyed->load()) {
      return;
    }
    std::this_thread::yield();
  }
}

TEST(WorkerPoolTest, SharedTasksAreTakenInOrder) {
  auto pool = startedPool(1);
  Journal journal;
  std::latch done(5);
  for (int i = 0; i < 5; ++i) {
    pool->enqueue(task([&, i] {
      journal.add(std::to_string(i));
      done.count_down();
    }));
  }
  done.wait();
  EXPECT_EQ(journal.entries(), (std::vector<std::string>{"0", "1", "2", "3", "4"}));
  pool->join();
}

TEST(WorkerPoolTest, CurrentIsThePoolThreadInsideATaskAndEmptyOutside) {
  auto pool = startedPool(2);
  EXPECT_EQ(WorkerPoolThread::current(), nullptr);
  std::promise<std::pair<std::shared_ptr<WorkerPoolThread>, WorkerPoolThread*>> seen;
  pool->enqueue(task([&](WorkerPoolThread* thread) {
    seen.set_value({WorkerPoolThread::current(), thread});
  }));
  auto [current, given] = seen.get_future().get();
  ASSERT_NE(current, nullptr);
  EXPECT_EQ(current.get(), given);
  pool->join();
}

TEST(WorkerPoolTest, OwnTasksRunOnTheirThreadAfterItsCurrentSharedTask) {
  auto pool = startedPool(1);
  Journal journal;
  Gate gate;
  std::promise<std::shared_ptr<WorkerPoolThread>> busy;
  pool->enqueue(task([&] {
    busy.set_value(WorkerPoolThread::current());
    gate.wait();
    journal.add("shared one");
  }));
  auto thread = busy.get_future().get();
  pool->enqueue(task([&] { journal.add("shared two"); }));
  std::promise<std::thread::id> ownRanOn;
  thread->enqueue(task([&] {
    journal.add("own");
    ownRanOn.set_value(std::this_thread::get_id());
  }));
  std::promise<void> done;
  pool->enqueue(task([&] { done.set_value(); }));
  gate.open();
  done.get_future().wait();
  EXPECT_EQ(journal.entries(), (std::vector<std::string>{"shared one", "own", "shared two"}));
  std::promise<std::thread::id> sharedRanOn;
  pool->enqueue(task([&] { sharedRanOn.set_value(std::this_thread::get_id()); }));
  EXPECT_EQ(ownRanOn.get_future().get(), sharedRanOn.get_future().get());
  pool->join();
}

TEST(WorkerPoolTest, AnOwnTaskWakesItsIdleThread) {
  auto pool = startedPool(3);
  auto thread = onePoolThread(*pool);
  std::promise<std::shared_ptr<WorkerPoolThread>> ranOn;
  thread->enqueue(task([&] { ranOn.set_value(WorkerPoolThread::current()); }));
  EXPECT_EQ(ranOn.get_future().get(), thread);
  pool->join();
}

// An own task queued while its thread drains its list is not in that drain; the thread
// must look at its list again before it sleeps, or the task stalls.
TEST(WorkerPoolTest, AnOwnTaskQueuedDuringADrainStillRuns) {
  auto pool = startedPool(1);
  std::promise<void> secondRan;
  pool->enqueue(task([&](WorkerPoolThread* thread) {
    thread->enqueue(task([&](WorkerPoolThread* sameThread) {
      sameThread->enqueue(task([&] { secondRan.set_value(); }));
    }));
  }));
  secondRan.get_future().wait();
  pool->join();
}

// The drain after a wake-up runs without the pool's lock, so an own task may enqueue
// shared work.
TEST(WorkerPoolTest, AnOwnTaskMayEnqueueSharedWork) {
  auto pool = startedPool(1);
  auto thread = onePoolThread(*pool);
  for (int round = 0; round < 20; ++round) {
    std::promise<void> sharedRan;
    thread->enqueue(task([&] { pool->enqueue(task([&] { sharedRan.set_value(); })); }));
    sharedRan.get_future().wait();
  }
  pool->join();
}

TEST(WorkerPoolTest, AThrowingTaskIsReportedAndThePoolGoesOn) {
  RecordingReports reports;
  auto pool = startedPool(1);
  auto thread = onePoolThread(*pool);
  pool->enqueue(task([] { throw std::runtime_error("shared failure"); }));
  thread->enqueue(task([] { throw 7; }));
  std::promise<void> later;
  pool->enqueue(task([&] { later.set_value(); }));
  later.get_future().wait();
  const auto messages = reports->waitFor(2);
  const std::set<std::string> got(messages.begin(), messages.end());
  EXPECT_EQ(got,
            (std::set<std::string>{"Uncaught " + std::string(typeid(std::runtime_error).name()) +
                                       " while executing ZAV TaskQueue item: shared failure",
                                   "Error while executing Task Queue Item."}));
  pool->join();
}

TEST(WorkerPoolTest, JoinLetsRunningTasksFinishAndDestroysQueuedOnesUnrun) {
  auto pool = startedPool(1);
  Gate gate;
  std::latch started(1);
  std::atomic<bool> runningFinished{false};
  std::atomic<int> queuedRuns{0};
  auto sentinel = std::make_shared<int>(0);
  std::weak_ptr<int> watch = sentinel;
  pool->enqueue(task([&] {
    started.count_down();
    gate.wait();
    runningFinished = true;
  }));
  started.wait();
  for (int i = 0; i < 3; ++i) {
    pool->enqueue(task([&, held = sentinel] { ++queuedRuns; }));
  }
  sentinel.reset();
  std::thread joiner([&] { pool->join(); });
  awaitShutdownBegun(*pool);
  gate.open();
  joiner.join();
  EXPECT_TRUE(runningFinished.load());
  EXPECT_EQ(queuedRuns.load(), 0);
  EXPECT_TRUE(watch.expired());
}

TEST(WorkerPoolTest, JoinWithoutThreadsDoesNothingAndASecondJoinIsHarmless) {
  auto pool = std::make_shared<WorkerPool>();
  pool->join();
  // Not shut down: threads made now still run tasks.
  pool->makeThread();
  std::promise<void> ran;
  pool->enqueue(task([&] { ran.set_value(); }));
  ran.get_future().wait();
  pool->join();
  pool->join();
}

TEST(WorkerPoolTest, APoolNeverJoinedJoinsWhenItGoes) {
  auto pool = startedPool(2);
  std::weak_ptr<WorkerPoolThread> thread = onePoolThread(*pool);
  std::atomic<bool> ran{false};
  pool->enqueue(task([&] { ran = true; }));
  pool.reset();
  EXPECT_TRUE(thread.expired()) << "the pool's threads have ended and been released";
}

// Local objects are destroyed outside the thread's lock: one whose destructor enqueues
// to its own thread must not deadlock the thread's end.
TEST(WorkerPoolTest, ALocalObjectThatEnqueuesWhenDestroyedDoesNotDeadlock) {
  auto pool = startedPool(1);
  std::promise<void> lateTaskDestroyed;
  std::atomic<bool> lateTaskRan{false};
  struct EnqueuesWhenDestroyed : WorkerPoolThread::LocalObject {
    EnqueuesWhenDestroyed(std::promise<void>* destroyed, std::atomic<bool>* ran)
        : destroyed(destroyed), ran(ran) {}
    ~EnqueuesWhenDestroyed() override {
      WorkerPoolThread::current()->enqueue(task(
          [ran = ran, signal = std::make_shared<DestructionSignal>(destroyed)] { *ran = true; }));
    }
    std::promise<void>* destroyed;
    std::atomic<bool>* ran;
  };
  std::promise<void> added;
  pool->enqueue(task([&](WorkerPoolThread* thread) {
    thread->localObjects()[1] =
        std::make_unique<EnqueuesWhenDestroyed>(&lateTaskDestroyed, &lateTaskRan);
    added.set_value();
  }));
  added.get_future().wait();
  pool->join();
  lateTaskDestroyed.get_future().wait();
  EXPECT_FALSE(lateTaskRan.load());
}

// An own task left when the thread ends is destroyed outside the thread's lock, so its
// destructor may enqueue to that thread (refused by then).
TEST(WorkerPoolTest, ALeftOwnTaskThatEnqueuesWhenDestroyedDoesNotDeadlock) {
  auto pool = startedPool(1);
  Gate shutdownBegun;
  std::promise<void> started;
  std::promise<void> lastDestroyed;
  std::atomic<int> leftRuns{0};
  struct EnqueuesWhenDestroyed {
    EnqueuesWhenDestroyed(WorkerPoolThread* thread, std::promise<void>* destroyed)
        : thread(thread), destroyed(destroyed) {}
    ~EnqueuesWhenDestroyed() {
      thread->enqueue(task([signal = std::make_shared<DestructionSignal>(destroyed)] {}));
    }
    WorkerPoolThread* thread;
    std::promise<void>* destroyed;
  };
  pool->enqueue(task([&](WorkerPoolThread* thread) {
    // Runs in the drain after this task; what it queues comes after that drain.
    thread->enqueue(task([&](WorkerPoolThread* sameThread) {
      sameThread->enqueue(task([&, held = std::make_shared<EnqueuesWhenDestroyed>(
                                       sameThread, &lastDestroyed)] { ++leftRuns; }));
    }));
    started.set_value();
    shutdownBegun.wait();
  }));
  // Taken before the shutdown begins, which would otherwise drop it unrun.
  started.get_future().wait();
  std::thread joiner([&] { pool->join(); });
  awaitShutdownBegun(*pool);
  shutdownBegun.open();
  joiner.join();
  lastDestroyed.get_future().wait();
  EXPECT_EQ(leftRuns.load(), 0);
}

// cleanup lets go of the pool while other threads may still enqueue to the thread.
TEST(WorkerPoolTest, EnqueueToAThreadThatIsEndingIsSafe) {
  for (int round = 0; round < 50; ++round) {
    auto pool = startedPool(1);
    auto thread = onePoolThread(*pool);
    std::thread enqueuer([&] {
      for (int i = 0; i < 20; ++i) {
        thread->enqueue(task([] {}));
      }
    });
    pool->join();
    enqueuer.join();
  }
}

// Every thread of a pool of `count` threads, each found from inside a task that holds
// its thread until all have been found.
std::vector<std::weak_ptr<WorkerPoolThread>> everyPoolThread(WorkerPool& pool, int count) {
  struct Found {
    explicit Found(int count) : all(count) {}
    std::latch all;
    std::mutex mutex;
    std::vector<std::weak_ptr<WorkerPoolThread>> threads;
  };
  auto found = std::make_shared<Found>(count);
  for (int i = 0; i < count; ++i) {
    pool.enqueue(task([found] {
      {
        std::lock_guard lock(found->mutex);
        found->threads.push_back(WorkerPoolThread::current());
      }
      found->all.arrive_and_wait();
    }));
  }
  found->all.wait();
  std::lock_guard lock(found->mutex);
  return found->threads;
}

// The pool's last reference goes on one of its own threads, which cannot join itself:
// the pool shuts down, joins the others and leaves that one to end by itself, touching
// nothing of the pool once its task is over.
TEST(WorkerPoolTest, ThePoolGoingOnOneOfItsOwnThreadsEndsEveryThread) {
  constexpr int kThreads = 3;
  struct Case {
    const char* label;
    // Hands the last reference over to the pool's own work and returns.
    std::function<void(std::shared_ptr<WorkerPool>&&)> dropInside;
  };
  const Case cases[] = {
      {"dropped by a shared task",
       [](std::shared_ptr<WorkerPool>&& pool) {
         WorkerPool& target = *pool;
         target.enqueue(task([owned = std::move(pool)]() mutable { owned.reset(); }));
       }},
      {"released with a shared task after it ran",
       [](std::shared_ptr<WorkerPool>&& pool) {
         auto gate = std::make_shared<Gate>();
         auto started = std::make_shared<std::latch>(1);
         pool->enqueue(task([started, gate, owned = pool] {
           started->count_down();
           gate->wait();
         }));
         started->wait();
         pool.reset();
         gate->open();
       }},
      {"dropped by an own task",
       [](std::shared_ptr<WorkerPool>&& pool) {
         auto thread = onePoolThread(*pool);
         thread->enqueue(task([owned = std::move(pool)]() mutable { owned.reset(); }));
       }},
      {"joined by a shared task, then dropped elsewhere before it returns",
       [](std::shared_ptr<WorkerPool>&& pool) {
         auto joined = std::make_shared<std::latch>(1);
         auto dropped = std::make_shared<Gate>();
         pool->enqueue(task([joined, dropped, target = pool.get()] {
           target->join();
           joined->count_down();
           dropped->wait();
         }));
         joined->wait();
         pool.reset();
         dropped->open();
       }},
      {"joined by a shared task, then dropped there",
       [](std::shared_ptr<WorkerPool>&& pool) {
         WorkerPool& target = *pool;
         target.enqueue(task([owned = std::move(pool)]() mutable {
           owned->join();
           owned.reset();
         }));
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    testing_support::Watchdog watchdog(std::string("pool going on its own thread: ") + c.label);
    // Not made with make_shared: the pool's memory then goes with the pool, not with the
    // last weak reference, so that a touch after its end is seen.
    std::shared_ptr<WorkerPool> pool = std::make_unique<WorkerPool>();
    pool->start(kThreads);
    const auto threads = everyPoolThread(*pool, kThreads);
    c.dropInside(std::move(pool));
    // The thread left to end by itself is released when it has.
    for (const auto& thread : threads) {
      while (!thread.expired()) {
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
      }
    }
  }
}

TEST(WorkerPoolTest, InstanceIsOneProcessPoolOfFourThreads) {
  constexpr int kCallers = 8;
  std::vector<std::shared_ptr<WorkerPool>> seen(kCallers);
  std::latch go(kCallers);
  std::vector<std::thread> callers;
  for (int i = 0; i < kCallers; ++i) {
    callers.emplace_back([&, i] {
      go.arrive_and_wait();
      seen[i] = WorkerPool::instance();
    });
  }
  for (auto& caller : callers) {
    caller.join();
  }
  for (const auto& pool : seen) {
    EXPECT_EQ(pool, seen[0]);
  }
  // Four tasks that each wait for the other three get through only on four threads.
  std::latch together(4);
  std::latch done(4);
  for (int i = 0; i < 4; ++i) {
    seen[0]->enqueue(task([&] {
      together.arrive_and_wait();
      done.count_down();
    }));
  }
  done.wait();
}

TEST(WorkerPoolStressTest, EveryTaskFromEightThreadsRunsExactlyOnce) {
  auto pool = startedPool(4);
  std::vector<std::shared_ptr<WorkerPoolThread>> threads(4);
  // Lives until the pool is joined: the tasks may still be inside it after wait returns.
  std::latch together(4);
  for (int i = 0; i < 4; ++i) {
    pool->enqueue(task([&, i] {
      threads[i] = WorkerPoolThread::current();
      together.arrive_and_wait();
    }));
  }
  together.wait();
  RunCounter counter(8 * 10000);
  postFromThreads(8, 10000, [&](std::size_t index) {
    auto work = task([&counter, index] { counter.ran(index); });
    if (index % 4 == 0) {
      threads[index / 4 % 4]->enqueue(std::move(work));
    } else {
      pool->enqueue(std::move(work));
    }
  });
  counter.waitForAll();
  pool->join();
  EXPECT_TRUE(counter.eachRanOnce());
}

}  // namespace
}  // namespace vesk::threading
