/*
 * Pins down what a ThreadedEvent does when its listeners change the event while it is calling
 * them. Listeners record into captured locals, and the tests read that record once dispatch
 * returns, so they rely on the listeners having run by then. Removal, addition, nested dispatch
 * and throwing are each tried from inside a listener, and the last test lets several threads
 * dispatch and change the list at once.
 */
#include "support/common/ThreadedEvent.h"

#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

namespace vesk::utils {
namespace {

using IntEvent = ThreadedEvent<int>;

TEST(ThreadedEventTest, ListenersRunInRegistrationOrderWithTheArgument) {
  IntEvent event;
  std::vector<std::string> calls;
  event.addListener([&](int value) { calls.push_back("a" + std::to_string(value)); });
  event.addListener([&](int value) { calls.push_back("b" + std::to_string(value)); });
  event.dispatch(7);
  EXPECT_EQ(calls, (std::vector<std::string>{"a7", "b7"}));

  // With no listeners, a dispatch does nothing and is not an error.
  IntEvent empty;
  empty.dispatch(1);
  EXPECT_EQ(empty.listenerCount(), 0u);
}

TEST(ThreadedEventTest, EveryListenerGetsTheWholeValueArgument) {
  ThreadedEvent<std::string> event;
  std::vector<std::string> seen;
  for (int i = 0; i < 3; ++i) {
    // Each listener moves from its own by-value parameter. If the event handed its argument over
    // for the taking, the first listener would empty it and the later ones would see a shorter
    // string.
    event.addListener([&](std::string text) { seen.push_back(std::move(text)); });
  }
  event.dispatch(std::string(100, 'x'));
  EXPECT_EQ(seen, std::vector<std::string>(3, std::string(100, 'x')));
}

TEST(ThreadedEventTest, ListenerRemovingItselfIsCalledOnceAndThenGone) {
  IntEvent event;
  int selfCalls = 0;
  int otherCalls = 0;
  // The id exists only after addListener returns, so the lambda captures this variable by
  // reference and reads it during dispatch, when it has been filled in.
  IntEvent::ListenerId self = 0;
  self = event.addListener([&](int) {
    ++selfCalls;
    EXPECT_TRUE(event.removeListener(self));
    // Already marked: a second removal finds nothing.
    EXPECT_FALSE(event.removeListener(self));
  });
  event.addListener([&](int) { ++otherCalls; });

  event.dispatch(0);
  EXPECT_EQ(selfCalls, 1);
  EXPECT_EQ(otherCalls, 1);
  EXPECT_EQ(event.listenerCount(), 1u);

  event.dispatch(0);
  EXPECT_EQ(selfCalls, 1);
  EXPECT_EQ(otherCalls, 2);
}

TEST(ThreadedEventTest, ListenerRemovedByAnEarlierOneIsSkipped) {
  IntEvent event;
  std::vector<char> calls;
  IntEvent::ListenerId second = 0;
  event.addListener([&](int) {
    calls.push_back('a');
    // At dispatch time this id names the 'b' listener, which has not had its turn yet, so the
    // record goes from 'a' straight to 'c'.
    event.removeListener(second);
  });
  second = event.addListener([&](int) { calls.push_back('b'); });
  event.addListener([&](int) { calls.push_back('c'); });
  event.dispatch(0);
  EXPECT_EQ(calls, (std::vector<char>{'a', 'c'}));
}

TEST(ThreadedEventTest, ListenerAddedDuringDispatchWaitsForTheNextOne) {
  IntEvent event;
  std::vector<std::string> calls;
  // Limits the addition to the first round; without it round 2 would register yet another
  // listener.
  bool added = false;
  IntEvent::ListenerId last = 0;
  event.addListener([&](int round) {
    calls.push_back("first" + std::to_string(round));
    if (!added) {
      added = true;
      event.addListener([&](int r) { calls.push_back("new" + std::to_string(r)); });
    }
  });
  // The last listener at dispatch start removes itself: the dispatch must
  // still stop there and not run on into the newly added node.
  last = event.addListener([&](int round) {
    calls.push_back("last" + std::to_string(round));
    event.removeListener(last);
  });

  event.dispatch(1);
  EXPECT_EQ(calls, (std::vector<std::string>{"first1", "last1"}));
  // The last listener removed itself in round 1, so round 2 runs the first one and then the one
  // added during round 1.
  event.dispatch(2);
  EXPECT_EQ(calls, (std::vector<std::string>{"first1", "last1", "first2", "new2"}));
}

TEST(ThreadedEventTest, NestedDispatchOnSameThreadFinishesBeforeOuterGoesOn) {
  IntEvent event;
  std::vector<std::string> calls;
  IntEvent::ListenerId removedInside = 0;
  event.addListener([&](int depth) {
    calls.push_back("a" + std::to_string(depth));
    // Only depth 0 dispatches again, so the nesting stops after one level. The same thread has to
    // be able to enter dispatch while it is already inside it.
    if (depth == 0) {
      event.dispatch(1);
    }
  });
  removedInside = event.addListener([&](int depth) {
    calls.push_back("b" + std::to_string(depth));
    // Removed by the inner dispatch: the outer one must skip it, and the node
    // must survive until the outer dispatch ends.
    event.removeListener(removedInside);
  });
  event.addListener([&](int depth) { calls.push_back("c" + std::to_string(depth)); });

  event.dispatch(0);
  // The outer a0 starts the inner dispatch, which runs a1, b1 and c1 in full. b1 removes its own
  // listener, so the outer dispatch resumes past it with c0 and there is no b0.
  EXPECT_EQ(calls, (std::vector<std::string>{"a0", "a1", "b1", "c1", "c0"}));
  EXPECT_EQ(event.listenerCount(), 2u);
}

TEST(ThreadedEventTest, RemovalOutsideDispatchIsImmediate) {
  IntEvent event;
  int calls = 0;
  const IntEvent::ListenerId id = event.addListener([&](int) { ++calls; });
  // The first removal finds the listener, the second no longer does, and 12345 was not handed out
  // by this event. The return value tells these cases apart.
  EXPECT_TRUE(event.removeListener(id));
  EXPECT_FALSE(event.removeListener(id));
  EXPECT_FALSE(event.removeListener(12345));
  event.dispatch(0);
  EXPECT_EQ(calls, 0);
}

TEST(ThreadedEventTest, ThrowingListenerEndsDispatchCleanly) {
  IntEvent event;
  std::vector<char> calls;
  IntEvent::ListenerId removed = 0;
  removed = event.addListener([&](int) {
    calls.push_back('a');
    event.removeListener(removed);
  });
  event.addListener([&](int) {
    calls.push_back('b');
    throw std::runtime_error("listener failed");
  });
  event.addListener([&](int) { calls.push_back('c'); });

  // The first listener removes itself, the second throws, the third is not reached, and the
  // exception arrives at the caller of dispatch.
  EXPECT_THROW(event.dispatch(0), std::runtime_error);
  EXPECT_EQ(calls, (std::vector<char>{'a', 'b'}));
  // The dispatch is over: the marked node is gone and the lock is free.
  EXPECT_EQ(event.listenerCount(), 2u);
  // A second thread is needed here: the thread that already held a re-entrant lock could take it
  // again and hide a missing release, while another thread would block. Only one 'b' is added,
  // since the first listener is gone and the second throws again.
  std::thread([&] { EXPECT_THROW(event.dispatch(1), std::runtime_error); }).join();
  EXPECT_EQ(calls, (std::vector<char>{'a', 'b', 'b'}));

  IntEvent withEmpty;
  // An empty listener is accepted at registration and fails only when it is called.
  withEmpty.addListener(IntEvent::Listener());
  EXPECT_THROW(withEmpty.dispatch(0), std::bad_function_call);
}

TEST(ThreadedEventTest, DispatchesFromManyThreadsAreSerialised) {
  IntEvent event;
  std::atomic<int> inside{0};
  std::atomic<bool> overlapped{false};
  long total = 0;  // guarded by the event's mutex
  event.addListener([&](int value) {
    // fetch_add returns the count before the increment, so a nonzero result means another thread
    // is inside the listener at this moment.
    if (inside.fetch_add(1) != 0) {
      overlapped = true;
    }
    total += value;
    inside.fetch_sub(1);
  });
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([&] {
      for (int i = 0; i < 2000; ++i) {
        event.dispatch(1);
        // Holds for i = 0, 500, 1000 and 1500, so every thread changes the list four times while
        // others dispatch. The extra listener does nothing and leaves the total alone.
        if (i % 500 == 0) {
          const IntEvent::ListenerId id = event.addListener([](int) {});
          event.removeListener(id);
        }
      }
    });
  }
  for (std::thread& thread : threads) {
    thread.join();
  }
  EXPECT_FALSE(overlapped);
  // 4 threads times 2000 dispatches of 1. The total is a plain long, so overlapping listeners
  // could lose additions.
  EXPECT_EQ(total, 8000);
}

}  // namespace
}  // namespace vesk::utils
