// Handing work to a Context's JS thread through its delegate.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <sstream>
#include <thread>
#include <vector>

#include "binding/context/Context.h"
#include "tests/common/fake_engine.h"

namespace {

using testing::ElementsAre;
using vesk::krel::Context;

using Post = void (*)(Context&, Context::ScheduledTask&&);

// One way of handing a task to a Context, so that a test can run the same check over each row.
// runsWhenDestroyed is the outcome expected for a task posted after the Context was destroyed.
struct PostCase {
  const char* name;
  Post post;
  bool runsWhenDestroyed;
};

// Tests depend on the order and number of rows: they compare the delegate's recorded kinds with
// this sequence, read the delay of "after" at index 2 and expect 4 posts in all. The lambdas
// capture nothing, which is what lets them convert to the plain function pointer Post.
const PostCase kPosts[] = {
    {"async", [](Context& c, Context::ScheduledTask&& t) { c.async(std::move(t)); }, false},
    {"sync", [](Context& c, Context::ScheduledTask&& t) { c.sync(std::move(t)); }, false},
    {"after", [](Context& c, Context::ScheduledTask&& t) { c.after(7, std::move(t)); }, false},
    {"forceAsync", [](Context& c, Context::ScheduledTask&& t) { c.forceAsync(std::move(t)); },
     true},
};

// The fake engine has to be installed before Context::create, which calls into it. Tests may leave
// a destroyed Context in the member, since a repeated destroy does nothing.
class SchedulingTest : public testing::Test {
 protected:
  void SetUp() override {
    fake::install();
    context = Context::create(false, "c");
  }
  void TearDown() override {
    // Null when a test has dropped the last owner itself.
    if (context != nullptr) {
      context->destroy();
    }
  }

  std::shared_ptr<Context> context;
};

TEST_F(SchedulingTest, WithoutADelegateEveryPostLogsOneErrorAndRunsNothing) {
  fake::LogCapture log;
  int ran = 0;
  for (const PostCase& c : kPosts) {
    c.post(*context, [&](const std::shared_ptr<Context>&) { ++ran; });
  }
  std::ostringstream address;
  address << static_cast<const void*>(context.get());
  auto lines = log.lines();
  ASSERT_EQ(lines.size(), 4u);
  for (const auto& [level, line] : lines) {
    EXPECT_EQ(level, vesk::utils::LogLevel::Error);
    EXPECT_EQ(line, "[general] No async handler for JavaScript context " + address.str());
  }
  EXPECT_EQ(ran, 0);

  // With no delegate there is no thread to compare with, so isOnJsThread answers true on any
  // thread. The join comes before the read, so the write to elsewhere is complete.
  bool elsewhere = false;
  std::thread([&] { elsewhere = context->isOnJsThread(); }).join();
  EXPECT_TRUE(context->isOnJsThread());
  EXPECT_TRUE(elsewhere);
}

TEST_F(SchedulingTest, AGoneDelegateIsTheSameAsNone) {
  auto delegate = std::make_shared<fake::QueueDelegate>();
  context->setDelegate(delegate);
  // The Context does not keep its delegate alive. Once this only owner lets go, a post takes the
  // same path as with no delegate and logs one error.
  delegate.reset();
  fake::LogCapture log;
  context->async([](const std::shared_ptr<Context>&) {});
  EXPECT_EQ(log.lines().size(), 1u);
}

TEST_F(SchedulingTest, EachPostReachesTheDelegatesOperationOfTheSameName) {
  auto delegate = std::make_shared<fake::QueueDelegate>();
  context->setDelegate(delegate);
  std::vector<Context*> seen;
  for (const PostCase& c : kPosts) {
    c.post(*context, [&](const std::shared_ptr<Context>& live) { seen.push_back(live.get()); });
  }
  EXPECT_THAT(delegate->kinds(), ElementsAre("async", "sync", "after", "forceAsync"));
  // The delay travels unchanged, in nanoseconds.
  EXPECT_EQ(delegate->delays()[2], 7);
  // runPending answers how many queued entries it ran, here one for each row.
  EXPECT_EQ(delegate->runPending(), 4u);
  EXPECT_EQ(seen, std::vector<Context*>(4, context.get()));

  // Once a delegate is set the answer depends on the thread: false on a new one, true on the
  // test's own.
  std::thread([&] { EXPECT_FALSE(context->isOnJsThread()); }).join();
  EXPECT_TRUE(context->isOnJsThread());
}

TEST_F(SchedulingTest, OnADestroyedContextOnlyForceAsyncPostsAndRuns) {
  auto delegate = std::make_shared<fake::QueueDelegate>();
  context->setDelegate(delegate);
  context->destroy();
  fake::LogCapture log;
  for (const PostCase& c : kPosts) {
    bool ran = false;
    c.post(*context, [&](const std::shared_ptr<Context>& live) {
      ran = true;
      EXPECT_TRUE(live->destroyed.load());
    });
    // Drained within each turn of the loop because the task refers to ran, which ends with the
    // turn.
    delegate->runPending();
    EXPECT_EQ(ran, c.runsWhenDestroyed) << c.name;
  }
  // The other three are turned away at the post and never reach the delegate. Unlike a missing
  // delegate, this is silent, so the log stays empty.
  EXPECT_THAT(delegate->kinds(), ElementsAre("forceAsync"));
  EXPECT_TRUE(log.lines().empty());
}

TEST_F(SchedulingTest, WorkPostedBeforeDestroyRunsOnlyIfForced) {
  auto delegate = std::make_shared<fake::QueueDelegate>();
  context->setDelegate(delegate);
  std::vector<std::string> ran;
  for (const PostCase& c : kPosts) {
    c.post(*context,
           [&ran, name = c.name](const std::shared_ptr<Context>&) { ran.push_back(name); });
  }
  // All four were accepted while the Context was live, so this exercises the second check, made
  // when the work runs: three wrappers find the Context destroyed and skip their task.
  context->destroy();
  delegate->runPending();
  EXPECT_THAT(ran, ElementsAre("forceAsync"));
}

TEST_F(SchedulingTest, WorkWaitingForAContextThatIsGoneRunsNothing) {
  auto delegate = std::make_shared<fake::QueueDelegate>();
  context->setDelegate(delegate);
  int ran = 0;
  for (const PostCase& c : kPosts) {
    c.post(*context, [&](const std::shared_ptr<Context>&) { ++ran; });
  }
  // The posted work holds the Context only weakly.
  std::weak_ptr<Context> weak = context;
  context->destroy();
  // Emptying the member drops the last owner and also makes TearDown skip its destroy.
  context.reset();
  EXPECT_TRUE(weak.expired());
  // The four wrappers still run and are counted, but none can get the Context back, so not even
  // the forceAsync task is called.
  EXPECT_EQ(delegate->runPending(), 4u);
  EXPECT_EQ(ran, 0);
}

TEST_F(SchedulingTest, ATaskMayDropTheLastOwnerAndDestroyItsOwnContext) {
  auto delegate = std::make_shared<fake::QueueDelegate>();
  context->setDelegate(delegate);
  std::weak_ptr<Context> weak = context;
  context->async([this](const std::shared_ptr<Context>& live) {
    // The wrapper's reference keeps the Context alive for the rest of the task.
    context.reset();
    live->destroy();
    EXPECT_TRUE(live->destroyed.load());
  });
  bool laterRan = false;
  // Queued while the Context is live, but by its turn the first task has destroyed the Context and
  // its last reference is gone.
  context->async([&](const std::shared_ptr<Context>&) { laterRan = true; });
  delegate->runPending();
  EXPECT_TRUE(weak.expired());
  EXPECT_FALSE(laterRan);
}

TEST_F(SchedulingTest, AnEmptyTaskThrowsWhenRun) {
  auto delegate = std::make_shared<fake::QueueDelegate>();
  context->setDelegate(delegate);
  // The post accepts an empty task without looking into it; the exception comes from the call, out
  // of runPending.
  context->async(Context::ScheduledTask());
  EXPECT_THROW(delegate->runPending(), std::bad_function_call);
}

TEST_F(SchedulingTest, PostingOnAContextNoSharedPointerOwnsThrowsAfterTheDelegateCheck) {
  Context unowned;
  fake::LogCapture log;
  // The delegate is looked up first, so without one the post logs and returns before it needs a
  // shared pointer to the Context.
  EXPECT_NO_THROW(unowned.async([](const std::shared_ptr<Context>&) {}));
  EXPECT_EQ(log.lines().size(), 1u);
  auto delegate = std::make_shared<fake::QueueDelegate>();
  unowned.setDelegate(delegate);
  // With a delegate present the post needs a weak reference to itself, which an object on the
  // stack cannot give. It throws before anything is queued.
  EXPECT_THROW(unowned.async([](const std::shared_ptr<Context>&) {}), std::bad_weak_ptr);
  EXPECT_EQ(delegate->pendingCount(), 0u);
}

TEST_F(SchedulingTest, PostsFromManyThreadsAllArrive) {
  auto delegate = std::make_shared<fake::QueueDelegate>();
  context->setDelegate(delegate);
  std::atomic<int> ran{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < 8; ++t) {
    threads.emplace_back([&] {
      for (int i = 0; i < 200; ++i) {
        context->async([&](const std::shared_ptr<Context>&) { ran.fetch_add(1); });
        context->forceAsync([&](const std::shared_ptr<Context>&) { ran.fetch_add(1); });
      }
    });
  }
  // Each post has to be in the queue before the single drain below: 8 threads x 200 turns x 2
  // posts = 3200 tasks.
  for (auto& t : threads) {
    t.join();
  }
  delegate->runPending();
  EXPECT_EQ(ran.load(), 3200);
}

}  // namespace
