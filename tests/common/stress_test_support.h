#pragma once

#include <gtest/gtest.h>

#include <atomic>
#include <cstddef>
#include <future>
#include <latch>
#include <thread>
#include <vector>

namespace vesk::threading::testing {

// Counts the runs of `count` numbered tasks, from any threads.
class RunCounter {
 public:
  explicit RunCounter(std::size_t count) : runs_(count) {}

  void ran(std::size_t index) {
    runs_[index].fetch_add(1);
    // Nothing of the counter is touched after the count but by the last run: the
    // waiter may destroy it as soon as that one has counted.
    const std::size_t count = runs_.size();
    if (total_.fetch_add(1) + 1 == count) {
      allRan_.set_value();
    }
  }
  // Blocks until as many runs as tasks have been counted.
  void waitForAll() { allRan_.get_future().wait(); }
  ::testing::AssertionResult eachRanOnce() const {
    for (std::size_t i = 0; i < runs_.size(); ++i) {
      if (runs_[i].load() != 1) {
        return ::testing::AssertionFailure()
               << "task " << i << " ran " << runs_[i].load() << " times";
      }
    }
    return ::testing::AssertionSuccess();
  }

 private:
  std::vector<std::atomic<int>> runs_;
  std::atomic<std::size_t> total_{0};
  std::promise<void> allRan_;
};

// Calls post(index) for each index of `producers` × `perProducer`, every producer
// thread posting its own share at once with the others; returns when all are done.
template <typename Post>
void postFromThreads(int producers, int perProducer, Post post) {
  std::latch go(producers);
  std::vector<std::thread> threads;
  for (int p = 0; p < producers; ++p) {
    threads.emplace_back([&, p] {
      go.arrive_and_wait();
      for (int i = 0; i < perProducer; ++i) {
        post(static_cast<std::size_t>(p * perProducer + i));
      }
    });
  }
  for (auto& thread : threads) {
    thread.join();
  }
}

}  // namespace vesk::threading::testing
