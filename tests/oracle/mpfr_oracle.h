// SPDX-License-Identifier: MIT
// Expected results of llrint from MPFR, sharing nothing with the library:
// classification by MPFR comparisons, rounding by mpfr_rint in the direction,
// conversion by mpfr_get_sj.  No round-to-integer function of a C library is
// involved.
#ifndef LLRINT_TESTS_ORACLE_MPFR_ORACLE_H
#define LLRINT_TESTS_ORACLE_MPFR_ORACLE_H

#include <cstdint>

#include "oracle/vector_file.h"
#include "support/rounding.h"

namespace llrint_test {

struct Expected {
  long long result;
  Flags flags;  // inexact exactly when the rounding addition is inexact
};

Expected oracle(double x, Direction direction);

// The argument of encoding x with the oracle's result in every direction and
// its flags (the same in every direction).
Vector oracle_vector(std::uint64_t x);

}  // namespace llrint_test

#endif
