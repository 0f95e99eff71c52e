// Promise without an engine: settling from many threads, refusal of a second
// result, names, and its trace events.

#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "binding/async/Promise.h"
#include "support/common/TypeId.h"
#include "support/diagnostics/Tracing.h"
#include "tests/common/fake_engine.h"
#include "tests/common/trace_test_support.h"

namespace {

using vesk::krel::Context;
using vesk::krel::Promise;
using vesk::utils::Tracing;

// Every way of settling closes the promise, whether it resolves or rejects and whatever type the
// result has.
TEST(PromiseTest, OnlyTheFirstSettlementCounts) {
  struct Case {
    const char* what;
    bool (*first)(Promise&);
  };
  // The lambdas capture nothing, so they convert to the plain function pointer in Case. The maker
  // row passes a function that would build the value later from a Context; storing it already
  // counts as settling.
  const Case cases[] = {
      {"resolve", [](Promise& p) { return p.resolve(); }},
      {"reject", [](Promise& p) { return p.reject(); }},
      {"number", [](Promise& p) { return p.setResult(false, -2); }},
      {"literal", [](Promise& p) { return p.setResult(false, "Invalid buffer length."); }},
      {"list",
       [](Promise& p) {
         return p.setResult(true, std::vector<std::string>{"a", "b"});
       }},
      {"maker",
       [](Promise& p) {
         return p.setResult(true,
                            [](const std::shared_ptr<Context>&) -> napi_value { return nullptr; });
       }},
  };
  for (const Case& c : cases) {
    auto promise = std::make_shared<Promise>("PromiseTest::first");
    EXPECT_TRUE(c.first(*promise)) << c.what;
    EXPECT_FALSE(promise->resolve()) << c.what;
    EXPECT_FALSE(promise->setResult(true, 1UL)) << c.what;
  }
}

// setResult must decide the winner atomically. Half of the threads resolve and half reject, so a
// success and a failure compete as well as equal outcomes.
TEST(PromiseTest, ManyThreadsRacingToSettleOnePromiseSettleItOnce) {
  constexpr int kThreads = 8;
  for (int round = 0; round < 100; ++round) {
    auto promise = std::make_shared<Promise>("PromiseTest::race");
    std::atomic<int> accepted{0};
    // Threads wait at this gate so that they call setResult close together instead of one after
    // another as they are started.
    std::atomic<bool> go{false};
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
      // The index is captured by value because the loop changes it while the threads are already
      // running.
      threads.emplace_back([&, t] {
        while (!go.load()) {
          std::this_thread::yield();
        }
        if (promise->setResult(t % 2 == 0, t)) {
          ++accepted;
        }
      });
    }
    go = true;
    for (std::thread& thread : threads) {
      thread.join();
    }
    // Read after all joins, so the count is final: exactly one call returned true.
    EXPECT_EQ(accepted.load(), 1);
  }
}

// Settling must not ask for a shared pointer to the promise itself, since a local object has none
// to give.
TEST(PromiseTest, APromiseNeedNotBeOwnedBySharedPointerToBeSettled) {
  Promise local("PromiseTest::local");
  EXPECT_TRUE(local.setResult(true, 3));
}

TEST(PromiseTest, NamesAndTheSettledFactories) {
  EXPECT_STREQ(Promise().name(), "GenericPromise");
  // A null name falls back to the same default as no name.
  EXPECT_STREQ(Promise(nullptr).name(), "GenericPromise");
  EXPECT_STREQ(Promise("UVFile::read").name(), "UVFile::read");
  auto resolved = Promise::resolved();
  auto rejected = Promise::rejected();
  EXPECT_STREQ(resolved->name(), "Promise::resolved");
  EXPECT_STREQ(rejected->name(), "Promise::rejected");
  // The factories return promises that are already settled, so any further settlement is refused.
  EXPECT_FALSE(resolved->resolve());
  EXPECT_FALSE(rejected->reject());
}

// The fake engine runs no scripts, so the creator script gives no function.
TEST(PromiseTest, ACreatorThatIsNoFunctionIsNotCachedAndIsMadeAgainOnTheNextCall) {
  fake::install();
  auto context = fake::hostContext();
  auto promise = std::make_shared<Promise>("PromiseTest::noCreator");
  const auto scriptRuns = [] {
    // Each script run allows code generation and restores it.
    return fake::E().count("napi_allow_code_generation_from_strings") / 2;
  };
  // Only differences from this count are checked, so scripts run earlier do not matter.
  const size_t before = scriptRuns();
  EXPECT_EQ(Promise::toJS(context, promise), nullptr);
  EXPECT_EQ(scriptRuns(), before + 1);
  // A failed creator must leave no entry under its type, or the next call would find it there and
  // not run the script again.
  EXPECT_EQ(context->typeValues.count(vesk::utils::getTypeId<vesk::krel::DeferredObjectCreator>()),
            0u);
  EXPECT_EQ(Promise::toJS(context, promise), nullptr);
  EXPECT_EQ(scriptRuns(), before + 2);
  // No JavaScript promise was filed: there is nothing to post.
  EXPECT_TRUE(promise->resolve());
  context->destroy();
}

class PromiseTraceTest : public testing::Test {
 protected:
  void SetUp() override {
    delegate_ = std::make_shared<vesk::utils::testing::CollectingTraceDelegate>();
    ASSERT_TRUE(Tracing::addDelegate(delegate_));
    Tracing::start();
  }
  // All that was delivered.
  std::string stop() {
    // Tracing ends before the delegate is removed, and the text is read last, so it holds what was
    // delivered up to the stop.
    Tracing::stop();
    Tracing::removeDelegate(delegate_);
    return delegate_->text();
  }
  void TearDown() override {
    // Tracing is process-wide state. A test that returned early on a failed assertion has not
    // called stop, and the next test would start with tracing on.
    if (Tracing::enabled) {
      stop();
    }
  }

  std::shared_ptr<vesk::utils::testing::CollectingTraceDelegate> delegate_;
};

// The records of one name and phase, each with the id it carries.
std::vector<std::string> records(const std::string& text, const char* name, char phase) {
  // Builds the exact start of a record, for example
  // {"name":"PromiseTest::settled","cat":"Promise","ph":"b", so name, category and phase must
  // follow one another in this order.
  const std::string head =
      std::string(R"({"name":")") + name + R"(","cat":"Promise","ph":")" + phase + '"';
  std::vector<std::string> found;
  for (size_t at = text.find(head); at != std::string::npos; at = text.find(head, at + 1)) {
    // The record is cut at the first closing brace, so the id has to stand before any nested
    // object ends.
    found.push_back(text.substr(at, text.find('}', at) - at));
  }
  return found;
}

TEST_F(PromiseTraceTest, OneBeginAtConstructionAndOneEndAtSettlementWithTheSameId) {
  uint64_t settledId = 0;
  uint64_t refusedId = 0;
  uint64_t droppedId = 0;
  {
    auto settled = std::make_shared<Promise>("PromiseTest::settled");
    auto refused = std::make_shared<Promise>("PromiseTest::refused");
    auto dropped = std::make_shared<Promise>("PromiseTest::dropped");
    settledId = settled->flowId();
    refusedId = refused->flowId();
    droppedId = dropped->flowId();
    // Settled on another thread; refused a second result; dropped unsettled.
    std::thread([&] { settled->setResult(true, 1); }).join();
    // The rejection settles this promise and writes its end event; the refused resolve after it
    // must not write a second one.
    refused->reject();
    refused->resolve();
  }
  // The block above has closed, so the unsettled promise is destroyed while tracing still runs.
  // That is where its end event comes from.
  const std::string text = stop();
  EXPECT_NE(settledId, 0u);
  EXPECT_NE(settledId, refusedId);
  const std::pair<const char*, uint64_t> promises[] = {
      {"PromiseTest::settled", settledId},
      {"PromiseTest::refused", refusedId},
      {"PromiseTest::dropped", droppedId},
  };
  for (const auto& [name, id] : promises) {
    for (char phase : {'b', 'e'}) {
      const auto found = records(text, name, phase);
      // Exactly one record per phase: none would leave an interval open, two would mean an end
      // written again at a refused settlement or at destruction.
      ASSERT_EQ(found.size(), 1u) << name << ' ' << phase << '\n' << text;
      EXPECT_NE(found[0].find(",\"id\":" + std::to_string(id)), std::string::npos) << found[0];
    }
  }
}

// Whether a promise is traced is fixed at construction, where it gets flow id 0. Settling it after
// tracing starts would otherwise write an end without a begin.
TEST_F(PromiseTraceTest, APromiseMadeWhileTracingWasOffRecordsNothing) {
  Tracing::stop();
  auto promise = std::make_shared<Promise>("PromiseTest::untraced");
  EXPECT_EQ(promise->flowId(), 0u);
  Tracing::start();
  promise->resolve();
  const std::string text = stop();
  EXPECT_EQ(text.find("PromiseTest::untraced"), std::string::npos) << text;
}

}  // namespace
