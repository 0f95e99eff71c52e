#pragma once

#include <atomic>
#include <cstdint>

#include "platform/CpuTicks.h"
#include "support/diagnostics/TickMap.h"

namespace vesk::utils {

// A map in atomics, so that a reader may race with its publisher; a torn read is detected by
// the publication count. The fields are stored with release and loaded with acquire (plain
// moves on x86): a reader that sees any field of a newer map also sees a count past the one
// it started on when it reads the count again.
struct alignas(64) TickMapSlot {
  std::atomic<int64_t> beforeOrigin{0};
  std::atomic<int64_t> beforeNs{0};
  std::atomic<uint64_t> beforeScale{0};
  std::atomic<int64_t> switchTick{0};
  std::atomic<int64_t> afterNs{0};
  std::atomic<uint64_t> afterScale{0};
  std::atomic<int64_t> dueTick{0};

  TickMap load() const {
    constexpr auto r = std::memory_order_acquire;
    TickMap map;
    map.before = TickLine{beforeOrigin.load(r), beforeNs.load(r), beforeScale.load(r)};
    map.switchTick = switchTick.load(r);
    map.after = TickLine{map.switchTick, afterNs.load(r), afterScale.load(r)};
    map.dueTick = dueTick.load(r);
    return map;
  }
  void store(const TickMap& map);
};

// The clock of trace stamps: nanoseconds of the monotonic clock (steady_clock). Where the
// processor's time-stamp counter is invariant, a stamp reads the counter (after earlier work,
// so that stamps handed between threads stay in order) and converts it with a map calibrated
// against steady_clock; the map is brought back to steady_clock lazily, by the first stamp
// after it is due, so the two stay together over a long trace. Elsewhere every stamp reads
// steady_clock.
class TraceClock {
 public:
  TraceClock() = delete;

  static int64_t nowNanos() {
    for (;;) {
      const uint64_t seq = published_.load(std::memory_order_acquire);
      if (seq == 0) [[unlikely]] {
        return slowNanos();
      }
      const TickMap map = slots_[seq % kSlots].load();
      const auto tick = static_cast<int64_t>(::ostra::platform::readCpuTicks());
      // A map published meanwhile may be overwriting the slot that was read: read again.
      if (published_.load(std::memory_order_relaxed) != seq) [[unlikely]] {
        continue;
      }
      if (tick >= map.dueTick) [[unlikely]] {
        reanchor(tick);
      }
      return map.at(tick);
    }
  }

  // True once stamps come from the counter.
  static bool usesCpuTicks();

  // Before tracing starts: calibrates on first use (half a millisecond, once per process) and
  // brings back at once a map that no stamp kept up, since nothing else stamps then.
  static void prepare();

 private:
  static constexpr uint64_t kSlots = 4;

  static int64_t slowNanos();
  [[gnu::noinline]] static void reanchor(int64_t tick);
  static void publish(const TickMap& map);

  // How many maps were published; 0 while stamps read steady_clock. The current map is in
  // slots_[published_ % kSlots]; a publisher writes the next slot, then counts it.
  static inline std::atomic<uint64_t> published_{0};
  static inline TickMapSlot slots_[kSlots];
};

}  // namespace vesk::utils
