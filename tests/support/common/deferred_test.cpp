/*
 * Checks how VoidDeferred settles, using callbacks that write to a log or set a local, so both the
 * choice of callback and the order can be compared. Callbacks registered before settling wait for
 * resolve or reject; those registered later run inside the registering call, or not at all if they
 * are for the other outcome. Further tests link one deferred to another with resolveWithPromise,
 * then cover throwing, re-entrant and concurrent use.
 */
#include "support/common/VoidDeferred.h"

#include <gtest/gtest.h>

#include <atomic>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

namespace vesk::utils {
namespace {

using ErrorPtr = std::shared_ptr<DeferredError>;

class DeferredTest : public ::testing::Test {
 protected:
  // Held by shared_ptr because following a source that is still pending needs a shared owner.
  std::shared_ptr<VoidDeferred> deferred_ = std::make_shared<VoidDeferred>();
  // Has no lock, so callbacks that write here must run on the test's own thread.
  std::vector<std::string> log_;

  // Registers one callback for each outcome, so a single log entry shows which side ran: "a:then",
  // "a:catch", or "a:catch-null" when reject gave no error.
  void hang(VoidDeferred& deferred, const std::string& name) {
    deferred.then([this, name] { log_.push_back(name + ":then"); });
    deferred.catchRejection([this, name](const ErrorPtr& error) {
      log_.push_back(name + (error ? ":catch" : ":catch-null"));
    });
  }
};

TEST_F(DeferredTest, ResolveRunsWaitingThenCallbacksInOrderAndDropsCatches) {
  hang(*deferred_, "a");
  hang(*deferred_, "b");
  EXPECT_TRUE(log_.empty());
  deferred_->resolve();
  EXPECT_EQ(log_, (std::vector<std::string>{"a:then", "b:then"}));
  // The catches that were waiting went when resolve ran, so this adds nothing to the two entries.
  deferred_->reject();
  EXPECT_EQ(log_.size(), 2u);
}

TEST_F(DeferredTest, LateCallbacksRunAtOnceOnTheRegisteringThreadOrNever) {
  deferred_->resolve();
  // A default id matches no running thread, so equality below also proves that the callback ran
  // before then() returned.
  std::thread::id ranOn;
  deferred_->then([&] { ranOn = std::this_thread::get_id(); });
  EXPECT_EQ(ranOn, std::this_thread::get_id());
  deferred_->catchRejection([this](const ErrorPtr&) { log_.push_back("catch"); });

  VoidDeferred rejected;
  rejected.reject(std::make_shared<InvalidDeferredValue>());
  hang(rejected, "r");
  EXPECT_EQ(log_, (std::vector<std::string>{"r:catch"}));
}

TEST_F(DeferredTest, RejectPassesTheErrorOrNull) {
  const ErrorPtr error = std::make_shared<InvalidDeferredValue>();
  ErrorPtr seen;
  deferred_->catchRejection([&](const ErrorPtr& e) { seen = e; });
  deferred_->then([this] { log_.push_back("then"); });
  deferred_->reject(error);
  EXPECT_EQ(seen, error);
  EXPECT_EQ(seen->type(), getTypeId<InvalidDeferredValue>());
  EXPECT_TRUE(log_.empty());

  VoidDeferred nullError;
  hang(nullError, "n");
  nullError.reject();
  EXPECT_EQ(log_, (std::vector<std::string>{"n:catch-null"}));
}

// With no callbacks waiting, a later registration sees only the last outcome: reject followed by
// resolve counts as resolved.
TEST_F(DeferredTest, SettlingAgainOverwritesTheState) {
  deferred_->reject();
  deferred_->resolve();
  hang(*deferred_, "late");
  EXPECT_EQ(log_, (std::vector<std::string>{"late:then"}));
}

TEST_F(DeferredTest, FollowsAPendingDeferred) {
  auto source = std::make_shared<VoidDeferred>();
  deferred_->resolveWithPromise(source);
  hang(*deferred_, "f");
  EXPECT_TRUE(log_.empty());
  source->resolve();
  EXPECT_EQ(log_, (std::vector<std::string>{"f:then"}));

  auto rejecting = std::make_shared<VoidDeferred>();
  auto follower = std::make_shared<VoidDeferred>();
  follower->resolveWithPromise(rejecting);
  ErrorPtr seen;
  follower->catchRejection([&](const ErrorPtr& e) { seen = e; });
  const ErrorPtr error = std::make_shared<InvalidDeferredValue>();
  rejecting->reject(error);
  EXPECT_EQ(seen, error);
}

TEST_F(DeferredTest, FollowingKeepsTheFollowerAliveUntilTheSourceSettles) {
  auto source = std::make_shared<VoidDeferred>();
  std::weak_ptr<VoidDeferred> weak;
  bool ran = false;
  {
    auto follower = std::make_shared<VoidDeferred>();
    follower->resolveWithPromise(source);
    follower->then([&] { ran = true; });
    weak = follower;
  }
  // The local shared_ptr is gone, so the link to the pending source is what owns the follower;
  // settling the source delivers the outcome and then lets go.
  EXPECT_FALSE(weak.expired());
  source->resolve();
  EXPECT_TRUE(ran);
  EXPECT_TRUE(weak.expired());
}

TEST_F(DeferredTest, FollowsAnAlreadySettledDeferred) {
  auto resolved = std::make_shared<VoidDeferred>();
  resolved->resolve();
  // Settled sources need no shared ownership of the follower.
  VoidDeferred follower;
  follower.resolveWithPromise(resolved);
  hang(follower, "s");

  auto rejected = std::make_shared<VoidDeferred>();
  const ErrorPtr error = std::make_shared<InvalidDeferredValue>();
  rejected->reject(error);
  ErrorPtr seen;
  deferred_->resolveWithPromise(rejected);
  deferred_->catchRejection([&](const ErrorPtr& e) { seen = e; });
  EXPECT_EQ(log_, (std::vector<std::string>{"s:then"}));
  EXPECT_EQ(seen, error);
}

// A stack object has no shared owner to extend its life, so following a pending source throws. The
// source is then resolved from a second thread, which would block in join() if the failed call had
// kept the lock.
TEST_F(DeferredTest, FollowingPendingWithoutSharedOwnerThrowsAndReleasesTheLock) {
  auto source = std::make_shared<VoidDeferred>();
  VoidDeferred unowned;
  EXPECT_THROW(unowned.resolveWithPromise(source), std::bad_weak_ptr);
  // The source's lock was released: another thread can settle it.
  std::thread([&] { source->resolve(); }).join();
  EXPECT_THROW(deferred_->resolveWithPromise(nullptr), std::invalid_argument);
}

TEST_F(DeferredTest, ThrowingCallbackStopsTheRestAndEmptyCallbackThrows) {
  deferred_->then([this] { log_.push_back("first"); });
  deferred_->then([] { throw std::runtime_error("boom"); });
  deferred_->then([this] { log_.push_back("never"); });
  EXPECT_THROW(deferred_->resolve(), std::runtime_error);
  EXPECT_EQ(log_, (std::vector<std::string>{"first"}));
  // Reached after resolve() was called, so this does not cover an empty callback given to a
  // pending deferred.
  EXPECT_THROW(deferred_->then(VoidDeferred::ThenCallback()), std::bad_function_call);
}

// Registering from inside a running callback must neither deadlock nor lose the new callback.
TEST_F(DeferredTest, CallbacksMayCallBackIntoTheDeferred) {
  deferred_->then([this] {
    log_.push_back("outer");
    deferred_->then([this] { log_.push_back("inner"); });
  });
  deferred_->resolve();
  EXPECT_EQ(log_, (std::vector<std::string>{"outer", "inner"}));
}

// Three threads register 20 callbacks each while a fourth resolves, so some may wait and others
// run at once. A lost callback would leave the count below 60 and a repeated one would push it
// above; the 50 rounds vary the timing.
TEST_F(DeferredTest, EveryCallbackRunsOnceWhenRegisteredWhileAnotherThreadSettles) {
  for (int round = 0; round < 50; ++round) {
    auto deferred = std::make_shared<VoidDeferred>();
    std::atomic<int> calls{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < 3; ++t) {
      threads.emplace_back([&] {
        for (int i = 0; i < 20; ++i) {
          deferred->then([&] { calls.fetch_add(1); });
        }
      });
    }
    threads.emplace_back([&] { deferred->resolve(); });
    for (std::thread& thread : threads) {
      thread.join();
    }
    ASSERT_EQ(calls.load(), 60);
  }
}

}  // namespace
}  // namespace vesk::utils
