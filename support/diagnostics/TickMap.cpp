/*
 * Builds piecewise-linear maps from a tick counter to nanoseconds, with rates held as fixed-point
 * values scaled by 2^32. Calibration makes the first map from two samples; steering and restarting
 * then derive later maps from the current one, whose newer line becomes the older line of the
 * result. Samples that give no usable rate leave the current map unchanged.
 */
#include "support/diagnostics/TickMap.h"

namespace vesk::utils {
namespace {

__extension__ typedef unsigned __int128 Wide;

// Nanoseconds per tick between two samples, times 2^32; 0 when they show no progress.
uint64_t rateBetween(TickSample from, TickSample to) {
  if (to.tick <= from.tick || to.ns <= from.ns) {
    return 0;
  }
  // Widened before the shift: in 64 bits, a gap of 2^32 ns (about 4.3 s) or more would lose its
  // top bits.
  const Wide ns = static_cast<Wide>(static_cast<uint64_t>(to.ns - from.ns)) << 32;
  const Wide scale = ns / static_cast<uint64_t>(to.tick - from.tick);
  return scale > UINT64_MAX ? 0 : static_cast<uint64_t>(scale);
}

TickLine lineThrough(TickSample sample, uint64_t scale) {
  return TickLine{sample.tick, sample.ns, scale};
}

}  // namespace

int64_t TickMap::ticksFor(int64_t ns, uint64_t scale) {
  if (ns <= 0 || scale == 0) {
    return 0;
  }
  const Wide ticks = (static_cast<Wide>(static_cast<uint64_t>(ns)) << 32) / scale;
  return ticks > INT64_MAX ? INT64_MAX : static_cast<int64_t>(ticks);
}

TickMap TickMap::calibrate(TickSample first, TickSample last, int64_t intervalNs) {
  const uint64_t scale = rateBetween(first, last);
  if (scale == 0) {
    return TickMap{};
  }
  TickMap map;
  map.before = lineThrough(last, scale);
  map.switchTick = last.tick;
  map.after = map.before;
  map.dueTick = last.tick + ticksFor(intervalNs, scale);
  return map;
}

TickMap TickMap::steer(const TickMap& current, TickSample previous, TickSample now,
                       int64_t intervalNs, int64_t marginNs) {
  const uint64_t rate = rateBetween(previous, now);
  // Before the switch tick the current map still relies on its older line, which the new map would
  // discard.
  if (rate == 0 || now.tick < current.switchTick) {
    return current;
  }
  const int64_t marginTicks = ticksFor(marginNs, rate);
  const int64_t intervalTicks = ticksFor(intervalNs, rate);
  // Also keeps the division by intervalTicks below from dividing by zero.
  if (intervalTicks == 0) {
    return current;
  }
  const TickLine clock = lineThrough(now, rate);
  TickMap next;
  next.before = current.after;
  next.switchTick = now.tick + marginTicks;
  const int64_t clockAtSwitch = clock.at(next.switchTick);
  int64_t atSwitch = next.before.at(next.switchTick);
  const int64_t mendable = intervalNs / 64;
  // A lag of up to 1/64 interval can be made up by the capped rate; a larger one jumps forward.
  // With a 6400 ns interval, 100 ns is slewed and 101 ns jumps. A map that runs ahead is only
  // slowed, never stepped back.
  if (clockAtSwitch - atSwitch > mendable) {
    atSwitch = clockAtSwitch;
  }
  const int64_t target = clock.at(next.switchTick + intervalTicks);
  uint64_t scale = rate;
  const int64_t toGo = target - atSwitch;
  if (toGo > 0) {
    const Wide wanted = (static_cast<Wide>(static_cast<uint64_t>(toGo)) << 32) /
                        static_cast<uint64_t>(intervalTicks);
    scale = wanted > UINT64_MAX ? UINT64_MAX : static_cast<uint64_t>(wanted);
  }
  const uint64_t low = rate - rate / 64;
  const uint64_t high = rate + rate / 64;
  scale = toGo <= 0 || scale < low ? low : (scale > high ? high : scale);
  next.after = TickLine{next.switchTick, atSwitch, scale};
  next.dueTick = next.switchTick + intervalTicks;
  return next;
}

TickMap TickMap::restart(const TickMap& current, TickSample previous, TickSample now,
                         int64_t intervalNs) {
  const uint64_t rate = rateBetween(previous, now);
  if (rate == 0 || now.tick < current.switchTick) {
    return current;
  }
  TickMap next;
  next.before = current.after;
  next.switchTick = now.tick;
  // Passes through the sample itself, so the mapped time may step either way here, unlike in
  // steer.
  next.after = lineThrough(now, rate);
  next.dueTick = now.tick + ticksFor(intervalNs, rate);
  return next;
}

}  // namespace vesk::utils
