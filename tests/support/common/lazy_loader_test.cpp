/*
 * Checks that a LazyLoader runs load() once however many threads ask, and that all of them get its
 * result. The test loader stops inside load() until the test opens it, so other callers can be
 * started while the load is known to be in progress. A load that throws counts as the one attempt,
 * and later callers get false.
 */
#include "support/common/LazyLoader.h"

#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <stdexcept>
#include <thread>
#include <vector>

namespace vesk::utils {
namespace {

// load() blocks until the test opens the gate.
class GatedLoader : public LazyLoader {
 public:
  explicit GatedLoader(bool answer, bool fail = false) : answer_(answer), fail_(fail) {}

  void open() {
    {
      // Setting the flag under the mutex keeps load() from testing it, finding it false and then
      // sleeping through the notification.
      std::lock_guard<std::mutex> lock(mutex_);
      open_ = true;
    }
    cv_.notify_all();
  }

  // The flag is not reset, so this also returns at once if load() began earlier.
  void waitUntilLoading() {
    std::unique_lock<std::mutex> lock(mutex_);
    cv_.wait(lock, [this] { return loading_; });
  }

  int loads() const { return loads_.load(); }

 protected:
  // Announces itself before waiting for the gate. Both waits share one condition variable, so each
  // side uses notify_all and a predicate, and waiting releases the mutex so that open() can take
  // it.
  bool load() override {
    loads_.fetch_add(1);
    std::unique_lock<std::mutex> lock(mutex_);
    loading_ = true;
    cv_.notify_all();
    cv_.wait(lock, [this] { return open_; });
    if (fail_) {
      throw std::runtime_error("load failed");
    }
    return answer_;
  }

 private:
  const bool answer_;
  const bool fail_;
  std::atomic<int> loads_{0};
  std::mutex mutex_;
  std::condition_variable cv_;
  bool loading_ = false;
  bool open_ = false;
};

class LazyLoaderTest : public ::testing::TestWithParam<bool> {};

TEST_P(LazyLoaderTest, ConcurrentCallersWaitForTheOneLoadAndShareItsResult) {
  const bool answer = GetParam();
  GatedLoader loader(answer);
  std::atomic<int> returned{0};
  // Elements are char because threads write neighbouring results at the same time; vector<bool>
  // packs them into shared bytes, which would be a data race.
  std::vector<char> results(8);
  std::vector<std::thread> threads;
  threads.emplace_back([&] {
    results[0] = loader.loadIfNeeded();
    returned.fetch_add(1);
  });
  // Makes the first thread the one that loads, so the others arrive while load() is still blocked.
  loader.waitUntilLoading();
  for (size_t i = 1; i < results.size(); ++i) {
    threads.emplace_back([&, i] {
      results[i] = loader.loadIfNeeded();
      returned.fetch_add(1);
    });
  }
  // Whatever the waiters have reached, none may answer before load() returns.
  std::this_thread::yield();
  EXPECT_EQ(returned.load(), 0);
  loader.open();
  for (std::thread& thread : threads) {
    thread.join();
  }
  EXPECT_EQ(loader.loads(), 1);
  for (const char result : results) {
    EXPECT_EQ(result != 0, answer);
  }
  // A false answer is remembered too, so asking again does not load again.
  EXPECT_EQ(loader.loadIfNeeded(), answer);
  EXPECT_EQ(loader.loads(), 1);
}

INSTANTIATE_TEST_SUITE_P(Results, LazyLoaderTest, ::testing::Bool());

TEST(LazyLoaderFailureTest, ThrowingLoadReachesItsCallerAndReleasesTheWaiters) {
  GatedLoader loader(true, /*fail=*/true);
  bool threw = false;
  std::thread first([&] {
    // An exception leaving a thread function would terminate the process, so it is caught and
    // noted here.
    try {
      loader.loadIfNeeded();
    } catch (const std::runtime_error&) {
      threw = true;
    }
  });
  loader.waitUntilLoading();
  // Starts as true so that the later check proves the waiter received false.
  bool waiterResult = true;
  std::thread waiter([&] { waiterResult = loader.loadIfNeeded(); });
  loader.open();
  first.join();
  waiter.join();
  EXPECT_TRUE(threw);
  EXPECT_FALSE(waiterResult);
  EXPECT_FALSE(loader.loadIfNeeded());
  EXPECT_EQ(loader.loads(), 1);
}

}  // namespace
}  // namespace vesk::utils
