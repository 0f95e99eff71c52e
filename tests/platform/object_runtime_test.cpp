/*
 * Checks reference counting and autorelease pools by watching objects die: each Probe adds its tag
 * to a log when destroyed, so one comparison shows which objects died, how often and in what
 * order. Pools belong to a thread and nest; a push returns a token, and popping that token
 * releases what was autoreleased since, newest first. The log has no lock, so tests that use a
 * second thread join it before the main thread reads the log.
 */
#include "platform/ObjectRuntime.h"

#include <gtest/gtest.h>

#include <thread>
#include <vector>

namespace ostra::platform {
namespace {

// Records its own destruction; may autorelease another object while dying.
class Probe : public objc_object {
 public:
  // A new Probe has one reference, owned by whoever made it. The log must outlive the object.
  Probe(std::vector<int>& log, int tag, objc_object* onDeath = nullptr)
      : log_(log), tag_(tag), onDeath_(onDeath) {}

 private:
  // Private, so a test cannot delete a Probe or put one on the stack; it has to go through the
  // release functions.
  ~Probe() override {
    log_.push_back(tag_);
    if (onDeath_ != nullptr) {
      objc_autorelease(onDeath_);
    }
  }

  std::vector<int>& log_;
  int tag_;
  objc_object* onDeath_;
};

TEST(ObjectRuntimeTest, LastReleaseDestroysAndNilIsIgnored) {
  std::vector<int> log;
  auto* probe = new Probe(log, 1);
  EXPECT_EQ(probe->retainCount(), 1u);
  EXPECT_EQ(objc_retain(probe), probe);
  EXPECT_EQ(probe->retainCount(), 2u);
  objc_release(probe);
  EXPECT_TRUE(log.empty());
  objc_release(probe);
  EXPECT_EQ(log, std::vector<int>{1});

  EXPECT_EQ(objc_retain(nullptr), nullptr);
  EXPECT_EQ(objc_autorelease(nullptr), nullptr);
  objc_release(nullptr);
}

TEST(ObjectRuntimeTest, PoolReleasesWhatWasAutoreleasedInsideItNewestFirst) {
  std::vector<int> log;
  void* outer = objc_autoreleasePoolPush();
  objc_autorelease(new Probe(log, 1));
  void* inner = objc_autoreleasePoolPush();
  objc_autorelease(new Probe(log, 2));
  objc_autorelease(new Probe(log, 3));
  objc_autoreleasePoolPop(inner);
  EXPECT_EQ(log, (std::vector<int>{3, 2}));
  objc_autoreleasePoolPop(outer);
  EXPECT_EQ(log, (std::vector<int>{3, 2, 1}));
}

TEST(ObjectRuntimeTest, AutoreleaseGivesUpOneReferenceOnly) {
  std::vector<int> log;
  auto* probe = new Probe(log, 1);
  {
    AutoreleasePool pool;
    // The retain makes two references and the pool gives back one, so the object survives the
    // drain with a count of 1.
    objc_autorelease(objc_retain(probe));
  }
  EXPECT_TRUE(log.empty());
  EXPECT_EQ(probe->retainCount(), 1u);
  objc_release(probe);
  EXPECT_EQ(log, std::vector<int>{1});
}

TEST(ObjectRuntimeTest, PoppingAnOuterPoolAlsoPopsTheInnerOnes) {
  std::vector<int> log;
  void* outer = objc_autoreleasePoolPush();
  objc_autorelease(new Probe(log, 1));
  void* inner = objc_autoreleasePoolPush();
  objc_autorelease(new Probe(log, 2));
  objc_autoreleasePoolPop(outer);
  EXPECT_EQ(log, (std::vector<int>{2, 1}));
  // The inner pool is gone: popping it again must release nothing.
  void* later = objc_autoreleasePoolPush();
  objc_autorelease(new Probe(log, 3));
  // This token is stale, and a newer pool is now open. Going by the token's old place in the stack
  // alone could release probe 3 too early.
  objc_autoreleasePoolPop(inner);
  EXPECT_EQ(log.size(), 2u);
  objc_autoreleasePoolPop(later);
  EXPECT_EQ(log, (std::vector<int>{2, 1, 3}));
}

TEST(ObjectRuntimeTest, ObjectsAutoreleasedWhileDrainingAreReleasedBySameDrain) {
  std::vector<int> log;
  void* pool = objc_autoreleasePoolPush();
  // Nobody releases this one directly: probe 1 autoreleases it while dying, so the drain must go
  // on until nothing is left.
  auto* second = new Probe(log, 2);
  objc_autorelease(new Probe(log, 1, second));
  objc_autoreleasePoolPop(pool);
  EXPECT_EQ(log, (std::vector<int>{1, 2}));
}

TEST(ObjectRuntimeTest, AnotherThreadsTokenIsIgnored) {
  std::vector<int> log;
  void* pool = objc_autoreleasePoolPush();
  objc_autorelease(new Probe(log, 1));
  // The log shows the pop had no effect there, and the owner can still use the token afterwards.
  std::thread([pool] { objc_autoreleasePoolPop(pool); }).join();
  EXPECT_TRUE(log.empty());
  objc_autoreleasePoolPop(pool);
  EXPECT_EQ(log, std::vector<int>{1});
}

TEST(ObjectRuntimeTest, AutoreleaseWithoutPoolIsReleasedAtThreadExit) {
  std::vector<int> log;
  std::thread([&log] {
    // No pool is open on this thread, so the object has to wait for the thread's end.
    objc_autorelease(new Probe(log, 1));
    EXPECT_TRUE(log.empty());
  }).join();
  EXPECT_EQ(log, std::vector<int>{1});
}

// Made before the thread first uses a pool, so destroyed after the pools'
// thread-exit teardown: what it does then must still work.
class LateUser {
 public:
  explicit LateUser(std::vector<int>& log) : log_(log) {}
  ~LateUser() {
    {
      AutoreleasePool pool;
      objc_autorelease(new Probe(log_, 2));
    }
    log_.push_back(3);
  }

 private:
  std::vector<int>& log_;
};

TEST(ObjectRuntimeTest, PoolsStillWorkAfterTheThreadsTeardown) {
  std::vector<int> log;
  std::thread([&log] {
    // Thread-local objects die in reverse order of construction. This one is built before the
    // autorelease below, so the pools are torn down first, logging 1; its destructor then logs 2
    // from a new pool and 3 last.
    thread_local LateUser late(log);
    objc_autorelease(new Probe(log, 1));
  }).join();
  EXPECT_EQ(log, (std::vector<int>{1, 2, 3}));
}

TEST(ObjectRuntimeTest, ConcurrentRetainAndReleaseDestroyOnce) {
  std::vector<int> log;
  auto* probe = new Probe(log, 1);
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t) {
    // Each retain is paired with a release, and the creator's reference keeps the count at 1 or
    // more. One lost update in the 40,000 pairs would destroy the probe early or leave it alive at
    // the end.
    threads.emplace_back([probe] {
      for (int i = 0; i < 10000; ++i) {
        objc_release(objc_retain(probe));
      }
    });
  }
  for (std::thread& thread : threads) {
    thread.join();
  }
  EXPECT_TRUE(log.empty());
  objc_release(probe);
  EXPECT_EQ(log, std::vector<int>{1});
}

}  // namespace
}  // namespace ostra::platform
