// JS-thread-bound handles: where and when their engine references go.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <iterator>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "binding/context/Context.h"
#include "binding/objects/BaseProtectedValue.h"
#include "support/common/TypeId.h"
#include "tests/common/fake_engine.h"
#include "tests/common/watchdog.h"

namespace {

using fake::E;
using fake::L;
using testing::ElementsAre;
using vesk::krel::BaseProtectedValue;
using vesk::krel::Context;
using vesk::krel::UncaughtExceptionEvent;

class ProtectedValueTest : public fake::CreatedContextTest {
 protected:
  void SetUp() override {
    // Releases here may deadlock when broken: fail with the test's name instead.
    watchdog = std::make_unique<testing_support::Watchdog>(
        testing::UnitTest::GetInstance()->current_test_info()->name());
    CreatedContextTest::SetUp();
    delegate = std::make_shared<fake::QueueDelegate>();
    context->setDelegate(delegate);
  }
  void TearDown() override {
    CreatedContextTest::TearDown();
    delegate->runPending();
    watchdog.reset();
  }

  napi_value object(const char* text) { return E().newValue(fake::Value::Object, text); }

  // The handles in the Context's list, head first.
  std::vector<vesk::krel::BaseContextScopeRef*> listed() {
    std::vector<vesk::krel::BaseContextScopeRef*> out;
    for (auto* h = context->scopeRefs; h != nullptr; h = h->next) {
      out.push_back(h);
    }
    return out;
  }

  static void onThread(const std::function<void()>& fn) { std::thread(fn).join(); }

  // A Context of its own on a new fake engine, posting to the test's delegate,
  // for tests that make several (the fixture's own must be destroyed first).
  std::shared_ptr<Context> freshContext(const char* name = "c") {
    fake::install();
    auto made = Context::create(false, name);
    made->setDelegate(delegate);
    return made;
  }

  // Every engine reference made so far has been deleted (a second delete of
  // one fails the test in the fake), none after the environment went.
  static void expectAllReferencesDeletedBeforeTheEnvironment() {
    for (const auto& [ref, record] : E().refs) {
      EXPECT_TRUE(record.deleted) << L(ref);
    }
    auto calls = E().names({"napi_delete_reference", "napi_destroy_context"});
    auto end = std::find_if(calls.begin(), calls.end(), [](const std::string& call) {
      return call.rfind("napi_destroy_context", 0) == 0;
    });
    EXPECT_EQ(std::count_if(end, calls.end(),
                            [](const std::string& call) {
                              return call.rfind("napi_delete_reference", 0) == 0;
                            }),
              0);
  }

  std::shared_ptr<fake::QueueDelegate> delegate;
  std::unique_ptr<testing_support::Watchdog> watchdog;
};

TEST_F(ProtectedValueTest, NullAndEmptyValuesGiveAnEmptyHandle) {
  BaseProtectedValue none(context, nullptr);
  BaseProtectedValue empty(context, E().newValue(fake::Value::Empty, "empty"));
  BaseProtectedValue noContext(nullptr, object("v"));
  for (const BaseProtectedValue* value : {&none, &empty, &noContext}) {
    EXPECT_TRUE(value->empty());
    EXPECT_EQ(value->get(), nullptr);
    EXPECT_EQ(value->context(), nullptr);
  }
  EXPECT_EQ(E().count("napi_create_reference"), 0u);
  EXPECT_EQ(listed().size(), 1u);  // only the cached defineProperty
}

TEST_F(ProtectedValueTest, AFailedEmptinessTestStillKeepsTheValue) {
  E().failNext("napi_is_empty", napi_generic_failure, napi_generic_failure, false);
  BaseProtectedValue value(context, object("v"));
  EXPECT_EQ(L(value.get()), "V:v");
  EXPECT_EQ(value.context(), context);
}

TEST_F(ProtectedValueTest, LastCopyDroppedOnTheJsThreadDeletesTheReferenceAtOnce) {
  auto value = std::make_unique<BaseProtectedValue>(context, object("v"));
  BaseProtectedValue copy = *value;
  EXPECT_EQ(listed().size(), 2u);
  value.reset();
  EXPECT_EQ(E().count("napi_delete_reference"), 0u);
  copy.clear();
  EXPECT_THAT(E().names({"napi_create_reference", "napi_delete_reference"}),
              ElementsAre("napi_create_reference(E1,V:v,1->R2)", "napi_delete_reference(E1,R2)"));
  EXPECT_EQ(listed().size(), 1u);
  EXPECT_EQ(delegate->pendingCount(), 0u);
}

TEST_F(ProtectedValueTest, DroppedOnAnotherThreadTheReferenceGoesInATaskOnTheJsThread) {
  auto value = std::make_unique<BaseProtectedValue>(context, object("v"));
  auto* handle = context->scopeRefs;
  onThread([&] { value.reset(); });
  EXPECT_EQ(E().count("napi_delete_reference"), 0u);
  // Still listed until the task runs.
  EXPECT_EQ(listed().front(), handle);
  EXPECT_THAT(delegate->kinds(), ElementsAre("forceAsync"));

  EXPECT_EQ(delegate->runPending(), 1u);
  auto deletes = E().callsOf("napi_delete_reference");
  ASSERT_EQ(deletes.size(), 1u);
  EXPECT_EQ(deletes[0].thread, std::this_thread::get_id());
  EXPECT_EQ(listed().size(), 1u);
}

TEST_F(ProtectedValueTest, ThreeCopiesDroppedOnThreeThreadsReleaseOnce) {
  for (int round = 0; round < 50; ++round) {
    E().clearCalls();
    std::vector<BaseProtectedValue> copies(3, BaseProtectedValue(context, object("v")));
    std::atomic<int> ready{0};
    std::vector<std::thread> threads;
    for (auto& copy : copies) {
      threads.emplace_back([&ready, &copy] {
        ready.fetch_add(1);
        while (ready.load() < 3) {
        }
        copy.clear();
      });
    }
    for (auto& t : threads) {
      t.join();
    }
    delegate->runPending();
    EXPECT_EQ(E().count("napi_delete_reference"), 1u);
    EXPECT_EQ(listed().size(), 1u);
  }
}

TEST_F(ProtectedValueTest, DestroyReleasesLiveHandlesAndLaterDropsTouchNothing) {
  BaseProtectedValue onJs(context, object("js"));
  auto offJs = std::make_unique<BaseProtectedValue>(context, object("other"));
  context->destroy();
  EXPECT_EQ(E().count("napi_delete_reference"), 3u);
  EXPECT_EQ(onJs.get(), nullptr);
  E().clearCalls();

  onThread([&] { offJs.reset(); });
  onJs.clear();
  EXPECT_TRUE(E().calls.empty());
  EXPECT_EQ(delegate->pendingCount(), 0u);
}

TEST_F(ProtectedValueTest, ATaskPostedBeforeDestroyFindsTheHandleAlreadyCleared) {
  auto value = std::make_unique<BaseProtectedValue>(context, object("v"));
  onThread([&] { value.reset(); });
  ASSERT_EQ(delegate->pendingCount(), 1u);
  context->destroy();
  EXPECT_EQ(E().count("napi_delete_reference"), 2u);
  // forceAsync runs on a destroyed Context; the handle is only destructed.
  EXPECT_EQ(delegate->runPending(), 1u);
  EXPECT_EQ(E().count("napi_delete_reference"), 2u);
}

TEST_F(ProtectedValueTest, ATaskWhoseContextIsGoneStillDestructsTheHandle) {
  auto value = std::make_unique<BaseProtectedValue>(context, object("v"));
  onThread([&] { value.reset(); });
  ASSERT_EQ(delegate->pendingCount(), 1u);
  // Freed without destroy: the task cannot run, and dropping it frees the handle.
  context.reset();
  EXPECT_EQ(delegate->runPending(), 1u);
  EXPECT_EQ(E().count("napi_delete_reference"), 0u);
}

TEST_F(ProtectedValueTest, SetReleasesTheOldHandleBeforeMakingTheNewOne) {
  BaseProtectedValue value(context, object("old"));
  value.set(context, object("new"));
  EXPECT_THAT(E().names({"napi_create_reference", "napi_delete_reference"}),
              ElementsAre("napi_create_reference(E1,V:old,1->R2)", "napi_delete_reference(E1,R2)",
                          "napi_create_reference(E1,V:new,1->R3)"));
  EXPECT_EQ(L(value.get()), "V:new");

  BaseProtectedValue other(context, object("other"));
  other = std::move(value);
  EXPECT_TRUE(value.empty());  // NOLINT(bugprone-use-after-move)
  EXPECT_EQ(L(other.get()), "V:new");
  EXPECT_EQ(E().names({"napi_delete_reference"}).back(), "napi_delete_reference(E1,R4)");
}

TEST_F(ProtectedValueTest, AFailedReadGivesNull) {
  BaseProtectedValue value(context, object("v"));
  E().failNext("napi_get_reference_value", napi_generic_failure, napi_generic_failure, false);
  EXPECT_EQ(value.get(), nullptr);
  EXPECT_EQ(L(value.get()), "V:v");
}

TEST_F(ProtectedValueTest, HandlesMadeOnADestroyedContextHoldNothingAndJoinNoList) {
  context->destroy();
  E().clearCalls();
  // Each one made after the first would write into the one dropped before it,
  // were they listed.
  for (int round = 0; round < 3; ++round) {
    auto value = std::make_unique<BaseProtectedValue>(context, object("late"));
    EXPECT_EQ(context->scopeRefs, nullptr);
    EXPECT_EQ(value->get(), nullptr);
    if (round == 1) {
      onThread([&] { value.reset(); });
    } else {
      value.reset();
    }
  }
  EXPECT_EQ(E().count("napi_create_reference"), 0u);
  EXPECT_EQ(E().count("napi_delete_reference"), 0u);
  EXPECT_EQ(delegate->pendingCount(), 0u);
}

// Handles that destroy's own listeners make: dropped at once, kept past
// destroy, or cached in a registry that destroy clears. Each holds its value
// while the environment lives, loses it exactly once before the environment
// goes, and never waits for the destroy that runs on its thread.
TEST_F(ProtectedValueTest, HandlesMadeByDestroysListenersAreReleasedOnceWithoutWaiting) {
  enum class Listener { WillDestroy, UncaughtDuringSweep, DidRunDestructors };
  enum class Action { Drop, Keep, Cache };
  struct CacheKey {};
  context->destroy();
  context.reset();
  for (Listener listener :
       {Listener::WillDestroy, Listener::UncaughtDuringSweep, Listener::DidRunDestructors}) {
    for (Action action : {Action::Drop, Action::Keep, Action::Cache}) {
      SCOPED_TRACE(testing::Message() << "listener " << static_cast<int>(listener) << ", action "
                                      << static_cast<int>(action));
      auto local = freshContext();
      BaseProtectedValue before(local, object("before"));
      BaseProtectedValue kept;
      napi_value made = object("made");
      napi_value seen = nullptr;
      auto act = [&](Context* c) {
        BaseProtectedValue value(c->shared_from_this(), made);
        seen = value.get();
        if (action == Action::Keep) {
          kept = value;
        } else if (action == Action::Cache) {
          c->typeValues[vesk::utils::getTypeId<CacheKey>()] = value;
        }
      };
      switch (listener) {
        case Listener::WillDestroy:
          local->onWillDestroyEvent().addListener(act);
          break;
        case Listener::UncaughtDuringSweep:
          // The first reference destroy deletes reports a pending exception.
          E().failNext("napi_delete_reference", napi_pending_exception, napi_pending_exception);
          local->onUncaughtExceptionEvent().addListener([&](UncaughtExceptionEvent& event) {
            event.handled = true;
            act(local.get());
          });
          break;
        case Listener::DidRunDestructors:
          local->onDidRunDestructorsEvent().addListener(act);
          break;
      }
      local->destroy();

      // With the environment still there the value was held; after it, nothing.
      EXPECT_EQ(seen, listener == Listener::DidRunDestructors ? nullptr : made);
      EXPECT_EQ(local->scopeRefs, nullptr);
      EXPECT_EQ(kept.get(), nullptr);
      expectAllReferencesDeletedBeforeTheEnvironment();

      E().clearCalls();
      kept.clear();
      local->typeValues.clear();
      BaseProtectedValue again(local, object("again"));
      EXPECT_EQ(local->scopeRefs, nullptr);
      again.clear();
      EXPECT_THAT(E().names(), ElementsAre("napi_is_empty(V:again)"));
      EXPECT_EQ(delegate->pendingCount(), 0u);
    }
  }
}

// A listener called while destroy releases one handle drops another that is
// still waiting in the list: the list stays whole and each goes once.
TEST_F(ProtectedValueTest, AHandleDroppedDuringTheSweepLeavesTheRestOfTheListWhole) {
  auto older = std::make_unique<BaseProtectedValue>(context, object("older"));
  BaseProtectedValue newer(context, object("newer"));
  context->onUncaughtExceptionEvent().addListener([&](UncaughtExceptionEvent& event) {
    event.handled = true;
    older.reset();
  });
  // The newest handle heads the list; its deletion reports a pending exception.
  E().failNext("napi_delete_reference", napi_pending_exception, napi_pending_exception);
  context->destroy();
  EXPECT_THAT(E().names({"napi_delete_reference"}),
              ElementsAre("napi_delete_reference(E1,R3)", "napi_delete_reference(E1,R2)",
                          "napi_delete_reference(E1,R1)"));
  EXPECT_EQ(context->scopeRefs, nullptr);
  expectAllReferencesDeletedBeforeTheEnvironment();
}

// A release on the JS thread whose deletion fails runs the uncaught-exception
// listeners; they may make and drop handles and destroy the Context.
TEST_F(ProtectedValueTest, ListenersOfAFailedReleaseMayReleaseAndDestroy) {
  auto value = std::make_unique<BaseProtectedValue>(context, object("v"));
  int calls = 0;
  context->onUncaughtExceptionEvent().addListener([&](UncaughtExceptionEvent& event) {
    event.handled = true;
    ++calls;
    BaseProtectedValue inner(context, object("inner"));
    inner.clear();
    context->destroy();
  });
  E().failNext("napi_delete_reference", napi_pending_exception, napi_pending_exception);
  value.reset();
  EXPECT_EQ(calls, 1);
  EXPECT_TRUE(context->destroyed.load());
  EXPECT_EQ(context->scopeRefs, nullptr);
  EXPECT_THAT(E().names({"napi_delete_reference"}),
              ElementsAre("napi_delete_reference(E1,R2)", "napi_delete_reference(E1,R3)",
                          "napi_delete_reference(E1,R1)"));
  expectAllReferencesDeletedBeforeTheEnvironment();
}

// Drops from other threads racing the Context's destroy: every reference is
// deleted exactly once, on the JS thread, and nothing is leaked.
TEST_F(ProtectedValueTest, DropsRacingDestroyReleaseEachReferenceOnce) {
  context->destroy();
  context.reset();
  for (int round = 0; round < 20; ++round) {
    auto local = freshContext("race");
    std::vector<BaseProtectedValue> values;
    for (int i = 0; i < 8; ++i) {
      values.emplace_back(local, object("v"));
    }
    std::thread dropper([&] { values.clear(); });
    local->destroy();
    dropper.join();
    delegate->runPending();
    EXPECT_EQ(E().count("napi_delete_reference"), 9u);
    for (const fake::Call& call : E().callsOf("napi_delete_reference")) {
      EXPECT_EQ(call.thread, std::this_thread::get_id());
    }
  }
}

// The deletion of the handle being swept fails, and a listener of that
// failure drops the last copy of that very handle (with or without the
// others): the sweep finishes with it before it goes, each reference is
// deleted once, and nothing touches freed memory (ASan).
TEST_F(ProtectedValueTest, AListenerOfTheSweepMayDropTheLastCopyOfTheHandleBeingCleared) {
  context->destroy();
  context.reset();
  for (bool dropOthersToo : {false, true}) {
    SCOPED_TRACE(dropOthersToo ? "drops all three" : "drops the one being cleared");
    auto local = freshContext();
    auto older = std::make_unique<BaseProtectedValue>(local, object("older"));
    auto swept = std::make_unique<BaseProtectedValue>(local, object("swept"));
    int calls = 0;
    local->onUncaughtExceptionEvent().addListener([&](UncaughtExceptionEvent& event) {
      event.handled = true;
      ++calls;
      swept.reset();
      if (dropOthersToo) {
        older.reset();
      }
    });
    // The newest handle heads the list; its deletion reports a pending exception.
    E().failNext("napi_delete_reference", napi_pending_exception, napi_pending_exception);
    local->destroy();
    EXPECT_EQ(calls, 1);
    EXPECT_EQ(swept, nullptr);
    EXPECT_EQ(local->scopeRefs, nullptr);
    EXPECT_THAT(E().names({"napi_delete_reference"}),
                ElementsAre("napi_delete_reference(E1,R3)", "napi_delete_reference(E1,R2)",
                            "napi_delete_reference(E1,R1)"));
    expectAllReferencesDeletedBeforeTheEnvironment();
    older.reset();
    EXPECT_EQ(delegate->pendingCount(), 0u);
  }
}

// A host that is tearing down refuses the task that would release a handle
// dropped off the JS thread, and drops it on the posting thread. The handle
// stays listed, untouched, until the JS thread takes it off: releases of its
// neighbours touch nothing freed (ASan), the next handle made takes it off
// and deletes its reference, and the list holds only live handles.
TEST_F(ProtectedValueTest, AReleaseTheHostRefusesWaitsForTheJsThread) {
  auto older = std::make_unique<BaseProtectedValue>(context, object("older"));
  auto middle = std::make_unique<BaseProtectedValue>(context, object("middle"));
  auto newer = std::make_unique<BaseProtectedValue>(context, object("newer"));
  delegate->refuse();
  onThread([&] { middle.reset(); });
  EXPECT_EQ(E().count("napi_delete_reference"), 0u);
  EXPECT_EQ(listed().size(), 4u);
  newer.reset();
  older.reset();
  EXPECT_EQ(listed().size(), 2u);
  BaseProtectedValue next(context, object("next"));
  EXPECT_THAT(E().names({"napi_delete_reference"}),
              ElementsAre("napi_delete_reference(E1,R4)", "napi_delete_reference(E1,R2)",
                          "napi_delete_reference(E1,R3)"));
  for (const fake::Call& call : E().callsOf("napi_delete_reference")) {
    EXPECT_EQ(call.thread, std::this_thread::get_id());
  }
  EXPECT_EQ(listed().size(), 2u);
}

// A refused release still waiting at the Context's end: destroy deletes its
// reference with the others; a Context freed without destroy lets it go with
// no engine call (and LeakSanitizer sees nothing left).
TEST_F(ProtectedValueTest, ARefusedReleaseWaitingAtTheEndGoesWithTheContext) {
  context->destroy();
  context.reset();
  for (bool destroyFirst : {true, false}) {
    SCOPED_TRACE(destroyFirst ? "destroyed" : "freed without destroy");
    auto local = freshContext();
    auto value = std::make_unique<BaseProtectedValue>(local, object("v"));
    delegate->refuse();
    onThread([&] { value.reset(); });
    E().clearCalls();
    if (destroyFirst) {
      local->destroy();
      EXPECT_EQ(E().count("napi_delete_reference"), 2u);
      E().clearCalls();
    }
    local.reset();
    EXPECT_EQ(E().count("napi_delete_reference"), 0u);
  }
}

// Refused releases on four threads race handles made and dropped on the JS
// thread, which alone changes the list (TSan); each reference is deleted
// once, there, and the list ends whole.
TEST_F(ProtectedValueTest, RefusedReleasesOnOtherThreadsRaceTheJsThreadsOwn) {
  delegate->refuse();
  for (int round = 0; round < 20; ++round) {
    E().clearCalls();
    std::vector<std::vector<BaseProtectedValue>> batches(4);
    for (auto& batch : batches) {
      for (int i = 0; i < 16; ++i) {
        batch.emplace_back(context, object("off"));
      }
    }
    std::atomic<bool> go{false};
    std::vector<std::thread> droppers;
    for (auto& batch : batches) {
      droppers.emplace_back([&go, &batch] {
        while (!go.load()) {
        }
        while (!batch.empty()) {
          batch.pop_back();
        }
      });
    }
    go.store(true);
    for (int i = 0; i < 64; ++i) {
      BaseProtectedValue own(context, object("js"));
    }
    for (auto& dropper : droppers) {
      dropper.join();
    }
    BaseProtectedValue last(context, object("last"));
    last.clear();
    EXPECT_EQ(E().count("napi_delete_reference"), 4u * 16u + 64u + 1u);
    for (const fake::Call& call : E().callsOf("napi_delete_reference")) {
      EXPECT_EQ(call.thread, std::this_thread::get_id());
    }
    EXPECT_EQ(listed().size(), 1u);
  }
  EXPECT_EQ(delegate->pendingCount(), 0u);
}

}  // namespace
