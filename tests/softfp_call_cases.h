// SPDX-License-Identifier: MIT
// The calls that llrint makes to the soft-float support routines, per
// argument: none, or one addition of the signed bias 2^52 and one
// subtraction of it.  Freestanding, for the hosted soft-float test and the
// bare-metal images alike.
#ifndef LLRINT_TESTS_SOFTFP_CALL_CASES_H
#define LLRINT_TESTS_SOFTFP_CALL_CASES_H

#include <stdint.h>

namespace llrint_test {

inline constexpr uint64_t plus_two52 = 0x4330000000000000;
inline constexpr uint64_t minus_two52 = 0xC330000000000000;

struct CallCase {
  double x;
  bool rounds;  // whether the argument goes through the addition and subtraction
};

inline constexpr CallCase call_cases[] = {
    {0.0, false},
    {-0.0, false},
    {0x1p-1074, false},
    {0x1.fffffffffffffp-2, false},
    {-0x1.fffffffffffffp-2, false},
    {0x1p-1, true},
    {-0x1p-1, true},
    {2.5, true},
    {-2.5, true},
    {3.0, true},
    {0x1.fffffffffffffp51, true},
    {-0x1.fffffffffffffp51, true},
    {0x1p52, false},
    {-0x1p52, false},
    {0x1.fffffffffffffp62, false},
    {0x1p63, false},
    {-0x1p63, false},
    {__builtin_inf(), false},
    {__builtin_nan(""), false},
    {-__builtin_nan(""), false},
};

}  // namespace llrint_test

#endif
