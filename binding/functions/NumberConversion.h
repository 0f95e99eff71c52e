#pragma once

#include <cmath>
#include <cstdint>
#include <limits>
#include <type_traits>

namespace vesk::krel {

// A JavaScript number as a native integer, defined for every double (a
// double-to-integer conversion outside the target's range is undefined in
// C++). Signed targets truncate toward zero and saturate at their limits; NaN
// gives 0. The unsigned 64-bit target (size_t) takes the bits of the signed
// 64-bit truncation below 2^63, so -1 gives 2^64 - 1; from 2^63 it truncates
// the value minus 2^63 and sets the top bit; it saturates at 2^64 - 1 above and,
// through its signed step, at 2^63 below -2^63.
template <typename Integer>
Integer numberToInteger(double value) {
  static_assert(std::is_integral_v<Integer> && !std::is_same_v<Integer, bool>);
  using Limits = std::numeric_limits<Integer>;
  if (std::isnan(value)) {
    return 0;
  }
  if constexpr (std::is_signed_v<Integer>) {
    // max + 1 is a power of two, exact as a double.
    constexpr double kUpper = static_cast<double>(Limits::max()) + 1.0;
    if (value >= kUpper) {
      return Limits::max();
    }
    if (value <= -kUpper) {
      return Limits::min();
    }
    return static_cast<Integer>(value);
  } else {
    static_assert(sizeof(Integer) == sizeof(uint64_t),
                  "only the unsigned 64-bit conversion is defined for JavaScript numbers");
    constexpr double kTwo63 = 9223372036854775808.0;
    if (value >= 2 * kTwo63) {
      return Limits::max();
    }
    if (value >= kTwo63) {
      return static_cast<Integer>(static_cast<int64_t>(value - kTwo63)) |
             (static_cast<Integer>(1) << 63);
    }
    return static_cast<Integer>(numberToInteger<int64_t>(value));
  }
}

}  // namespace vesk::krel
