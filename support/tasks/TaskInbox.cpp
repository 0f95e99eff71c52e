#include "support/tasks/TaskInbox.h"

#include <algorithm>
#include <cstdlib>

namespace vesk::threading {

// Segments are linked and freed by hand: producers reach the current one through the
// packed tail word, which no smart pointer can stand in for.

TaskInbox::TaskInbox() : tail_(pack(new Segment(), 0)) {
  head_ = segmentOf(tail_.load(std::memory_order_relaxed));
}

TaskInbox::~TaskInbox() {
  Segment* segment = head_;
  std::uint32_t index = headIndex_;
  while (segment != nullptr) {
    for (; index < kSlots; ++index) {
      delete segment->slots[index].load(std::memory_order_acquire);
    }
    Segment* next = segment->next.load(std::memory_order_acquire);
    delete segment;
    segment = next;
    index = 0;
  }
  delete spare_.load(std::memory_order_acquire);
}

std::uint64_t TaskInbox::pack(Segment* segment, std::uint32_t index) {
  const auto bits = reinterpret_cast<std::uintptr_t>(segment);
  if ((bits >> (64 - kIndexBits)) != 0) {
    // The address space is wider than the packed word allows; nothing to go on with.
    std::abort();
  }
  return (static_cast<std::uint64_t>(bits) << kIndexBits) | index;
}

void TaskInbox::push(std::unique_ptr<BaseTask>&& task) {
  for (;;) {
    const std::uint64_t word = tail_.fetch_add(1, std::memory_order_seq_cst);
    const auto index = static_cast<std::uint32_t>(word & kIndexMask);
    if (index < kSlots) {
      segmentOf(word)->slots[index].store(task.release(), std::memory_order_seq_cst);
      return;
    }
    grow();
  }
}

void TaskInbox::grow() {
  std::lock_guard lock(growMutex_);
  const std::uint64_t word = tail_.load(std::memory_order_acquire);
  if ((word & kIndexMask) < kSlots) {
    return;  // another producer has put the next segment in place
  }
  // Still the current one, full: its `next` is empty, so the consumer has not left it.
  Segment* full = segmentOf(word);
  Segment* fresh = spare_.exchange(nullptr, std::memory_order_acquire);
  if (fresh == nullptr) {
    fresh = new Segment();
  }
  full->next.store(fresh, std::memory_order_release);
  tail_.store(pack(fresh, 0), std::memory_order_seq_cst);
}

TaskInbox::Position TaskInbox::end() const {
  const std::uint64_t word = tail_.load(std::memory_order_seq_cst);
  return Position{segmentOf(word), std::min(static_cast<std::uint32_t>(word & kIndexMask), kSlots)};
}

std::unique_ptr<BaseTask> TaskInbox::take(const Position& end) {
  if (headIndex_ == kSlots) {
    if (head_ == end.segment) {
      return nullptr;
    }
    // `end` lies further on, so the next segment is in place.
    Segment* next = head_->next.load(std::memory_order_acquire);
    retire(head_);
    head_ = next;
    headIndex_ = 0;
  }
  if (head_ == end.segment && headIndex_ >= end.index) {
    return nullptr;
  }
  std::atomic<BaseTask*>& slot = head_->slots[headIndex_];
  BaseTask* task = slot.load(std::memory_order_seq_cst);
  if (task == nullptr) {
    return nullptr;
  }
  // The slot is left as it is: a write here would pull the line away from the producers
  // filling the next slots. The segment is emptied when it is retired.
  ++headIndex_;
  if (headIndex_ < kSlots) {
    // Tasks were made on other threads: start fetching the next while this one runs.
    if (BaseTask* following = head_->slots[headIndex_].load(std::memory_order_relaxed)) {
      __builtin_prefetch(following);
    }
  }
  return std::unique_ptr<BaseTask>(task);
}

void TaskInbox::retire(Segment* segment) {
  // Every slot was taken; emptied here, where the lines are the consumer's alone.
  for (auto& slot : segment->slots) {
    slot.store(nullptr, std::memory_order_relaxed);
  }
  segment->next.store(nullptr, std::memory_order_relaxed);
  delete spare_.exchange(segment, std::memory_order_acq_rel);
}

}  // namespace vesk::threading
