#pragma once

#include <cstdint>

namespace vesk::utils {

// A counter value and the monotonic clock's nanoseconds, read together.
struct TickSample {
  int64_t tick = 0;
  int64_t ns = 0;
};

// One straight piece from counter ticks to nanoseconds: ns + (tick - origin) * scale / 2^32.
struct TickLine {
  int64_t origin = 0;
  int64_t ns = 0;
  // Nanoseconds per tick, times 2^32.
  uint64_t scale = 0;

  int64_t at(int64_t tick) const {
    __extension__ typedef unsigned __int128 Wide;
    // Both sides round toward the origin, so the line never decreases.
    if (tick >= origin) {
      const auto ahead = static_cast<uint64_t>(tick - origin);
      return ns + static_cast<int64_t>((static_cast<Wide>(ahead) * scale) >> 32);
    }
    const auto behind = static_cast<uint64_t>(origin - tick);
    return ns - static_cast<int64_t>((static_cast<Wide>(behind) * scale) >> 32);
  }
};

// Counter ticks to monotonic nanoseconds in two pieces that meet at switchTick. A map and the
// one made after it from it give the same nanoseconds for every tick before the later one's
// switch, so stamps do not depend on which of the two a reader saw; and no map decreases.
struct TickMap {
  TickLine before;
  int64_t switchTick = 0;
  TickLine after;
  // From this tick on, the map is due to be brought back to the clock.
  int64_t dueTick = 0;

  int64_t at(int64_t tick) const { return tick < switchTick ? before.at(tick) : after.at(tick); }

  // The first map: the rate of the clock between the two samples, through the last one. A
  // default map (scale 0) when the samples show no progress.
  static TickMap calibrate(TickSample first, TickSample last, int64_t intervalNs);

  // The next map while stamps are being made: goes on along the current one up to a switch
  // marginNs after now, then at a rate that takes away, within intervalNs, the distance that
  // now shows between the map and the clock. The rate stays within 1/64 of the clock's rate
  // between previous and now; a map that has fallen behind by more than that can mend steps
  // forward to the clock at the switch. The current map when now shows no progress.
  static TickMap steer(const TickMap& current, TickSample previous, TickSample now,
                       int64_t intervalNs, int64_t marginNs);

  // A map that follows the clock from now at once (which may step back), for when nothing
  // else is stamping: the current one before now, the clock's rate since previous after it.
  static TickMap restart(const TickMap& current, TickSample previous, TickSample now,
                         int64_t intervalNs);

  // Ticks in ns nanoseconds at the given scale.
  static int64_t ticksFor(int64_t ns, uint64_t scale);
};

}  // namespace vesk::utils
