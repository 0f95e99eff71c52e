#include "support/tasks/Fence.h"

#include <gtest/gtest.h>

#include <future>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "support/tasks/PromiseHostQueue.h"
#include "support/tasks/RunLoopQueue.h"
#include "support/tasks/TaskQueue.h"
#include "tests/common/task_test_support.h"

namespace vesk::threading {
namespace {

using testing::Journal;
using testing::onFreshThread;

struct ChangeCase {
  const char* label;
  void (*change)(Fence&);
  FenceStatus status;
  bool waitAnswer;
};

void resolveFence(Fence& fence) {
  fence.resolve();
}
void cancelFence(Fence& fence) {
  fence.cancel();
}

// A thread without a queue waits through a promise, which answers true for either
// change.
TEST(FenceTest, FenceOfAThreadWithoutAQueueEndsWhenChangedFromAnotherThread) {
  const ChangeCase cases[] = {
      {"resolve", resolveFence, FenceStatus::resolved, true},
      {"cancel", cancelFence, FenceStatus::cancelled, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    onFreshThread([&c] {
      Fence fence;
      EXPECT_NE(dynamic_cast<PromiseHostQueue*>(fence.queue.get()), nullptr);
      EXPECT_EQ(fence.status, FenceStatus::pending);
      std::thread changer([&] { c.change(fence); });
      EXPECT_EQ(fence.wait(), c.waitAnswer);
      changer.join();
      EXPECT_EQ(fence.status, c.status);
      EXPECT_EQ(TaskQueue::current(), nullptr);
    });
  }
}

TEST(FenceTest, PromiseBackedFenceServesOneWaitAndOneChange) {
  onFreshThread([] {
    Fence fence;
    fence.resolve();
    EXPECT_TRUE(fence.wait());
    try {
      fence.wait();
      ADD_FAILURE() << "second wait did not throw";
    } catch (const std::future_error& error) {
      EXPECT_EQ(error.code(), std::future_errc::future_already_retrieved);
    }
    try {
      fence.cancel();
      ADD_FAILURE() << "second change did not throw";
    } catch (const std::future_error& error) {
      EXPECT_EQ(error.code(), std::future_errc::promise_already_satisfied);
    }
    // The status is stored before the promise refuses the second value.
    EXPECT_EQ(fence.status, FenceStatus::cancelled);
  });
}

// On a thread with a run-loop queue the wait runs the loop, so tasks keep running
// while it blocks; a cancelled fence answers false.
TEST(FenceTest, RunLoopFenceEndsWhenChangedFromAnotherThread) {
  const ChangeCase cases[] = {
      {"resolve", resolveFence, FenceStatus::resolved, true},
      {"cancel", cancelFence, FenceStatus::cancelled, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    onFreshThread([&c] {
      auto queue = TaskQueue::ensureCurrent();
      Fence fence;
      EXPECT_EQ(fence.queue, queue);
      bool taskRanDuringWait = false;
      std::promise<void> taskRan;
      queue->async([&] {
        taskRanDuringWait = true;
        taskRan.set_value();
      });
      std::thread changer([&] {
        taskRan.get_future().wait();
        c.change(fence);
      });
      EXPECT_EQ(fence.wait(), c.waitAnswer);
      changer.join();
      EXPECT_TRUE(taskRanDuringWait);
      EXPECT_EQ(fence.status, c.status);
    });
  }
}

TEST(FenceTest, WaitOnAFenceThatAlreadyChangedDoesNotRunTheLoop) {
  const ChangeCase cases[] = {
      {"resolved", resolveFence, FenceStatus::resolved, true},
      {"cancelled", cancelFence, FenceStatus::cancelled, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    onFreshThread([&c] {
      auto queue = TaskQueue::ensureCurrent();
      Fence fence;
      c.change(fence);
      // The change arrives as a task; a second fence's wait delivers it.
      Fence delivery;
      delivery.resolve();
      EXPECT_TRUE(delivery.wait());
      ASSERT_EQ(fence.status, c.status);

      bool ran = false;
      queue->async([&ran] { ran = true; });
      EXPECT_EQ(fence.wait(), c.waitAnswer);
      EXPECT_FALSE(ran);
    });
  }
}

// Once its queue has detached nothing runs the loop for a wait: it blocks until the
// change is stored, whether that came before the detach or while the wait blocks.
TEST(FenceTest, WaitOnAFenceWhoseQueueDetachedBlocksUntilTheChange) {
  const ChangeCase cases[] = {
      {"resolve", resolveFence, FenceStatus::resolved, true},
      {"cancel", cancelFence, FenceStatus::cancelled, false},
  };
  for (const auto& c : cases) {
    for (const bool beforeDetach : {true, false}) {
      SCOPED_TRACE(std::string(c.label) +
                   (beforeDetach ? " before the detach" : " during the wait"));
      onFreshThread([&c, beforeDetach] {
        auto queue = std::make_shared<RunLoopQueue>();
        queue->attach();
        Fence fence;
        ASSERT_EQ(fence.queue, queue);
        if (beforeDetach) {
          std::thread([&] { c.change(fence); }).join();
        }
        queue->detach();
        std::thread changer;
        if (!beforeDetach) {
          changer = std::thread([&] { c.change(fence); });
        }
        EXPECT_EQ(fence.wait(), c.waitAnswer);
        if (changer.joinable()) {
          changer.join();
        }
        EXPECT_EQ(fence.status, c.status);
      });
    }
  }
}

// A fence changed and dropped at once, with nobody waiting: what the queue does later
// on its thread about the change must not touch the freed fence.
TEST(FenceTest, FenceDroppedRightAfterItsChange) {
  for (const bool fromAnotherThread : {false, true}) {
    SCOPED_TRACE(fromAnotherThread ? "changed from another thread" : "changed on the queue thread");
    auto queue = std::make_shared<RunLoopQueue>();
    queue->make();
    std::promise<void> done;
    queue->async([&] {
      auto fence = std::make_unique<Fence>();
      if (fromAnotherThread) {
        std::thread([&fence] { fence->resolve(); }).join();
      } else {
        fence->resolve();
      }
      fence.reset();
      queue->async([&done] { done.set_value(); });
    });
    done.get_future().wait();
    EXPECT_TRUE(queue->exitSync());
  }
}

TEST(FenceTest, DelayedTaskRunsInsideAWait) {
  onFreshThread([] {
    auto queue = TaskQueue::ensureCurrent();
    Fence fence;
    queue->after(5'000'000, [&fence] { fence.resolve(); });
    EXPECT_TRUE(fence.wait());
  });
}

TEST(FenceTest, UpdateQueueReplacesOnlyTheNamedQueue) {
  onFreshThread([] {
    auto queue = TaskQueue::ensureCurrent();
    auto other = std::make_shared<PromiseHostQueue>();
    Fence fence;
    fence.updateQueue(other.get());
    EXPECT_EQ(fence.queue, queue);
    fence.updateQueue(queue.get());
    ASSERT_NE(dynamic_cast<PromiseHostQueue*>(fence.queue.get()), nullptr);
    // Now served by its promise: a change from another thread ends the wait without
    // the run loop.
    std::thread resolver([&fence] { fence.resolve(); });
    EXPECT_TRUE(fence.wait());
    resolver.join();
  });
}

// A task waits on `outer`; inside that wait a second task waits on `inner`. Another
// thread resolves `outer` first, then cancels `inner`: the inner wait must stop the
// enclosing run on its way out, or the outer wait would sleep on.
TEST(FenceTest, NestedWaitsOnAQueueRunByItsOwnThread) {
  auto queue = std::make_shared<RunLoopQueue>();
  queue->make();
  Journal journal;
  std::promise<Fence*> outerReady;
  std::promise<Fence*> innerReady;
  std::promise<void> outerDone;
  queue->async([&] {
    Fence outer;
    outerReady.set_value(&outer);
    const bool resolved = outer.wait();
    journal.add(std::string("outer ") + (resolved ? "resolved" : "not resolved"));
    outerDone.set_value();
  });
  Fence* outer = outerReady.get_future().get();
  queue->async([&] {
    Fence inner;
    innerReady.set_value(&inner);
    const bool resolved = inner.wait();
    journal.add(std::string("inner ") + (resolved ? "resolved" : "not resolved"));
  });
  Fence* inner = innerReady.get_future().get();
  outer->resolve();
  inner->cancel();
  outerDone.get_future().wait();
  EXPECT_TRUE(queue->exitSync());
  EXPECT_EQ(journal.entries(), (std::vector<std::string>{"inner not resolved", "outer resolved"}));
}

}  // namespace
}  // namespace vesk::threading
