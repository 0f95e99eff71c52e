#include "support/tasks/TaskMemory.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <latch>
#include <mutex>
#include <set>
#include <thread>
#include <vector>

namespace vesk::threading {
namespace {

constexpr std::size_t kSize = 48;

// The point of the recycling: blocks freed on another thread come back to their maker.
TEST(TaskMemoryTest, BlocksFreedOnAnotherThreadAreReusedByTheirMaker) {
  std::thread([] {
    constexpr int kBlocks = 100;
    std::vector<void*> made;
    for (int i = 0; i < kBlocks; ++i) {
      made.push_back(TaskMemory::allocate(kSize));
    }
    std::thread([&made] {
      for (void* block : made) {
        TaskMemory::release(block, kSize);
      }
    }).join();  // the freeing thread has ended: everything it held went back
    const std::set<void*> before(made.begin(), made.end());
    for (int i = 0; i < kBlocks; ++i) {
      void* block = TaskMemory::allocate(kSize);
      EXPECT_EQ(before.count(block), 1U) << "block " << i << " is new";
      made[static_cast<std::size_t>(i)] = block;
    }
    for (void* block : made) {
      TaskMemory::release(block, kSize);
    }
  }).join();
}

TEST(TaskMemoryTest, BlocksOutliveTheThreadThatMadeThem) {
  std::vector<void*> made;
  std::thread([&made] {
    for (std::size_t size : {1U, 16U, 17U, 200U, 256U, 257U, 4000U}) {
      void* block = TaskMemory::allocate(size);
      EXPECT_EQ(reinterpret_cast<std::uintptr_t>(block) % __STDCPP_DEFAULT_NEW_ALIGNMENT__, 0U);
      std::memset(block, 0x5a, size);
      made.push_back(block);
    }
  }).join();
  std::size_t i = 0;
  for (std::size_t size : {1U, 16U, 17U, 200U, 256U, 257U, 4000U}) {
    TaskMemory::release(made[i++], size);
  }
  // A thread made now may take over the ended thread's heap.
  std::thread([] { TaskMemory::release(TaskMemory::allocate(kSize), kSize); }).join();
}

// Blocks travel between many threads of several sizes; each is written whole by its
// user, so two live blocks sharing memory, or a race on a reused one, shows (the
// latter under TSan).
TEST(TaskMemoryTest, BlocksPassedBetweenManyThreadsStayDistinct) {
  constexpr int kThreads = 8;
  constexpr int kRounds = 20000;
  struct Mailbox {
    std::mutex mutex;
    std::vector<std::pair<unsigned char*, std::size_t>> blocks;
  };
  std::vector<Mailbox> mailboxes(kThreads);
  std::atomic<int> corrupt{0};
  std::latch go(kThreads);
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&, t] {
      go.arrive_and_wait();
      const auto fill = static_cast<unsigned char>(t + 1);
      for (int round = 0; round < kRounds; ++round) {
        const std::size_t size = 8 + static_cast<std::size_t>((round * 37 + t) % 300);
        auto* block = static_cast<unsigned char*>(TaskMemory::allocate(size));
        std::memset(block, fill, size);
        Mailbox& target = mailboxes[static_cast<std::size_t>((t + round) % kThreads)];
        std::vector<std::pair<unsigned char*, std::size_t>> taken;
        {
          std::lock_guard lock(target.mutex);
          target.blocks.emplace_back(block, size);
          if (target.blocks.size() > 16) {
            taken.swap(target.blocks);
          }
        }
        for (auto [taken_block, taken_size] : taken) {
          const unsigned char first = taken_block[0];
          for (std::size_t i = 0; i < taken_size; ++i) {
            if (taken_block[i] != first) {
              corrupt.fetch_add(1);
              break;
            }
          }
          TaskMemory::release(taken_block, taken_size);
        }
      }
    });
  }
  for (auto& thread : threads) {
    thread.join();
  }
  for (Mailbox& mailbox : mailboxes) {
    for (auto [block, size] : mailbox.blocks) {
      TaskMemory::release(block, size);
    }
  }
  EXPECT_EQ(corrupt.load(), 0);
}

}  // namespace
}  // namespace vesk::threading
