/* SPDX-License-Identifier: MIT */
/* llrint: round a double to a signed 64-bit integer.
 *
 *   |x| < 0.5                    0, in every rounding direction
 *   0.5 <= |x| < 2^52            rounded by the current rounding direction
 *   2^52 <= |x| < 2^63           x exactly (it is already an integer)
 *   |x| >= 2^63, +-inf, NaN      INT64_MAX if the sign bit is clear,
 *                                INT64_MIN if it is set
 *
 * Reentrant, no state, no errno, no floating-point exception of its own
 * (the rounding addition may raise inexact).  The declaration matches the
 * one in <math.h>/<cmath>, so both headers can be included together.
 */
#ifndef LLRINT_H
#define LLRINT_H

#ifdef __cplusplus
extern "C" {
#define LLRINT_NOEXCEPT noexcept
#else
#define LLRINT_NOEXCEPT
#endif

long long llrint(double x) LLRINT_NOEXCEPT;

#ifdef __cplusplus
}
#endif

#undef LLRINT_NOEXCEPT

#endif /* LLRINT_H */
