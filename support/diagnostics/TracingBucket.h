#pragma once

#include <atomic>
#include <cstdint>
#include <thread>

#include "support/diagnostics/Tracing.h"

namespace vesk::utils {

// One thread's event store, filled by its thread without locks.
class TracingBucket {
 public:
  static constexpr uint64_t kCapacity = 65536;
  // Marks a bucket whose events were already written; any count above kCapacity is consumed.
  static constexpr uint64_t kConsumed = 65538;

  explicit TracingBucket(std::thread::id owner);
  ~TracingBucket();

  TracingBucket(const TracingBucket&) = delete;
  TracingBucket& operator=(const TracingBucket&) = delete;

  std::thread::id threadId;
  vesk_trace_event events[kCapacity];
  std::atomic<uint64_t> count;
};

}  // namespace vesk::utils
