// JavaScript numbers as native integer arguments: defined for every double.

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <limits>

#include "binding/functions/NumberConversion.h"

namespace {

using vesk::krel::numberToInteger;

constexpr double kInf = std::numeric_limits<double>::infinity();
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
// Two to the power of 63 is exactly representable as a double, while the largest signed 64-bit
// value, one less, is not. The upper limit therefore has to be tested against this number.
constexpr double kTwo63 = 9223372036854775808.0;

template <typename Integer>
struct Case {
  double number;
  Integer expected;
};

template <typename Integer>
void expectAll(std::initializer_list<Case<Integer>> cases) {
  for (const auto& c : cases) {
    // The input is printed on failure because one call checks a whole table.
    EXPECT_EQ(numberToInteger<Integer>(c.number), c.expected) << "of " << c.number;
  }
}

TEST(NumberConversionTest, IntTruncatesTowardZeroAndSaturates) {
  constexpr int kMax = std::numeric_limits<int>::max();
  constexpr int kMin = std::numeric_limits<int>::min();
  // The fraction goes before the range matters: 2147483647.9 truncates to the maximum and
  // -2147483648.9 to the minimum. From 2147483648.0 upward and -2147483649.0 downward the result
  // is clamped, and NaN becomes 0.
  expectAll<int>({{3.9, 3},
                  {-3.9, -3},
                  {-0.0, 0},
                  {0.5, 0},
                  {kNaN, 0},
                  {2147483647.0, kMax},
                  {2147483647.9, kMax},
                  {2147483648.0, kMax},
                  {-2147483648.0, kMin},
                  {-2147483648.9, kMin},
                  {-2147483649.0, kMin},
                  {1e300, kMax},
                  {-1e300, kMin},
                  {kInf, kMax},
                  {-kInf, kMin}});
}

TEST(NumberConversionTest, SixtyFourBitSignedTruncatesTowardZeroAndSaturates) {
  constexpr long long kMax = std::numeric_limits<long long>::max();
  constexpr long long kMin = std::numeric_limits<long long>::min();
  // The literal 9007199254740993 is 2^53 + 1, which a double cannot hold; it is already rounded to
  // 9007199254740992 before the conversion sees it.
  expectAll<long long>({{3.9, 3},
                        {-3.9, -3},
                        {kNaN, 0},
                        {9007199254740993.0, 9007199254740992LL},
                        {9.2e18, 9200000000000000000LL},
                        {kTwo63, kMax},
                        {-kTwo63, kMin},
                        {-kTwo63 * 2, kMin},
                        {kInf, kMax},
                        {-kInf, kMin}});
  // int64_t is long here, a type of its own.
  expectAll<int64_t>({{-3.9, -3}, {kInf, INT64_MAX}, {-kInf, INT64_MIN}, {kNaN, 0}});
}

TEST(NumberConversionTest, SizeTakesTheBitsOfTheSignedValueAndSaturatesAtTheEnds) {
  constexpr size_t kMax = std::numeric_limits<size_t>::max();
  constexpr size_t kTop = size_t{1} << 63;
  // Negative numbers go through the signed value, so -1 becomes all ones and -2 one less. Below
  // -2^63 the signed minimum is kept, whose bits are 2^63, so -1e300 gives kTop and not 0. Above
  // 2^63 the unsigned range continues: 18446744073709549568 is 2^64 - 2048, the largest double
  // below 2^64, and converts exactly, while 2^64 itself clamps to kMax.
  expectAll<size_t>({{0, 0},
                     {3.9, 3},
                     {-0.5, 0},
                     {-1, kMax},
                     {-2, kMax - 1},
                     {5e9, 5000000000u},
                     {kNaN, 0},
                     {kTwo63, kTop},
                     {kTwo63 + 4096, kTop + 4096},
                     {18446744073709549568.0, 18446744073709549568u},
                     {2 * kTwo63, kMax},
                     {1e300, kMax},
                     {kInf, kMax},
                     {-kTwo63, kTop},
                     {-kTwo63 - 4096, kTop},
                     {-1e300, kTop},
                     {-kInf, kTop}});
}

}  // namespace
