// SPDX-License-Identifier: MIT
// The floor, as a function of its own.  Not inlined into the benchmark loops
// (another file, and noinline for builds with link-time optimisation), so the
// call and return are paid on both sides of the comparison.
#include "rounding_floor.h"

#if !defined(__x86_64__)
#error "the floor's truncating conversion is written for x86-64"
#endif

#include <emmintrin.h>

namespace llrint_bench {
namespace {

// The value is unknown to the optimiser and stays in its SSE register: no
// folding, no reassociation, no moving across the neighbouring code.
inline void opaque(double &v) { asm volatile("" : "+x"(v)::"memory"); }

}  // namespace

[[gnu::noinline]] long long rounding_floor(double x) noexcept {
  double bias = 0x1p52;
  opaque(bias);
  opaque(x);
  double sum = bias + x;
  opaque(sum);
  double rounded = sum - bias;
  opaque(rounded);
  // cvttsd2si: defined for every input (NaN and out-of-range give
  // 0x8000000000000000), unlike a C++ conversion.
  return _mm_cvttsd_si64(_mm_set_sd(rounded));
}

}  // namespace llrint_bench
