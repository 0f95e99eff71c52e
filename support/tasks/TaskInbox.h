#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>

#include "support/tasks/BaseTask.h"

namespace vesk::threading {

// The immediate tasks of a worker queue, in the order they were added. Producers on any
// thread claim a slot of the current segment with one fetch_add and write the task into
// it; one consumer takes them in claim order. Only the producer that finds the segment
// full takes a lock, to put the next one in place. The consumer frees a segment once it
// has taken every slot of it, so no producer can still be writing there.
class TaskInbox {
  struct Segment;

 public:
  // A place in the inbox: everything claimed before it.
  struct Position {
    Segment* segment;
    std::uint32_t index;
  };

  TaskInbox();
  // Tasks still in it are destroyed unrun.
  ~TaskInbox();
  TaskInbox(const TaskInbox&) = delete;
  TaskInbox& operator=(const TaskInbox&) = delete;

  // Any thread; `task` is not empty. The slot is written sequentially consistent, so a
  // producer that then reads a flag the consumer cleared before its `end` sees it cleared.
  void push(std::unique_ptr<BaseTask>&& task);

  // The consumer only, from here on.
  // The place after the last claimed slot.
  Position end() const;
  // The next task before `end`, or empty when there is none; a slot claimed but not
  // yet written ends the run as well (its producer is about to signal the consumer).
  std::unique_ptr<BaseTask> take(const Position& end);

 private:
  static constexpr std::uint32_t kSlots = 1024;
  // Slots lie in claim order: a consumer close behind a single producer then shares a
  // line with it once per eight tasks, not once per task. Spreading them over lines, so
  // that producers claiming at once write apart, measured slower with one producer and no
  // faster with eight, which meet on the tail anyway.
  static constexpr unsigned kIndexBits = 16;
  static constexpr std::uint64_t kIndexMask = (std::uint64_t{1} << kIndexBits) - 1;

  struct Segment {
    std::atomic<Segment*> next{nullptr};
    std::atomic<BaseTask*> slots[kSlots] = {};
  };

  static std::uint64_t pack(Segment* segment, std::uint32_t index);
  static Segment* segmentOf(std::uint64_t word) {
    return reinterpret_cast<Segment*>(static_cast<std::uintptr_t>(word >> kIndexBits));
  }
  void grow();
  void retire(Segment* segment);

  // The current segment in the high bits, the next slot to claim in the low ones; the
  // index runs past kSlots while the segment is being replaced, by at most one per
  // producer thread.
  alignas(64) std::atomic<std::uint64_t> tail_;
  std::mutex growMutex_;
  // One emptied segment kept for the next grow.
  std::atomic<Segment*> spare_{nullptr};
  alignas(64) Segment* head_;
  std::uint32_t headIndex_ = 0;
};

}  // namespace vesk::threading
