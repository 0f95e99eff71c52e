#include "support/tasks/ThreadedDisposal.h"

#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <future>
#include <latch>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "support/tasks/WorkerThread.h"
#include "tests/common/task_test_support.h"
#include "tests/common/threading_test_support.h"

namespace vesk::threading {
namespace {

using testing::Gate;
using testing::holdQueue;
using testing::Journal;
using testing::onFreshThread;
using testing::runOn;

// Callbacks are registered on the worker ("thread A") and disposed from the test thread.
class ThreadedDisposalTest : public ::testing::Test {
 protected:
  ~ThreadedDisposalTest() override { worker.join(); }

  std::function<void()> recording(const std::string& label) {
    return [this, label] {
      journal.add(label);
      ranOn = std::this_thread::get_id();
    };
  }
  std::shared_ptr<DisposalToken> addOnWorker(const std::string& label) {
    std::shared_ptr<DisposalToken> token;
    runOn(queue(), [&] { token = disposal->addCallback(recording(label)); });
    return token;
  }
  // Runs everything the worker has been given so far. A pass destroys its tasks after
  // the last has run, so a second round makes sure they are gone too.
  void flushWorker() {
    runOn(queue(), [] {});
    runOn(queue(), [] {});
  }
  std::thread::id workerId() {
    std::thread::id id;
    runOn(queue(), [&] { id = std::this_thread::get_id(); });
    return id;
  }
  WorkerQueue& queue() { return *worker.taskQueue(); }

  WorkerThread worker;
  std::shared_ptr<ThreadedDisposal> disposal = std::make_shared<ThreadedDisposal>();
  Journal journal;
  std::thread::id ranOn;
};

TEST_F(ThreadedDisposalTest, DestroyAllRunsTheCallbackOnItsOwnQueue) {
  addOnWorker("callback");
  disposal->destroyAll();
  flushWorker();
  EXPECT_EQ(journal.entries(), (std::vector<std::string>{"callback"}));
  EXPECT_EQ(ranOn, workerId());
}

TEST_F(ThreadedDisposalTest, CallbacksArePostedNewestFirst) {
  addOnWorker("one");
  addOnWorker("two");
  addOnWorker("three");
  disposal->destroyAll();
  flushWorker();
  EXPECT_EQ(journal.entries(), (std::vector<std::string>{"three", "two", "one"}));
}

TEST_F(ThreadedDisposalTest, CancelBeforeDestroyAllDropsTheCallbackAndLeavesTheList) {
  auto token = addOnWorker("cancelled");
  EXPECT_EQ(token.use_count(), 2) << "held here and by the owner's list";
  token->cancel();
  EXPECT_EQ(token.use_count(), 1);
  disposal->destroyAll();
  flushWorker();
  EXPECT_TRUE(journal.entries().empty());
}

TEST_F(ThreadedDisposalTest, ExecuteThenDestroyAllRunsTheCallbackOnce) {
  auto token = addOnWorker("callback");
  token->execute();
  flushWorker();
  EXPECT_EQ(token.use_count(), 1) << "execute leaves the owner's list";
  disposal->destroyAll();
  token->execute();
  flushWorker();
  EXPECT_EQ(journal.entries(), (std::vector<std::string>{"callback"}));
}

TEST_F(ThreadedDisposalTest, CancelAfterDestroyAllStopsTheCallbackAlreadyPosted) {
  auto token = addOnWorker("callback");
  Gate gate;
  holdQueue(queue(), gate);
  disposal->destroyAll();
  token->cancel();
  gate.open();
  flushWorker();
  EXPECT_TRUE(journal.entries().empty());
}

// A cancelled callback is destroyed on its own queue's thread, or at once when the
// canceller is already there.
TEST_F(ThreadedDisposalTest, ACancelledCallbackIsDestroyedOnItsQueue) {
  struct RecordsDestruction {
    explicit RecordsDestruction(std::promise<std::thread::id>* where) : where(where) {}
    ~RecordsDestruction() { where->set_value(std::this_thread::get_id()); }
    std::promise<std::thread::id>* where;
  };
  const std::thread::id worker = workerId();
  {
    std::promise<std::thread::id> destroyedOn;
    std::shared_ptr<DisposalToken> token;
    runOn(queue(), [&] {
      token = disposal->addCallback([held = std::make_shared<RecordsDestruction>(&destroyedOn)] {});
    });
    token->cancel();
    EXPECT_EQ(destroyedOn.get_future().get(), worker) << "cancelled from another thread";
  }
  {
    std::promise<std::thread::id> destroyedOn;
    std::future<std::thread::id> destroyed = destroyedOn.get_future();
    bool destroyedInsideCancel = false;
    runOn(queue(), [&] {
      auto token =
          disposal->addCallback([held = std::make_shared<RecordsDestruction>(&destroyedOn)] {});
      token->cancel();
      destroyedInsideCancel =
          destroyed.wait_for(std::chrono::seconds(0)) == std::future_status::ready;
    });
    EXPECT_TRUE(destroyedInsideCancel) << "cancelled on its own queue";
    EXPECT_EQ(destroyed.get(), worker);
  }
}

// setCallback when the token cannot store a callback: called at once, unless a cancel
// finished the token, then dropped unrun.
TEST_F(ThreadedDisposalTest, SetCallbackOnATokenThatCannotStoreIt) {
  struct Case {
    const char* label;
    std::function<std::shared_ptr<DisposalToken>(ThreadedDisposal&)> makeToken;
    bool runsAtOnce;
  };
  const Case cases[] = {
      {"disposed before a callback was set",
       [](ThreadedDisposal& owner) {
         auto token = owner.createToken();
         owner.destroyAll();
         return token;
       },
       true},
      {"already armed", [](ThreadedDisposal& owner) { return owner.addCallback([] {}); }, true},
      {"disposed, then cancelled",
       [](ThreadedDisposal& owner) {
         auto token = owner.createToken();
         owner.destroyAll();
         token->cancel();
         return token;
       },
       true},
      {"cancelled before a callback was set",
       [](ThreadedDisposal& owner) {
         auto token = owner.createToken();
         token->cancel();
         return token;
       },
       false},
      {"cancelled while armed",
       [](ThreadedDisposal& owner) {
         auto token = owner.addCallback([] {});
         token->cancel();
         return token;
       },
       false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    disposal = std::make_shared<ThreadedDisposal>();
    runOn(queue(), [&] {
      auto token = c.makeToken(*disposal);
      bool ran = false;
      auto sentinel = std::make_shared<int>(0);
      std::weak_ptr<int> watch = sentinel;
      token->setCallback([&ran, held = std::move(sentinel)] { ran = true; });
      EXPECT_EQ(ran, c.runsAtOnce);
      EXPECT_TRUE(watch.expired()) << "the token does not keep it";
    });
  }
}

// Its callback has run on its queue: a cancel from another thread finds the token
// finished and leaves it so, and a callback set afterwards runs at once.
TEST_F(ThreadedDisposalTest, ACancelAfterTheCallbackRanLeavesTheTokenFinished) {
  auto token = addOnWorker("callback");
  token->execute();
  flushWorker();
  token->cancel();
  bool ran = false;
  token->setCallback([&] { ran = true; });
  EXPECT_TRUE(ran);
  EXPECT_EQ(journal.entries(), (std::vector<std::string>{"callback"}));
}

TEST_F(ThreadedDisposalTest, AnArmedTokenKeepsItsCallbackWhenAnotherIsSet) {
  std::shared_ptr<DisposalToken> token;
  runOn(queue(), [&] {
    token = disposal->createToken();
    token->setCallback(recording("stored"));
    token->setCallback(recording("second"));
  });
  EXPECT_EQ(journal.entries(), (std::vector<std::string>{"second"}));
  disposal->destroyAll();
  flushWorker();
  EXPECT_EQ(journal.entries(), (std::vector<std::string>{"second", "stored"}));
}

// destroyAll has emptied the list: a removal afterwards must not touch the entry it
// no longer holds.
TEST_F(ThreadedDisposalTest, RemoveTaskAfterDestroyAllLeavesTheListAlone) {
  auto token = addOnWorker("callback");
  auto other = addOnWorker("other");
  disposal->destroyAll();
  token->removeTask();
  token->removeTask();
  auto later = addOnWorker("later");
  later->removeTask();
  EXPECT_EQ(later.use_count(), 1);
  flushWorker();
  EXPECT_EQ(journal.entries(), (std::vector<std::string>{"other", "callback"}));
}

TEST_F(ThreadedDisposalTest, RemoveTaskAfterTheOwnerIsGoneDoesNothing) {
  auto token = addOnWorker("callback");
  disposal.reset();
  token->removeTask();
  flushWorker();
  EXPECT_EQ(journal.entries(), (std::vector<std::string>{"callback"})) << "run by the destructor";
}

TEST(ThreadedDisposalNoQueueTest, ACallbackFromAThreadWithoutAQueueRunsInTheBackground) {
  auto disposal = std::make_shared<ThreadedDisposal>();
  std::promise<std::thread::id> ranOn;
  onFreshThread(
      [&] { disposal->addCallback([&] { ranOn.set_value(std::this_thread::get_id()); }); });
  disposal->destroyAll();
  EXPECT_NE(ranOn.get_future().get(), std::this_thread::get_id());
}

TEST(ThreadedDisposalOwnerTest, AnOwnerNoSharedPointerOwnsThrows) {
  ThreadedDisposal unowned;
  EXPECT_THROW(unowned.addCallback([] {}), std::bad_weak_ptr);
  EXPECT_THROW(unowned.createToken(), std::bad_weak_ptr);
}

// execute, cancel and destroyAll race from several threads: no callback runs twice,
// and one that nobody cancelled runs exactly once.
TEST(ThreadedDisposalStressTest, RacingDisposalsRunEachCallbackAtMostOnce) {
  constexpr int kTokens = 2000;
  WorkerThread worker;
  for (int round = 0; round < 10; ++round) {
    auto disposal = std::make_shared<ThreadedDisposal>();
    std::vector<std::atomic<int>> runs(kTokens);
    std::vector<std::shared_ptr<DisposalToken>> tokens(kTokens);
    runOn(*worker.taskQueue(), [&] {
      for (int i = 0; i < kTokens; ++i) {
        tokens[i] = disposal->addCallback([&runs, i] { runs[i].fetch_add(1); });
      }
    });
    std::latch go(3);
    std::thread executor([&] {
      go.arrive_and_wait();
      for (int i = 0; i < kTokens; i += 2) {
        tokens[i]->execute();
      }
    });
    std::thread canceller([&] {
      go.arrive_and_wait();
      for (int i = 1; i < kTokens; i += 4) {
        tokens[i]->cancel();
      }
    });
    go.arrive_and_wait();
    disposal->destroyAll();
    executor.join();
    canceller.join();
    runOn(*worker.taskQueue(), [] {});
    for (int i = 0; i < kTokens; ++i) {
      const bool cancelled = i % 4 == 1;
      if (cancelled) {
        ASSERT_LE(runs[i].load(), 1) << "token " << i;
      } else {
        ASSERT_EQ(runs[i].load(), 1) << "token " << i;
      }
    }
  }
  worker.join();
}

// cancel and setCallback race on tokens from two owners: one owner disposed before the
// race, whose tokens are finished, so every callback set on them runs exactly once (at
// once, on the setting thread), and one that lives on, whose tokens the cancels finish
// or find armed, so none of their callbacks runs.
TEST(ThreadedDisposalStressTest, CancelRacingSetCallbackDropsOnlyWhatItFinished) {
  constexpr int kTokens = 2000;
  WorkerThread setter;
  for (int round = 0; round < 10; ++round) {
    auto disposed = std::make_shared<ThreadedDisposal>();
    auto living = std::make_shared<ThreadedDisposal>();
    std::vector<std::shared_ptr<DisposalToken>> tokens;
    for (int i = 0; i < kTokens; ++i) {
      tokens.push_back(i % 2 == 0 ? disposed->createToken() : living->createToken());
    }
    disposed->destroyAll();
    std::vector<std::atomic<int>> runs(kTokens);
    std::latch go(2);
    std::thread canceller([&] {
      go.arrive_and_wait();
      for (auto& token : tokens) {
        token->cancel();
      }
    });
    runOn(*setter.taskQueue(), [&] {
      go.arrive_and_wait();
      for (int i = 0; i < kTokens; ++i) {
        tokens[i]->setCallback([&runs, i] { runs[i].fetch_add(1); });
      }
    });
    canceller.join();
    living->destroyAll();
    // Callbacks that cancel dropped are destroyed on the setter's queue: let it go by.
    runOn(*setter.taskQueue(), [] {});
    runOn(*setter.taskQueue(), [] {});
    for (int i = 0; i < kTokens; ++i) {
      ASSERT_EQ(runs[i].load(), i % 2 == 0 ? 1 : 0) << "token " << i;
    }
  }
  setter.join();
}

}  // namespace
}  // namespace vesk::threading
