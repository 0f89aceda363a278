// SPDX-License-Identifier: MIT
// The case table: one row per class boundary, the argument, its result in
// each rounding direction and the flags the call raises.  Freestanding (C
// headers and compiler built-ins only), so that the hosted test and the
// bare-metal images run the same rows.
#ifndef LLRINT_TESTS_LLRINT_CASES_H
#define LLRINT_TESTS_LLRINT_CASES_H

#include <stdint.h>

#include "support/contract.h"

namespace llrint_test {

inline constexpr long long max = INT64_MAX;
inline constexpr long long min = INT64_MIN;
inline constexpr long long two51 = 1LL << 51;
inline constexpr long long two52 = 1LL << 52;
inline constexpr long long two53 = 1LL << 53;
inline constexpr long long below_two63 = 0x7FFFFFFFFFFFFC00;  // 2^63 - 2^10, the last double below 2^63

inline constexpr double from_bits(uint64_t b) { return __builtin_bit_cast(double, b); }

struct Case {
  double x;
  long long nearest, upward, downward, toward_zero;
  Flags flags;

  long long expected(Direction d) const {
    switch (d) {
    case Direction::to_nearest: return nearest;
    case Direction::upward: return upward;
    case Direction::downward: return downward;
    case Direction::toward_zero: return toward_zero;
    }
    return 0;
  }
};

inline constexpr Case cases[] = {
    // Below one half: 0 in every direction, before any arithmetic.
    {0.0, 0, 0, 0, 0, no_flags},
    {-0.0, 0, 0, 0, 0, no_flags},
    {0x1p-1074, 0, 0, 0, 0, no_flags},  // smallest subnormal
    {-0x1p-1074, 0, 0, 0, 0, no_flags},
    {0x0.fffffffffffffp-1022, 0, 0, 0, 0, no_flags},  // largest subnormal
    {0x1p-1022, 0, 0, 0, 0, no_flags},
    {0x1.3333333333333p-2, 0, 0, 0, 0, no_flags},  // 0.3
    {-0x1.3333333333333p-2, 0, 0, 0, 0, no_flags},
    {0x1.fffffffffffffp-2, 0, 0, 0, 0, no_flags},  // last double below 0.5
    {-0x1.fffffffffffffp-2, 0, 0, 0, 0, no_flags},

    // From one half up: rounded by the addition.
    {0x1p-1, 0, 1, 0, 0, inexact},
    {-0x1p-1, 0, 0, -1, 0, inexact},
    {0x1.0000000000001p-1, 1, 1, 0, 0, inexact},
    {-0x1.0000000000001p-1, -1, 0, -1, 0, inexact},
    {0x1.8p-1, 1, 1, 0, 0, inexact},  // 0.75
    {-0x1.8p-1, -1, 0, -1, 0, inexact},
    {0x1.6666666666666p-1, 1, 1, 0, 0, inexact},  // 0.7
    {-0x1.6666666666666p-1, -1, 0, -1, 0, inexact},
    {0x1.3333333333333p0, 1, 2, 1, 1, inexact},  // 1.2
    {-0x1.3333333333333p0, -1, -1, -2, -1, inexact},
    {0x1.b333333333333p0, 2, 2, 1, 1, inexact},  // 1.7
    {0x1.599999999999ap1, 3, 3, 2, 2, inexact},  // 2.7
    {-0x1.599999999999ap1, -3, -2, -3, -2, inexact},

    // Ties go to the even neighbour.
    {1.5, 2, 2, 1, 1, inexact},
    {2.5, 2, 3, 2, 2, inexact},
    {3.5, 4, 4, 3, 3, inexact},
    {-1.5, -2, -1, -2, -1, inexact},
    {-2.5, -2, -2, -3, -2, inexact},
    {0x1.0000000000001p51, two51, two51 + 1, two51, two51, inexact},  // 2^51 + 0.5
    {0x1.0000000000003p51, two51 + 2, two51 + 2, two51 + 1, two51 + 1, inexact},
    {-0x1.0000000000003p51, -two51 - 2, -two51 - 1, -two51 - 2, -two51 - 1, inexact},

    // Integral values below 2^52 take the arithmetic too; it is exact.
    {1.0, 1, 1, 1, 1, no_flags},
    {3.0, 3, 3, 3, 3, no_flags},
    {-3.0, -3, -3, -3, -3, no_flags},
    {0x1.ffffffffffffep51, two52 - 1, two52 - 1, two52 - 1, two52 - 1, no_flags},

    // Just below 2^52: the rounded value can reach 2^52, one exponent up.
    {0x1.ffffffffffffdp51, two52 - 2, two52 - 1, two52 - 2, two52 - 2, inexact},  // 2^52 - 1.5
    {0x1.fffffffffffffp51, two52, two52, two52 - 1, two52 - 1, inexact},          // 2^52 - 0.5
    {-0x1.fffffffffffffp51, -two52, -two52 + 1, -two52, -two52 + 1, inexact},

    // From 2^52 on every double is an integer: converted exactly.
    {0x1p52, two52, two52, two52, two52, no_flags},
    {0x1.0000000000001p52, two52 + 1, two52 + 1, two52 + 1, two52 + 1, no_flags},
    {-0x1.0000000000001p52, -two52 - 1, -two52 - 1, -two52 - 1, -two52 - 1, no_flags},
    {0x1p53, two53, two53, two53, two53, no_flags},
    {0x1.0000000000001p62, 0x4000000000000400, 0x4000000000000400, 0x4000000000000400,
     0x4000000000000400, no_flags},
    {0x1.fffffffffffffp62, below_two63, below_two63, below_two63, below_two63, no_flags},
    {-0x1.fffffffffffffp62, -below_two63, -below_two63, -below_two63, -below_two63, no_flags},

    // 2^63 and beyond, infinities and NaNs saturate by the sign bit.
    {0x1p63, max, max, max, max, no_flags},
    {-0x1p63, min, min, min, min, no_flags},  // exactly the smallest result
    {0x1.fffffffffffffp1023, max, max, max, max, no_flags},
    {-0x1.fffffffffffffp1023, min, min, min, min, no_flags},
    {__builtin_inf(), max, max, max, max, no_flags},
    {-__builtin_inf(), min, min, min, min, no_flags},
    {from_bits(0x7FF8000000000000), max, max, max, max, no_flags},  // quiet NaN
    {from_bits(0xFFF8000000000000), min, min, min, min, no_flags},
    {from_bits(0x7FFFFFFFFFFFFFFF), max, max, max, max, no_flags},  // all payload bits
    {from_bits(0x7FF0000000000001), max, max, max, max, no_flags},  // signalling NaN
    {from_bits(0xFFF4000000000000), min, min, min, min, no_flags},
};

}  // namespace llrint_test

#endif
