// SPDX-License-Identifier: MIT
// The test's view of the platform's double arithmetic: its rounding direction
// and its exception flags, whichever way the platform provides them.
//
// With hardware floating point these are <cfenv>.  On the soft-float target
// the support routines ignore the floating-point environment, so the test
// binaries wrap __adddf3/__subdf3 (ld --wrap): the wrappers round in the
// chosen direction and raise the flags (see call_recorder.h for the calls
// they record).
#ifndef LLRINT_TESTS_SUPPORT_ROUNDING_H
#define LLRINT_TESTS_SUPPORT_ROUNDING_H

#include <array>

#include "support/contract.h"

namespace llrint_test {

inline constexpr std::array<Direction, 4> all_directions = {
    Direction::to_nearest, Direction::upward, Direction::downward, Direction::toward_zero};

const char *name(Direction direction);

// Sets the rounding direction of the platform's double addition for its
// lifetime and restores the previous one.  honoured() is false when the
// platform refused the direction or accepted it without applying it to an
// inexact addition: a test must then fail, not pass on the default.
class ScopedRounding {
public:
  explicit ScopedRounding(Direction direction);
  ~ScopedRounding();
  ScopedRounding(const ScopedRounding &) = delete;
  ScopedRounding &operator=(const ScopedRounding &) = delete;

  bool honoured() const { return honoured_; }

private:
  int saved_;
  bool honoured_;
};

void clear_flags();
Flags raised_flags();
const char *describe(Flags flags);

// Whether an argument reaches the function with its bits untouched: an x87
// caller may pass a double through an FPU register, which quiets a
// signalling NaN and raises invalid before the callee runs.
bool caller_preserves_signalling_nan();

}  // namespace llrint_test

#endif
