#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <random>
#include <string>

#include "support/diagnostics/TickMap.h"

namespace vesk::utils {
namespace {

// A counter of 2.5 ticks per nanosecond and a monotonic clock whose rate against it drifts as
// a disciplined clock's does: the clock's rate is (1 + ppm / 1e6) ns per 0.4 ns of ticks.
struct World {
  double ticksPerNs = 2.5;
  double ppm = 0;           // the clock's rate against the counter, now
  double ppmPerSecond = 0;  // how fast that rate changes
  double clockNs = 1e12;    // the clock at tick 0 of the simulation
  int64_t tick = 1'000'000;
  double noiseNs = 0;
  std::mt19937_64 random{7};

  // Moves the counter on by ns of counter time, integrating the clock's drifting rate.
  void advance(double ns) {
    const int steps = 16;
    for (int i = 0; i < steps; ++i) {
      clockNs += ns / steps * (1 + ppm / 1e6);
      ppm += ppmPerSecond * ns / steps / 1e9;
    }
    tick += static_cast<int64_t>(ns * ticksPerNs);
  }
  int64_t clock() const { return static_cast<int64_t>(clockNs); }
  // A sample as the clock takes one: the clock read somewhere between two counter reads.
  TickSample sample() {
    std::uniform_real_distribution<double> jitter(-noiseNs, noiseNs);
    return TickSample{tick, static_cast<int64_t>(clockNs + jitter(random))};
  }
};

// The clock's schedule: a first map from two samples half a millisecond apart, then a steered
// map whenever one is due, at intervals doubling from 2 ms to 64 ms with a margin of a quarter.
// Checks on every map that it continues its predecessor exactly up to its switch and never
// decreases, and answers the largest distance seen between a stamp and the clock.
double worstDistance(World& world, double seconds, const std::string& label) {
  const TickSample first = world.sample();
  world.advance(500'000);
  TickSample previous = world.sample();
  TickMap map = TickMap::calibrate(first, previous, 2'000'000);
  EXPECT_NE(map.after.scale, 0U) << label;
  int64_t intervalNs = 2'000'000;
  double worst = 0;
  int64_t lastStamp = INT64_MIN;
  const auto end = static_cast<int64_t>(world.tick + seconds * 1e9 * world.ticksPerNs);
  while (world.tick < end) {
    world.advance(250'000);  // a stamp every quarter millisecond
    const int64_t stamp = map.at(world.tick);
    worst = std::max(worst, std::abs(static_cast<double>(stamp - world.clock())));
    EXPECT_GE(stamp, lastStamp) << label << ": the map went back";
    lastStamp = stamp;
    if (world.tick < map.dueTick) {
      continue;
    }
    intervalNs = std::min<int64_t>(intervalNs * 2, 64'000'000);
    const TickSample now = world.sample();
    const TickMap next = TickMap::steer(map, previous, now, intervalNs, intervalNs / 4);
    EXPECT_GT(next.switchTick, now.tick) << label;
    for (const int64_t tick :
         {now.tick - 1000, now.tick, (now.tick + next.switchTick) / 2, next.switchTick - 1}) {
      EXPECT_EQ(next.at(tick), map.at(tick)) << label << ": not the same stamp before the switch";
    }
    EXPECT_LE(next.at(next.switchTick - 1), next.at(next.switchTick)) << label;
    EXPECT_LE(next.at(next.switchTick), next.at(next.switchTick + 1)) << label;
    map = next;
    previous = now;
  }
  return worst;
}

TEST(TickMapTest, StaysWithADriftingClockAndNeverGoesBack) {
  struct Case {
    const char* label;
    double ppm;
    double ppmPerSecond;
    double noiseNs;
    double boundNs;
  } const cases[] = {
      {"exact clock", 0, 0, 0, 5},
      {"clock 40 ppm fast", 40, 0, 0, 5},
      {"clock 40 ppm slow", -40, 0, 0, 5},
      {"samples 30 ns apart from the clock", 0, 0, 30, 600},
      {"clock rate drifting 5 ppm per second", -10, 5, 30, 1000},
      {"clock rate drifting back", 10, -5, 30, 1000},
  };
  for (const Case& c : cases) {
    World world;
    world.ppm = c.ppm;
    world.ppmPerSecond = c.ppmPerSecond;
    world.noiseNs = c.noiseNs;
    const double worst = worstDistance(world, 4.0, c.label);
    std::printf("%s: at most %.0f ns from the clock\n", c.label, worst);
    EXPECT_LE(worst, c.boundNs) << c.label;
  }
}

// A map that drifted far from the clock (for instance after a long time without stamps) mends:
// behind, by a step forward at the switch; ahead, by running slower, never by going back.
TEST(TickMapTest, MendsALargeDistanceWithoutGoingBack) {
  for (const int64_t distanceNs : {-5'000'000, 5'000'000}) {
    World world;
    const TickSample first = world.sample();
    world.advance(1'000'000);
    TickSample previous = world.sample();
    TickMap map = TickMap::calibrate(first, previous, 64'000'000);
    map.after.ns += distanceNs;  // the map is now ahead (+) or behind (-) the clock
    map.before = map.after;
    int64_t last = map.at(world.tick);
    double distance = static_cast<double>(distanceNs);
    for (int round = 0; round < 100 && std::abs(distance) > 1000; ++round) {
      world.advance(64'000'000);
      const TickSample now = world.sample();
      const TickMap next = TickMap::steer(map, previous, now, 64'000'000, 16'000'000);
      for (int64_t tick = now.tick; tick < next.dueTick; tick += (next.dueTick - now.tick) / 64) {
        const int64_t stamp = next.at(tick);
        ASSERT_GE(stamp, last) << distanceNs;
        last = stamp;
      }
      world.advance(16'000'000);
      const double before = distance;
      distance = static_cast<double>(next.at(world.tick) - world.clock());
      EXPECT_LT(std::abs(distance), std::abs(before)) << distanceNs << " round " << round;
      map = next;
      previous = now;
    }
    EXPECT_LE(std::abs(distance), 1000) << distanceNs;
  }
}

TEST(TickMapTest, RestartFollowsTheClockAtOnce) {
  World world;
  const TickSample first = world.sample();
  world.advance(1'000'000);
  const TickSample previous = world.sample();
  TickMap map = TickMap::calibrate(first, previous, 2'000'000);
  map.after.ns += 3'000'000;
  map.before = map.after;
  world.advance(1e9);
  const TickSample now = world.sample();
  const TickMap next = TickMap::restart(map, previous, now, 2'000'000);
  EXPECT_EQ(next.at(now.tick - 10), map.at(now.tick - 10));
  EXPECT_EQ(next.at(now.tick), now.ns);
  world.advance(1'000'000);
  EXPECT_LE(std::abs(next.at(world.tick) - world.clock()), 2);
  EXPECT_GT(next.dueTick, now.tick);
}

TEST(TickMapTest, SamplesWithoutProgressGiveNoMap) {
  const TickSample a{1000, 5000};
  EXPECT_EQ(TickMap::calibrate(a, a, 2'000'000).after.scale, 0U);
  EXPECT_EQ(TickMap::calibrate(a, TickSample{900, 6000}, 2'000'000).after.scale, 0U);
  EXPECT_EQ(TickMap::calibrate(a, TickSample{2000, 5000}, 2'000'000).after.scale, 0U);
  const TickMap map = TickMap::calibrate(a, TickSample{3500, 6000}, 2'000'000);
  ASSERT_NE(map.after.scale, 0U);
  // No progress since the previous sample: the map stays as it is.
  const TickMap same =
      TickMap::steer(map, TickSample{4000, 7000}, TickSample{4000, 7000}, 2'000'000, 500'000);
  EXPECT_EQ(same.dueTick, map.dueTick);
  EXPECT_EQ(same.after.scale, map.after.scale);
}

TEST(TickMapTest, LinesRoundTowardTheirOriginOnBothSides) {
  const TickLine line{1000, 50'000, uint64_t{1} << 31};  // half a nanosecond per tick
  EXPECT_EQ(line.at(1000), 50'000);
  EXPECT_EQ(line.at(1001), 50'000);
  EXPECT_EQ(line.at(1002), 50'001);
  EXPECT_EQ(line.at(999), 50'000);
  EXPECT_EQ(line.at(998), 49'999);
  int64_t last = line.at(-5000);
  for (int64_t tick = -5000; tick < 5000; ++tick) {
    ASSERT_GE(line.at(tick), last) << tick;
    last = line.at(tick);
  }
  EXPECT_EQ(TickMap::ticksFor(1000, uint64_t{1} << 31), 2000);
}

}  // namespace
}  // namespace vesk::utils
