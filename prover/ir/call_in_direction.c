/* SPDX-License-Identifier: MIT */
/* Runs a build of llrint, renamed llrint_variant, in one rounding direction,
 * for the refutation check to confirm a counterexample on the host.  The
 * directions are numbered as the prover lists them. */
#include <fenv.h>

long long llrint_variant(double);

int call_in_direction(double x, int direction, long long *result) {
  static const int directions[] = {FE_TONEAREST, FE_UPWARD, FE_DOWNWARD, FE_TOWARDZERO};
  if (direction < 0 || direction > 3 || fesetround(directions[direction]) != 0) return -1;
  *result = llrint_variant(x);
  fesetround(FE_TONEAREST);
  return 0;
}
