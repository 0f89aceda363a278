// Expected results of llrint from MPFR, sharing nothing with the library:
// classification by MPFR comparisons, rounding by mpfr_rint in the direction,
// conversion by mpfr_get_sj.  No round-to-integer function of a C library is
// involved.
#ifndef LLRINT_TESTS_ORACLE_MPFR_ORACLE_H
#define LLRINT_TESTS_ORACLE_MPFR_ORACLE_H

#include "support/rounding.h"

namespace llrint_test {

struct Expected {
  long long result;
  Flags flags;  // inexact exactly when the rounding addition is inexact
};

Expected oracle(double x, Direction direction);

}  // namespace llrint_test

#endif
