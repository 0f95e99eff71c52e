#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace ostra::platform {

// Blocks of 16 bytes or UTF-16 units, in which the charset tables find their ASCII a block at a
// time: a lane's bit in a mask is set when it is not ASCII. Most text is mostly ASCII, so the
// tables convert a block at once and look up only the lanes a mask names. SSE2 where the CPU has
// it (every x86-64 one), the same steps a lane at a time elsewhere.
inline constexpr size_t kAsciiBlock = 16;

#if !defined(__SSE2__)
template <typename Unit>
unsigned nonAsciiLanesOneByOne(const Unit* units) {
  unsigned lanes = 0;
  for (size_t k = 0; k < kAsciiBlock; ++k) {
    lanes |= static_cast<unsigned>(units[k] >= 0x80) << k;
  }
  return lanes;
}
#endif

// The lanes of 16 units at or above 0x80.
inline unsigned nonAsciiLanes(const char16_t* units) {
#if defined(__SSE2__)
  const __m128i high = _mm_set1_epi16(static_cast<short>(0xFF80));
  const __m128i zero = _mm_setzero_si128();
  const __m128i first = _mm_loadu_si128(reinterpret_cast<const __m128i*>(units));
  const __m128i second = _mm_loadu_si128(reinterpret_cast<const __m128i*>(units + 8));
  // 0xFFFF for an ASCII lane, narrowed to 0xFF: the byte mask has one bit a unit.
  const __m128i ascii = _mm_packs_epi16(_mm_cmpeq_epi16(_mm_and_si128(first, high), zero),
                                        _mm_cmpeq_epi16(_mm_and_si128(second, high), zero));
  return ~static_cast<unsigned>(_mm_movemask_epi8(ascii)) & 0xFFFF;
#else
  return nonAsciiLanesOneByOne(units);
#endif
}

// The lanes of 16 bytes at or above 0x80.
inline unsigned nonAsciiLanes(const std::uint8_t* bytes) {
#if defined(__SSE2__)
  return static_cast<unsigned>(
      _mm_movemask_epi8(_mm_loadu_si128(reinterpret_cast<const __m128i*>(bytes))));
#else
  return nonAsciiLanesOneByOne(bytes);
#endif
}

// Whether 16 bytes are all ASCII, in integer registers. A multi-byte decode, which takes a
// character at a time between its tests, measured slower with the vector test and copy.
inline bool isAsciiBlock(const std::uint8_t* bytes) {
  std::uint64_t low;
  std::uint64_t high;
  std::memcpy(&low, bytes, sizeof low);
  std::memcpy(&high, bytes + sizeof low, sizeof high);
  return ((low | high) & 0x8080808080808080) == 0;
}

// 16 units as bytes. A lane at or above 0x80 gets a byte of no meaning, for the caller to
// overwrite.
inline void narrowBlock(const char16_t* units, std::uint8_t* bytes) {
#if defined(__SSE2__)
  const __m128i first = _mm_loadu_si128(reinterpret_cast<const __m128i*>(units));
  const __m128i second = _mm_loadu_si128(reinterpret_cast<const __m128i*>(units + 8));
  _mm_storeu_si128(reinterpret_cast<__m128i*>(bytes), _mm_packus_epi16(first, second));
#else
  for (size_t k = 0; k < kAsciiBlock; ++k) {
    bytes[k] = static_cast<std::uint8_t>(units[k]);
  }
#endif
}

// 16 bytes as units, each its own value.
inline void widenBlock(const std::uint8_t* bytes, char16_t* units) {
#if defined(__SSE2__)
  const __m128i block = _mm_loadu_si128(reinterpret_cast<const __m128i*>(bytes));
  const __m128i zero = _mm_setzero_si128();
  _mm_storeu_si128(reinterpret_cast<__m128i*>(units), _mm_unpacklo_epi8(block, zero));
  _mm_storeu_si128(reinterpret_cast<__m128i*>(units + 8), _mm_unpackhi_epi8(block, zero));
#else
  for (size_t k = 0; k < kAsciiBlock; ++k) {
    units[k] = bytes[k];
  }
#endif
}

}  // namespace ostra::platform
