#include <gtest/gtest.h>

#include <algorithm>
#include <thread>
#include <vector>

#include "support/diagnostics/Tracing.h"

namespace vesk::utils {
namespace {

// Alone in its binary: the counter is process-wide, so the first call here is the process's.
TEST(TracingFlowId, CountsFromOneAcrossThreads) {
  EXPECT_EQ(Tracing::allocateFlowId(), 1U);
  EXPECT_EQ(Tracing::allocateFlowId(), 2U);

  constexpr int kThreads = 4;
  constexpr int kPerThread = 2500;
  std::vector<std::vector<uint64_t>> taken(kThreads);
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&taken, t] {
      for (int i = 0; i < kPerThread; ++i) {
        taken[t].push_back(Tracing::allocateFlowId());
      }
    });
  }
  for (std::thread& thread : threads) {
    thread.join();
  }
  std::vector<uint64_t> all;
  for (const auto& ids : taken) {
    // Each thread sees its own ids rise.
    EXPECT_TRUE(std::is_sorted(ids.begin(), ids.end()));
    all.insert(all.end(), ids.begin(), ids.end());
  }
  std::sort(all.begin(), all.end());
  std::vector<uint64_t> expected(kThreads * kPerThread);
  for (size_t i = 0; i < expected.size(); ++i) {
    expected[i] = i + 3;
  }
  EXPECT_EQ(all, expected);
  EXPECT_EQ(Tracing::allocateFlowId(), uint64_t{kThreads * kPerThread + 3});
}

}  // namespace
}  // namespace vesk::utils
