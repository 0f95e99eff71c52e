#include "support/diagnostics/TraceClock.h"

#include <algorithm>
#include <chrono>
#include <mutex>

namespace vesk::utils {
namespace {

using ::ostra::platform::readCpuTicks;

// The first calibration spins this long against steady_clock.
constexpr int64_t kCalibrationNs = 500'000;
// The first maps are brought back to the clock after this long, each later one after twice
// the time of the one before, up to the longest interval.
constexpr int64_t kFirstIntervalNs = 2'000'000;
constexpr int64_t kLongestIntervalNs = 64'000'000;
// A sample whose two counter reads lie further apart than this is not taken.
constexpr int64_t kWidestSampleNs = 2'000;
constexpr int kSampleTries = 8;

int64_t steadyNanos() {
  return std::chrono::duration_cast<std::chrono::nanoseconds>(
             std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

// The counter and the clock read together: the clock between two counter reads, placed at
// their midpoint; of a few tries the narrowest.
TickSample sample(int64_t* widthTicks) {
  TickSample best;
  int64_t bestWidth = INT64_MAX;
  for (int i = 0; i < kSampleTries; ++i) {
    const auto first = static_cast<int64_t>(readCpuTicks());
    const int64_t ns = steadyNanos();
    const auto last = static_cast<int64_t>(readCpuTicks());
    const int64_t width = last - first;
    if (width >= 0 && width < bestWidth) {
      bestWidth = width;
      best = TickSample{first + width / 2, ns};
    }
  }
  *widthTicks = bestWidth;
  return best;
}

// The publisher's state; its mutex serialises the publishers.
struct Calibration {
  std::mutex mutex;
  std::once_flag once;
  TickSample previous;
  int64_t intervalNs = kFirstIntervalNs;
};

// Constant-initialised, so that it is ready for stamps made by static constructors.
constinit Calibration gCalibration;

}  // namespace

void TickMapSlot::store(const TickMap& map) {
  constexpr auto r = std::memory_order_release;
  beforeOrigin.store(map.before.origin, r);
  beforeNs.store(map.before.ns, r);
  beforeScale.store(map.before.scale, r);
  switchTick.store(map.switchTick, r);
  afterNs.store(map.after.ns, r);
  afterScale.store(map.after.scale, r);
  dueTick.store(map.dueTick, r);
}

void TraceClock::publish(const TickMap& map) {
  const uint64_t next = published_.load(std::memory_order_relaxed) + 1;
  slots_[next % kSlots].store(map);
  published_.store(next, std::memory_order_release);
}

int64_t TraceClock::slowNanos() {
  std::call_once(gCalibration.once, [] {
    Calibration& c = gCalibration;
    if (!::ostra::platform::cpuTicksInvariant()) {
      return;
    }
    int64_t width = 0;
    const TickSample first = sample(&width);
    // Bounded by the clock, which always advances; the count bounds it as well.
    for (int spins = 0; spins < 10'000'000 && steadyNanos() - first.ns < kCalibrationNs; ++spins) {
    }
    const TickSample last = sample(&width);
    const TickMap map = TickMap::calibrate(first, last, kFirstIntervalNs);
    if (map.after.scale == 0) {
      return;
    }
    std::lock_guard<std::mutex> lock(c.mutex);
    c.previous = last;
    c.intervalNs = kFirstIntervalNs;
    publish(map);
  });
  if (published_.load(std::memory_order_acquire) != 0) {
    return nowNanos();
  }
  return steadyNanos();
}

bool TraceClock::usesCpuTicks() {
  slowNanos();
  return published_.load(std::memory_order_acquire) != 0;
}

void TraceClock::reanchor(int64_t tick) {
  Calibration& c = gCalibration;
  // Never waits: another thread bringing the map back serves this stamp as well.
  std::unique_lock<std::mutex> lock(c.mutex, std::try_to_lock);
  if (!lock.owns_lock()) {
    return;
  }
  const TickMap current = slots_[published_.load(std::memory_order_relaxed) % kSlots].load();
  if (tick < current.dueTick) {
    return;
  }
  int64_t width = 0;
  const TickSample now = sample(&width);
  const int64_t intervalNs = std::min(c.intervalNs * 2, kLongestIntervalNs);
  const int64_t marginNs = intervalNs / 4;
  TickMap next = TickMap::steer(current, c.previous, now, intervalNs, marginNs);
  if (width > TickMap::ticksFor(kWidestSampleNs, current.after.scale) ||
      next.dueTick == current.dueTick) {
    // A poor sample (the thread was interrupted) or no progress: the same map, due again soon.
    next = current;
    next.dueTick = tick + TickMap::ticksFor(kFirstIntervalNs, current.after.scale);
    publish(next);
    return;
  }
  // Stamps go on with the current map meanwhile; the new one must be out before its switch.
  if (static_cast<int64_t>(readCpuTicks()) >=
      next.switchTick - TickMap::ticksFor(marginNs / 2, current.after.scale)) {
    return;
  }
  publish(next);
  c.previous = now;
  c.intervalNs = intervalNs;
}

void TraceClock::prepare() {
  if (!usesCpuTicks()) {
    return;
  }
  Calibration& c = gCalibration;
  std::lock_guard<std::mutex> lock(c.mutex);
  const TickMap current = slots_[published_.load(std::memory_order_relaxed) % kSlots].load();
  const auto tick = static_cast<int64_t>(readCpuTicks());
  if (tick < current.dueTick) {
    return;
  }
  int64_t width = 0;
  const TickSample now = sample(&width);
  const TickMap next = TickMap::restart(current, c.previous, now, kFirstIntervalNs);
  // On a poor sample the stamps' own lazy steering takes over.
  if (width > TickMap::ticksFor(kWidestSampleNs, current.after.scale) ||
      next.dueTick == current.dueTick) {
    return;
  }
  publish(next);
  c.previous = now;
  c.intervalNs = kFirstIntervalNs;
}

}  // namespace vesk::utils
