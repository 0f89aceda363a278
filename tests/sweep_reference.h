// SPDX-License-Identifier: MIT
// The sweep's reference, which rounds the encoding with integer arithmetic
// alone (no MPFR, no floating point: a second oracle), and the sweep's
// arguments: the low words met with every high word and the high words of
// the class bounds.  Freestanding, for the hosted sweep and the bare-metal
// images alike.
#ifndef LLRINT_TESTS_SWEEP_REFERENCE_H
#define LLRINT_TESTS_SWEEP_REFERENCE_H

#include <stdint.h>

#include "support/contract.h"

namespace llrint_test {

// ---- The reference: rounding the encoding in integers ----

inline constexpr int fraction_bits = 52;
inline constexpr int exponent_bias = 1023;
inline constexpr uint64_t sign_bit = 0x8000000000000000;
inline constexpr uint64_t fraction_mask = 0x000FFFFFFFFFFFFF;
inline constexpr uint64_t implicit_bit = 0x0010000000000000;
// The class bounds: 0.5, the first magnitude to round; 2^52, from which on
// every double is an integer; 2^63, from which on nothing fits the result.
inline constexpr uint64_t half_bits = 0x3FE0000000000000;
inline constexpr uint64_t two52_bits = 0x4330000000000000;
inline constexpr uint64_t two63_bits = 0x43E0000000000000;
inline constexpr uint64_t infinity_bits = 0x7FF0000000000000;
inline constexpr uint64_t quiet_bit = 0x0008000000000000;

struct Expected {
  long long value;
  Flags flags;
};

inline constexpr bool in_rounding_range(uint64_t x) {
  const uint64_t magnitude = x & ~sign_bit;
  return magnitude >= half_bits && magnitude < two52_bits;
}

inline constexpr bool is_signalling_nan(uint64_t x) {
  const uint64_t magnitude = x & ~sign_bit;
  return magnitude > infinity_bits && !(magnitude & quiet_bit);
}

// The magnitude is its 53-bit significand times 2^(exponent - 1075).  Below
// 2^52 the low `point` bits of the significand are the fraction: the integer
// part is the significand shifted right by point, and the rest against half
// of 2^point decides the rounding of the magnitude.  Toward zero keeps the
// integer part; upward rounds a positive magnitude up and downward a negative
// one; to nearest goes up above the half and at the half to the even integer.
inline constexpr Expected reference(uint64_t x, Direction direction) {
  const bool negative = x & sign_bit;
  const uint64_t magnitude = x & ~sign_bit;
  if (magnitude < half_bits) return {0, no_flags};
  if (magnitude >= two63_bits)  // also infinities and NaNs
    return {negative ? INT64_MIN : INT64_MAX, no_flags};
  const int exponent = static_cast<int>(magnitude >> fraction_bits);
  const uint64_t significand = (magnitude & fraction_mask) | implicit_bit;
  const int integral_exponent = exponent_bias + fraction_bits;
  uint64_t integer;
  bool fractional = false;
  if (exponent >= integral_exponent) {
    integer = significand << (exponent - integral_exponent);  // at most 2^63 - 2^10
  } else {
    const int point = integral_exponent - exponent;  // 1 to 53
    const uint64_t one = uint64_t{1} << point;
    const uint64_t rest = significand & (one - 1);
    const uint64_t half = one >> 1;
    integer = significand >> point;
    fractional = rest != 0;
    bool up = false;
    switch (direction) {
    case Direction::to_nearest: up = rest > half || (rest == half && (integer & 1)); break;
    case Direction::upward: up = fractional && !negative; break;
    case Direction::downward: up = fractional && negative; break;
    case Direction::toward_zero: break;
    }
    integer += up;
  }
  return {static_cast<long long>(negative ? 0 - integer : integer),
          fractional ? inexact : no_flags};
}

inline constexpr bool gives(uint64_t x, long long nearest, long long upward, long long downward,
                     long long toward_zero, Flags flags) {
  const Expected e[] = {reference(x, Direction::to_nearest), reference(x, Direction::upward),
                        reference(x, Direction::downward), reference(x, Direction::toward_zero)};
  return e[0].value == nearest && e[1].value == upward && e[2].value == downward &&
         e[3].value == toward_zero && e[0].flags == flags && e[1].flags == flags &&
         e[2].flags == flags && e[3].flags == flags;
}

inline constexpr long long two52 = 1LL << 52;
static_assert(gives(0x3FDFFFFFFFFFFFFF, 0, 0, 0, 0, no_flags));  // below one half
static_assert(gives(0xBFDFFFFFFFFFFFFF, 0, 0, 0, 0, no_flags));
static_assert(gives(0x3FE0000000000000, 0, 1, 0, 0, inexact));  // 0.5, a tie
static_assert(gives(0xBFE0000000000000, 0, 0, -1, 0, inexact));
static_assert(gives(0x4004000000000000, 2, 3, 2, 2, inexact));      // 2.5
static_assert(gives(0xC00C000000000000, -4, -3, -4, -3, inexact));  // -3.5
static_assert(gives(0x3FF3333333333333, 1, 2, 1, 1, inexact));      // 1.2
static_assert(gives(0x4008000000000000, 3, 3, 3, 3, no_flags));     // 3
// 2^52 - 0.5, and the first integer above 2^52
static_assert(gives(0x432FFFFFFFFFFFFF, two52, two52, two52 - 1, two52 - 1, inexact));
static_assert(gives(0x4330000000000001, two52 + 1, two52 + 1, two52 + 1, two52 + 1, no_flags));
static_assert(gives(0xC3DFFFFFFFFFFFFF, -0x7FFFFFFFFFFFFC00, -0x7FFFFFFFFFFFFC00,
                    -0x7FFFFFFFFFFFFC00, -0x7FFFFFFFFFFFFC00, no_flags));
static_assert(gives(two63_bits, INT64_MAX, INT64_MAX, INT64_MAX, INT64_MAX, no_flags));
static_assert(gives(two63_bits | sign_bit, INT64_MIN, INT64_MIN, INT64_MIN, INT64_MIN, no_flags));
static_assert(gives(0xFFF0000000000001, INT64_MIN, INT64_MIN, INT64_MIN, INT64_MIN, no_flags));

// ---- The arguments ----

inline constexpr uint64_t high_words = uint64_t{1} << 32;

// 0 and 1: integers and the smallest fractions; 2^31 and its neighbours: the
// half of the low word, a tie for 2^20 <= |x| < 2^21 where the point lies just
// above it, and next to one; 2^32 - 1: all ones, which carry into the high
// word when they round up.
inline constexpr uint32_t fixed_low_words[] = {0, 1, 0x7FFFFFFF, 0x80000000, 0x80000001, 0xFFFFFFFF};
// and one drawn from the seed
inline constexpr unsigned low_words = sizeof fixed_low_words / sizeof fixed_low_words[0] + 1;

// The drawn low word of a high word: the SplitMix64 output for the seed's
// stream at the high word's place, so it is the same in every direction, on
// every platform and for any stride.
inline constexpr uint32_t random_low_word(uint64_t seed, uint32_t high) {
  uint64_t z = seed + (uint64_t{high} + 1) * 0x9E3779B97F4A7C15;  // 2^64 / golden ratio
  z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9;
  z = (z ^ (z >> 27)) * 0x94D049BB133111EB;
  return static_cast<uint32_t>((z ^ (z >> 31)) >> 32);
}

// The high words of the class bounds and of the special values: each is met
// with this many high words on either side, with both signs.
inline constexpr uint32_t bound_radius = 64;
inline constexpr uint32_t bound_high_words[] = {
    0x00000000,  // zero and the smallest subnormals
    0x00100000,  // the smallest normal
    0x3FE00000,  // 0.5, the first to round
    0x3FF00000,  // 1
    0x43300000,  // 2^52, the first not to round
    0x43E00000,  // 2^63, the first to saturate
    0x7FF00000,  // infinity, and signalling NaNs with its high word
    0x7FF80000,  // the first quiet NaN
    0x7FFFFFFF,  // the last NaN
};

}  // namespace llrint_test

#endif
