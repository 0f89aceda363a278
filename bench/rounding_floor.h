// SPDX-License-Identifier: MIT
// The floor of llrint's cost: what every call of this design must do at the
// least, and nothing else.
#ifndef LLRINT_BENCH_ROUNDING_FLOOR_H
#define LLRINT_BENCH_ROUNDING_FLOOR_H

namespace llrint_bench {

// (b + x) - b with b = 2^52, each operation kept apart and in place by the
// same barriers the library uses, then a truncating conversion to a 64-bit
// integer.  No classification, no bias by sign, no saturation: wrong for most
// arguments, but it costs what the rounding path cannot avoid.  Defined out
// of line in its own file, so that it is a call like llrint.
long long rounding_floor(double x) noexcept;

}  // namespace llrint_bench

#endif
