// SPDX-License-Identifier: MIT
#include "oracle/mpfr_oracle.h"

// <cstdint> first: mpfr.h declares the intmax_t functions (mpfr_get_sj) only
// when it sees it.
#include <cstdint>

#include <mpfr.h>

#include <bit>
#include <cmath>
#include <limits>

namespace llrint_test {
namespace {

// The fallback after the switch serves only a value outside the four enumerators.
mpfr_rnd_t mpfr_direction(Direction direction) {
  switch (direction) {
  case Direction::to_nearest: return MPFR_RNDN;
  case Direction::upward: return MPFR_RNDU;
  case Direction::downward: return MPFR_RNDD;
  case Direction::toward_zero: return MPFR_RNDZ;
  }
  return MPFR_RNDN;
}

// An MPFR number that frees itself.
class Number {
public:
  explicit Number(double x) {
    mpfr_init2(value_, std::numeric_limits<double>::digits);
    mpfr_set_d(value_, x, MPFR_RNDN);  // exact: same precision
  }
  ~Number() { mpfr_clear(value_); }
  Number(const Number &) = delete;
  Number &operator=(const Number &) = delete;

  mpfr_ptr get() { return value_; }

private:
  mpfr_t value_;
};

}  // namespace

// Only magnitudes in [0.5, 2^63) get past the three tests to be rounded: -2.5 gives -3 downward
// and -2 to nearest, inexact both times.
Expected oracle(double x, Direction direction) {
  constexpr long long max = std::numeric_limits<long long>::max();
  constexpr long long min = std::numeric_limits<long long>::min();
  // The sign bit of the encoding, also for NaNs.
  const bool negative = std::signbit(x);

  Number value(x), two63(0x1p63), half(0x1p-1);
  // An MPFR comparison with a NaN returns 0 and sets the erange flag, so NaNs are settled first.
  if (mpfr_nan_p(value.get())) return {negative ? min : max, no_flags};
  if (mpfr_cmpabs(value.get(), two63.get()) >= 0) return {negative ? min : max, no_flags};
  // Upward too gives 0 here, without inexact: 0.25 gives 0, not 1, while 0.5 itself goes on.
  if (mpfr_cmpabs(value.get(), half.get()) < 0) return {0, no_flags};

  // Taken before mpfr_rint overwrites the value in place, after which it is always an integer.
  const Flags flags = mpfr_integer_p(value.get()) ? no_flags : inexact;
  mpfr_rint(value.get(), value.get(), mpfr_direction(direction));
  // The integer is below 2^63 in magnitude, so this conversion is exact and its MPFR_RNDN changes
  // nothing.
  return {static_cast<long long>(mpfr_get_sj(value.get(), MPFR_RNDN)), flags};
}

Vector oracle_vector(std::uint64_t x) {
  const double value = std::bit_cast<double>(x);
  Vector v{x, {}, oracle(value, Direction::to_nearest).flags};
  for (const Direction direction : all_directions)
    v.expected[static_cast<std::size_t>(direction)] = oracle(value, direction).result;
  return v;
}

}  // namespace llrint_test
