// The library's delegate over the host's two posting callbacks.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <atomic>
#include <map>
#include <memory>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "binding/context/Context.h"
#include "entry/ContextDelegateImpl.h"
#include "tests/common/fake_engine.h"

namespace {

using testing::ElementsAre;
using vesk::krel::Context;
using vesk::krel::ContextDelegateImpl;
using vesk::krel::Task;
using vesk::krel::TaskExecuteMethod;

// What the fake host was handed.
struct Posted {
  HostTaskFunction fn;
  void* arg;
  int64_t delayMs;  // -999 for a post without delay
};

// Guards gPosted, because the callbacks run on whichever thread calls the delegate. Tests read the
// list without it once their posting threads are joined.
std::mutex gPostedMutex;
std::vector<Posted> gPosted;
// The answer both callbacks give. A refused post is still recorded, so attempts can be counted,
// but its arg must not be run: the delegate has freed that Task.
bool gAccept = true;

bool hostPost(HostTaskFunction fn, void* arg) {
  std::lock_guard<std::mutex> lock(gPostedMutex);
  gPosted.push_back({fn, arg, -999});
  return gAccept;
}

bool hostPostAfter(HostTaskFunction fn, void* arg, int64_t delayMs) {
  std::lock_guard<std::mutex> lock(gPostedMutex);
  gPosted.push_back({fn, arg, delayMs});
  return gAccept;
}

class ContextDelegateTest : public testing::Test {
 protected:
  void SetUp() override {
    gPosted.clear();
    gAccept = true;
    // Built on the test's own thread, which makes that thread the JS thread for the tests below.
    delegate = std::make_shared<ContextDelegateImpl>(&hostPost, &hostPostAfter);
  }

  // Runs what the host holds, as the host's main thread would.
  void runPosted() {
    // The list is swapped out under the lock and run without it, so a task that posts again does
    // not deadlock on the mutex. Swapping also ensures that an entry is run once, which matters
    // because running it frees its Task.
    std::vector<Posted> posted;
    {
      std::lock_guard<std::mutex> lock(gPostedMutex);
      posted.swap(gPosted);
    }
    for (const Posted& p : posted) {
      p.fn(p.arg);
    }
  }

  std::shared_ptr<ContextDelegateImpl> delegate;
};

TEST_F(ContextDelegateTest, AsyncPostsACopyOfTheFunctionAndWritesNothing) {
  auto counter = std::make_shared<int>(0);
  std::function<void()> fn = [counter] { ++*counter; };
  testing::internal::CaptureStdout();
  // std::move is only a cast here: async copies the function and must leave the source intact.
  delegate->async(std::move(fn));
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
  // The caller's function keeps its callable.
  ASSERT_TRUE(fn);
  fn();
  ASSERT_EQ(gPosted.size(), 1u);
  EXPECT_EQ(gPosted[0].fn, &TaskExecuteMethod);
  EXPECT_EQ(gPosted[0].delayMs, -999);
  runPosted();
  // One direct call and one run by the host increment the same shared counter.
  EXPECT_EQ(*counter, 2);
  // The owners left are counter itself and the capture in fn; a leaked Task would add a third.
  EXPECT_EQ(counter.use_count(), 2);  // the Task and its copy are gone
}

TEST_F(ContextDelegateTest, AfterHandsTheHostWholeMillisecondsTruncatedTowardZero) {
  struct Case {
    int64_t ns;
    int64_t ms;
  };
  // A nanosecond count is divided by 1'000'000 and rounded toward zero: 1'999'999 gives 1, and
  // -1'500'000 gives -1 where flooring would give -2. A delay under one millisecond becomes 0 and
  // is still posted.
  for (const Case& c : {Case{2'500'000, 2}, Case{999'999, 0}, Case{1'999'999, 1},
                        Case{-1'500'000, -1}, Case{5'000'000, 5}}) {
    gPosted.clear();
    delegate->after(c.ns, [] {});
    ASSERT_EQ(gPosted.size(), 1u);
    EXPECT_EQ(gPosted[0].delayMs, c.ms) << c.ns;
    runPosted();
  }
}

TEST_F(ContextDelegateTest, SyncRunsOnlyOnTheJsThread) {
  int ran = 0;
  testing::internal::CaptureStdout();
  // On the JS thread the warning is only advice: the function still runs inline, before sync
  // returns.
  delegate->sync([&] { ++ran; });
  EXPECT_EQ(testing::internal::GetCapturedStdout(),
            "Sync calls should not be made via the task queue\n");
  EXPECT_EQ(ran, 1);

  testing::internal::CaptureStdout();
  // From another thread a second line follows and the function is dropped, neither run nor posted,
  // so ran stays at 1.
  std::thread([&] { delegate->sync([&] { ++ran; }); }).join();
  EXPECT_EQ(testing::internal::GetCapturedStdout(),
            "Sync calls should not be made via the task queue\n"
            "Sync calls made from other thread to JS thread\n");
  EXPECT_EQ(ran, 1);
  EXPECT_TRUE(gPosted.empty());
}

TEST_F(ContextDelegateTest, ForceAsyncWritesItsLineOnEveryCallAlsoWhenRefused) {
  gAccept = false;
  testing::internal::CaptureStdout();
  delegate->forceAsync([] {});
  delegate->forceAsync([] {});
  EXPECT_EQ(testing::internal::GetCapturedStdout(),
            "forceAsync call is made via the task queue\n"
            "forceAsync call is made via the task queue\n");
  EXPECT_EQ(gPosted.size(), 2u);
  // A refused Task was freed by the delegate: the host has nothing to run.
  gPosted.clear();
}

// The delegate is used from any thread: its standard-output lines come out whole.
TEST_F(ContextDelegateTest, LinesWrittenFromManyThreadsNeverInterleave) {
  constexpr int kThreads = 8;
  constexpr int kCalls = 2000;
  testing::internal::CaptureStdout();
  std::atomic<int> ready{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([this, &ready] {
      // Each thread spins until all eight have arrived, so that their writes overlap.
      ready.fetch_add(1);
      while (ready.load() < kThreads) {
      }
      for (int i = 0; i < kCalls; ++i) {
        // Off the JS thread sync writes two lines and runs nothing.
        if (i % 2 == 0) {
          delegate->forceAsync([] {});
        } else {
          delegate->sync([] {});
        }
      }
    });
  }
  for (auto& thread : threads) {
    thread.join();
  }
  std::istringstream out(testing::internal::GetCapturedStdout());
  std::map<std::string, int> lines;
  for (std::string line; std::getline(out, line);) {
    ++lines[line];
  }
  // 8 threads times 2000 calls is 16000, half forceAsync and half sync. Each sync writes both of
  // its lines, so all three counts are 8000; a torn line would show up as an extra key.
  const int half = kThreads * kCalls / 2;
  EXPECT_EQ(lines,
            (std::map<std::string, int>{{"forceAsync call is made via the task queue", half},
                                        {"Sync calls should not be made via the task queue", half},
                                        {"Sync calls made from other thread to JS thread", half}}));
  // Runs, and so frees, the 8000 Tasks that forceAsync posted.
  runPosted();
}

TEST_F(ContextDelegateTest, TheJsThreadIsTheConstructingThread) {
  EXPECT_TRUE(delegate->isOnJsThread());
  // Starts as true so that only an answer written by the other thread can satisfy the check.
  bool elsewhere = true;
  std::thread([&] { elsewhere = delegate->isOnJsThread(); }).join();
  EXPECT_FALSE(elsewhere);
}

// Calling an empty std::function throws before the Task is deleted, so ownership stays with the
// caller and the delete at the end is needed.
TEST_F(ContextDelegateTest, AnEmptyTaskThrowsAndIsNotDeleted) {
  auto* task = new Task(std::function<void()>());
  EXPECT_THROW(TaskExecuteMethod(task), std::bad_function_call);
  delete task;
}

TEST_F(ContextDelegateTest, WithoutCallbacksNothingIsPosted) {
  ContextDelegateImpl unposted(nullptr, nullptr);
  // The work is dropped: running it in place would trip FAIL, and handing it to the fake host
  // would leave an entry.
  unposted.async([] { FAIL(); });
  unposted.after(1, [] { FAIL(); });
  EXPECT_TRUE(gPosted.empty());
}

TEST_F(ContextDelegateTest, AContextsWorkReachesTheHost) {
  fake::install();
  auto context = Context::create(false, "c");
  context->setDelegate(delegate);
  std::vector<std::string> ran;
  context->after(5'000'000, [&](const std::shared_ptr<Context>&) { ran.push_back("after"); });
  context->async([&](const std::shared_ptr<Context>&) { ran.push_back("async"); });
  testing::internal::CaptureStdout();
  context->sync([&](const std::shared_ptr<Context>&) { ran.push_back("sync"); });
  testing::internal::GetCapturedStdout();
  // sync ran inline, while the two calls made before it still wait in gPosted.
  EXPECT_THAT(ran, ElementsAre("sync"));
  ASSERT_EQ(gPosted.size(), 2u);
  EXPECT_EQ(gPosted[0].delayMs, 5);
  runPosted();
  // The fake host ignores delays and runs entries in posting order, so the 5 ms task comes before
  // the async one.
  EXPECT_THAT(ran, ElementsAre("sync", "after", "async"));
  context->destroy();
}

// A host that refuses a post (it is tearing down) has taken nothing: the Task
// is freed at once, on the posting thread, with what its work holds, and it
// never runs. An accepted one is the host's until it runs.
TEST_F(ContextDelegateTest, ARefusedPostFreesItsTaskOnThePostingThread) {
  // Its destructor notes the thread that dropped the last reference to the work, which shows where
  // the Task was freed.
  struct Witness {
    explicit Witness(std::thread::id* where) : freedOn(where) {}
    ~Witness() { *freedOn = std::this_thread::get_id(); }
    std::thread::id* freedOn;
  };
  enum class Kind { Async, After, ForceAsync };
  for (Kind kind : {Kind::Async, Kind::After, Kind::ForceAsync}) {
    for (bool accept : {false, true}) {
      SCOPED_TRACE(testing::Message()
                   << "kind " << static_cast<int>(kind) << ", accept " << accept);
      gPosted.clear();
      gAccept = accept;
      std::thread::id freedOn;
      bool ran = false;
      std::thread::id poster;
      // Posting happens on a separate thread so that a Task freed by the poster can be told from
      // one freed by the thread that calls runPosted.
      std::thread([&] {
        poster = std::this_thread::get_id();
        auto witness = std::make_shared<Witness>(&freedOn);
        std::function<void()> fn = [witness, &ran] { ran = true; };
        // From here only copies of the function hold the Witness, so it dies with the last of
        // them.
        witness.reset();
        testing::internal::CaptureStdout();
        switch (kind) {
          case Kind::Async:
            delegate->async(std::move(fn));
            break;
          case Kind::After:
            delegate->after(1'000'000, std::move(fn));
            break;
          case Kind::ForceAsync:
            delegate->forceAsync(std::move(fn));
            break;
        }
        testing::internal::GetCapturedStdout();
        // The caller's own copy goes here too; only the Task's may be left.
        fn = nullptr;
      }).join();
      ASSERT_EQ(gPosted.size(), 1u);
      if (!accept) {
        EXPECT_EQ(freedOn, poster);
        gPosted.clear();
      } else {
        // A default id stands for no thread: the accepted Task is still alive although its poster
        // has ended.
        EXPECT_EQ(freedOn, std::thread::id());
        runPosted();
        EXPECT_TRUE(ran);
        EXPECT_EQ(freedOn, std::this_thread::get_id());
      }
      EXPECT_EQ(ran, accept);
    }
  }
}

}  // namespace
