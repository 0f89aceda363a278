// SPDX-License-Identifier: MIT
// Rounding direction and flags through <cfenv>, for hardware floating point.
#include <cfenv>

#include "rounding.h"

namespace llrint_test {
namespace {

int fenv_direction(Direction direction) {
  switch (direction) {
  case Direction::to_nearest: return FE_TONEAREST;
  case Direction::upward: return FE_UPWARD;
  case Direction::downward: return FE_DOWNWARD;
  case Direction::toward_zero: return FE_TOWARDZERO;
  }
  return -1;
}

// 1 + 3/4 ulp and its negation, added at run time: the four directions give
// four different pairs of results, so a direction that was accepted but not
// applied shows.  The sums are exact in the x87 format, so storing them
// rounds once, as a double addition does.
bool rounds_as(Direction direction) {
  volatile double one = 1.0, three_quarter_ulp = 0x3p-54;
  const volatile double up = one + three_quarter_ulp;
  const volatile double down = -one - three_quarter_ulp;
  const double next = 0x1.0000000000001p0;
  switch (direction) {
  case Direction::to_nearest: return up == next && down == -next;
  case Direction::upward: return up == next && down == -1.0;
  case Direction::downward: return up == 1.0 && down == -next;
  case Direction::toward_zero: return up == 1.0 && down == -1.0;
  }
  return false;
}

}  // namespace

ScopedRounding::ScopedRounding(Direction direction) : saved_(std::fegetround()) {
  honoured_ = std::fesetround(fenv_direction(direction)) == 0 && rounds_as(direction);
}

ScopedRounding::~ScopedRounding() { std::fesetround(saved_); }

void clear_flags() { std::feclearexcept(FE_ALL_EXCEPT); }

Flags raised_flags() {
  unsigned flags = no_flags;
  if (std::fetestexcept(FE_INEXACT)) flags |= inexact;
  if (std::fetestexcept(FE_INVALID)) flags |= invalid;
  return static_cast<Flags>(flags);
}

bool caller_preserves_signalling_nan() {
#if defined(__i386__) && !defined(__SSE2_MATH__)
  return false;
#else
  return true;
#endif
}

}  // namespace llrint_test
