#include "support/tasks/TaskInbox.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstddef>
#include <latch>
#include <memory>
#include <thread>
#include <vector>

namespace vesk::threading {
namespace {

// Records its number when run and its destruction, so a task lost, run twice or
// destroyed twice shows.
class NumberedTask : public BaseTask {
 public:
  NumberedTask(std::vector<std::size_t>* ran, std::atomic<int>* destroyed, std::size_t number)
      : ran_(ran), destroyed_(destroyed), number_(number) {}
  ~NumberedTask() override { destroyed_[number_].fetch_add(1); }

 protected:
  void internalExecute() override { ran_->push_back(number_); }

 private:
  std::vector<std::size_t>* ran_;
  std::atomic<int>* destroyed_;
  std::size_t number_;
};

constexpr std::size_t kProducers = 8;
// Several hundred segments between them.
constexpr std::size_t kPerProducer = 40000;

// One consumer takes while many producers add: each task exactly once, and each
// producer's tasks in the order it added them.
TEST(TaskInboxTest, ManyProducersOneConsumerEveryTaskOnceInEachProducersOrder) {
  constexpr std::size_t kTotal = kProducers * kPerProducer;
  std::vector<std::atomic<int>> destroyed(kTotal);
  std::vector<std::size_t> ran;
  ran.reserve(kTotal);
  TaskInbox inbox;
  std::latch go(kProducers + 1);
  std::vector<std::thread> producers;
  for (std::size_t p = 0; p < kProducers; ++p) {
    producers.emplace_back([&, p] {
      go.arrive_and_wait();
      for (std::size_t i = 0; i < kPerProducer; ++i) {
        inbox.push(std::make_unique<NumberedTask>(&ran, destroyed.data(), p * kPerProducer + i));
      }
    });
  }
  go.arrive_and_wait();
  while (ran.size() < kTotal) {
    const TaskInbox::Position end = inbox.end();
    while (std::unique_ptr<BaseTask> task = inbox.take(end)) {
      task->execute();
    }
    std::this_thread::yield();
  }
  for (auto& producer : producers) {
    producer.join();
  }
  std::vector<std::size_t> last(kProducers, 0);
  std::vector<bool> seen(kTotal, false);
  for (std::size_t number : ran) {
    ASSERT_FALSE(seen[number]) << "task " << number << " ran twice";
    seen[number] = true;
    const std::size_t producer = number / kPerProducer;
    const std::size_t sequence = number % kPerProducer + 1;
    ASSERT_GT(sequence, last[producer]) << "producer " << producer << " out of order";
    last[producer] = sequence;
  }
  for (std::size_t i = 0; i < kTotal; ++i) {
    ASSERT_EQ(destroyed[i].load(), 1) << "task " << i;
  }
}

// A place taken before further pushes bounds the take: later tasks wait for the next.
TEST(TaskInboxTest, ATakeStopsAtTheGivenEnd) {
  std::vector<std::atomic<int>> destroyed(3);
  std::vector<std::size_t> ran;
  TaskInbox inbox;
  inbox.push(std::make_unique<NumberedTask>(&ran, destroyed.data(), 0));
  const TaskInbox::Position end = inbox.end();
  inbox.push(std::make_unique<NumberedTask>(&ran, destroyed.data(), 1));
  while (std::unique_ptr<BaseTask> task = inbox.take(end)) {
    task->execute();
  }
  EXPECT_EQ(ran, (std::vector<std::size_t>{0}));
  const TaskInbox::Position later = inbox.end();
  while (std::unique_ptr<BaseTask> task = inbox.take(later)) {
    task->execute();
  }
  EXPECT_EQ(ran, (std::vector<std::size_t>{0, 1}));
}

// Tasks left behind, in a partly taken segment and in whole ones after it, go with the
// inbox, each once.
TEST(TaskInboxTest, TasksLeftInTheInboxAreDestroyedOnceWithIt) {
  constexpr std::size_t kCount = 5000;
  std::vector<std::atomic<int>> destroyed(kCount);
  std::vector<std::size_t> ran;
  {
    TaskInbox inbox;
    for (std::size_t i = 0; i < kCount; ++i) {
      inbox.push(std::make_unique<NumberedTask>(&ran, destroyed.data(), i));
    }
    const TaskInbox::Position end = inbox.end();
    for (int i = 0; i < 1500; ++i) {
      std::unique_ptr<BaseTask> task = inbox.take(end);
      ASSERT_NE(task, nullptr);
    }
  }
  for (std::size_t i = 0; i < kCount; ++i) {
    ASSERT_EQ(destroyed[i].load(), 1) << "task " << i;
  }
  EXPECT_TRUE(ran.empty());
}

}  // namespace
}  // namespace vesk::threading
