// The intrusive count behind JS-thread-bound handles.

#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <new>
#include <thread>
#include <vector>

#include "support/common/ThreadSafeRefCounted.h"

// Counts the frees of one watched address, so that a test can see the memory
// go exactly once.
namespace {
std::atomic<void*> gWatched{nullptr};
std::atomic<int> gWatchedFrees{0};

void countAndFree(void* memory) {
  if (memory != nullptr && memory == gWatched.load()) {
    gWatchedFrees.fetch_add(1);
  }
  std::free(memory);
}
}  // namespace

void* operator new(std::size_t size) {
  if (void* memory = std::malloc(size == 0 ? 1 : size)) {
    return memory;
  }
  throw std::bad_alloc();
}

void operator delete(void* memory) noexcept {
  countAndFree(memory);
}

void operator delete(void* memory, std::size_t) noexcept {
  countAndFree(memory);
}

namespace {

using vesk::utils::Ref;
using vesk::utils::ThreadSafeRefCounted;

std::atomic<int> gDestroyCalls{0};
std::atomic<int> gDestructed{0};

// Runs its destructor in place on the last release, or, when deferring, hands
// itself to a later release.
class Counted : public ThreadSafeRefCounted<Counted> {
 public:
  ~Counted() { gDestructed.fetch_add(1); }

  void destroy() {
    gDestroyCalls.fetch_add(1);
    if (deferTo != nullptr) {
      std::vector<Ref<Counted>>* target = deferTo;
      deferTo = nullptr;
      strongCount.fetch_add(1);
      target->push_back(Ref<Counted>::adopt(this));
      return;
    }
    this->~Counted();
  }

  std::vector<Ref<Counted>>* deferTo = nullptr;
};

// Hands itself a new count in destroy() and drops it there, as a release
// whose posted work is discarded at once does.
class DroppedAtOnce : public ThreadSafeRefCounted<DroppedAtOnce> {
 public:
  ~DroppedAtOnce() { gDestructed.fetch_add(1); }

  void destroy() {
    gDestroyCalls.fetch_add(1);
    if (handOut) {
      handOut = false;
      strongCount.fetch_add(1);
      Ref<DroppedAtOnce>::adopt(this).reset();
      return;
    }
    this->~DroppedAtOnce();
  }

  bool handOut = true;
};

// Watches a new object's memory.
template <typename T>
T* watched() {
  T* object = new T();
  gWatched = object;
  return object;
}

class RefTest : public testing::Test {
 protected:
  void SetUp() override {
    gDestroyCalls = 0;
    gDestructed = 0;
    gWatchedFrees = 0;
  }
  void TearDown() override { gWatched = nullptr; }
};

TEST_F(RefTest, CopiesCountAndTheLastReleaseDestroysOnce) {
  Ref<Counted> ref = Ref<Counted>::adopt(watched<Counted>());
  EXPECT_EQ(ref->strongCount.load(), 1u);
  Ref<Counted> copy = ref;
  EXPECT_EQ(ref->strongCount.load(), 2u);
  Ref<Counted> moved = std::move(copy);
  EXPECT_FALSE(copy);  // NOLINT(bugprone-use-after-move)
  EXPECT_EQ(moved.get(), ref.get());
  ref.reset();
  EXPECT_FALSE(ref);
  EXPECT_EQ(gDestroyCalls.load(), 0);
  EXPECT_EQ(moved->guardCount.load(), 0u);
  moved = Ref<Counted>();
  EXPECT_EQ(gDestroyCalls.load(), 1);
  EXPECT_EQ(gDestructed.load(), 1);
  EXPECT_EQ(gWatchedFrees.load(), 1);
}

TEST_F(RefTest, AssigningOverAHeldObjectReleasesIt) {
  Ref<Counted> first = Ref<Counted>::adopt(new Counted());
  Ref<Counted> second = Ref<Counted>::adopt(new Counted());
  first = second;
  EXPECT_EQ(gDestructed.load(), 1);
  Ref<Counted>& same = first;  // through a reference, so clang does not warn
  first = same;                // self-assignment keeps the object
  EXPECT_EQ(second->strongCount.load(), 2u);
}

TEST_F(RefTest, ADeferredDestroyRunsTheDestructorOnTheLaterRelease) {
  std::vector<Ref<Counted>> later;
  Ref<Counted> ref = Ref<Counted>::adopt(watched<Counted>());
  ref->deferTo = &later;
  ref.reset();
  EXPECT_EQ(gDestroyCalls.load(), 1);
  EXPECT_EQ(gDestructed.load(), 0);
  EXPECT_EQ(gWatchedFrees.load(), 0);
  ASSERT_EQ(later.size(), 1u);
  std::thread([&] { later.clear(); }).join();
  EXPECT_EQ(gDestroyCalls.load(), 2);
  EXPECT_EQ(gDestructed.load(), 1);
  EXPECT_EQ(gWatchedFrees.load(), 1);
}

// The handed-out count is released while the first releaser is still inside
// destroy(): the memory must still go, once.
TEST_F(RefTest, ACountHandedOutAndDroppedInsideDestroyStillFreesTheMemory) {
  Ref<DroppedAtOnce> ref = Ref<DroppedAtOnce>::adopt(watched<DroppedAtOnce>());
  ref.reset();
  EXPECT_EQ(gDestroyCalls.load(), 2);
  EXPECT_EQ(gDestructed.load(), 1);
  EXPECT_EQ(gWatchedFrees.load(), 1);
}

TEST_F(RefTest, CopiesDroppedOnManyThreadsDestroyExactlyOnce) {
  for (int round = 0; round < 200; ++round) {
    gDestroyCalls = 0;
    gDestructed = 0;
    gWatchedFrees = 0;
    std::vector<Ref<Counted>> copies(4, Ref<Counted>::adopt(watched<Counted>()));
    std::atomic<int> ready{0};
    std::vector<std::thread> threads;
    for (auto& copy : copies) {
      threads.emplace_back([&ready, &copy] {
        ready.fetch_add(1);
        while (ready.load() < 4) {
        }
        Ref<Counted> local = copy;
        copy.reset();
        local.reset();
      });
    }
    for (auto& t : threads) {
      t.join();
    }
    ASSERT_EQ(gDestroyCalls.load(), 1);
    ASSERT_EQ(gDestructed.load(), 1);
    ASSERT_EQ(gWatchedFrees.load(), 1);
  }
}

}  // namespace
