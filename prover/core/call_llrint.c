/* SPDX-License-Identifier: MIT */
/* Calls llrint once, for the broken copies of a hardware floating-point
 * target: the argument's encoding in hex and a rounding direction on the
 * command line,
 *
 *   call_llrint HEX to-nearest|upward|downward|toward-zero
 *
 * and on standard output one line
 *
 *   <result as 16 hex digits> <direction after the call> <flags> <library>
 *
 * where the direction after the call is "kept" when fegetround() still gives
 * the one set before it (else the direction it gives), the flags are those
 * of inexact, invalid, overflow, underflow and divide-by-zero raised during
 * the call, and on x86 denormal too, the x87 unit's and SSE's denormal-operand
 * flag, which <fenv.h> neither clears nor tests, and "cleared" when the call
 * lowered overflow, which is raised before it as the caller's own flag (so
 * that a copy that loses the caller's flags shows; overflow itself is not
 * listed) ("none" for none), and the library is the file that holds the
 * llrint called (dladdr: the copy's shared object, or this program for a
 * static archive).  Built with -fno-builtin and linked against the copy
 * alone, so that the call reaches the copy.  Exit status 2 when the
 * direction cannot be set. */
#define _GNU_SOURCE
#include <dlfcn.h>
#include <fenv.h>
#include <inttypes.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "llrint.h"

struct direction {
  const char *name;
  int mode;
};

static const struct direction directions[] = {
    {"to-nearest", FE_TONEAREST},
    {"upward", FE_UPWARD},
    {"downward", FE_DOWNWARD},
    {"toward-zero", FE_TOWARDZERO},
};
enum { direction_count = sizeof directions / sizeof directions[0] };

struct flag {
  const char *name;
  int bit;
};

static const struct flag flags[] = {
    {"inexact", FE_INEXACT},     {"invalid", FE_INVALID},
    {"overflow", FE_OVERFLOW},   {"underflow", FE_UNDERFLOW},
    {"divbyzero", FE_DIVBYZERO},
};
enum { flag_count = sizeof flags / sizeof flags[0] };

#if defined(__i386__) || defined(__x86_64__)
/* Bit 1 of the x87 status word and of MXCSR. */
enum { denormal_bit = 0x02 };

static void clear_denormal(void) {
  unsigned mxcsr;
  __asm__ volatile("fnclex\n\tstmxcsr %0" : "=m"(mxcsr));
  mxcsr &= ~(unsigned)denormal_bit;
  __asm__ volatile("ldmxcsr %0" : : "m"(mxcsr));
}

static int denormal_raised(void) {
  unsigned short status;
  unsigned mxcsr;
  __asm__ volatile("fnstsw %0\n\tstmxcsr %1" : "=m"(status), "=m"(mxcsr));
  return ((status | mxcsr) & denormal_bit) != 0;
}
#else
static void clear_denormal(void) {}
static int denormal_raised(void) { return 0; }
#endif

static const char *direction_name(int mode) {
  for (int k = 0; k < direction_count; ++k)
    if (directions[k].mode == mode) return directions[k].name;
  return "unknown";
}

int main(int argc, char **argv) {
  if (argc != 3) {
    fprintf(stderr, "usage: %s HEX DIRECTION\n", argv[0]);
    return 2;
  }
  const uint64_t bits = strtoull(argv[1], NULL, 16);
  double x;
  memcpy(&x, &bits, sizeof x);
  int mode = -1;
  for (int k = 0; k < direction_count; ++k)
    if (strcmp(argv[2], directions[k].name) == 0) mode = directions[k].mode;
  if (mode == -1 || fesetround(mode) != 0) {
    fprintf(stderr, "cannot set the direction %s\n", argv[2]);
    return 2;
  }
  feclearexcept(FE_ALL_EXCEPT);
  clear_denormal();
  /* A flag the caller has already raised, which llrint must leave as it is. */
  feraiseexcept(FE_OVERFLOW);
  /* volatile: the call happens here, between the clear and the test. */
  long long (*volatile function)(double) = llrint;
  const long long result = function(x);
  const int raised = fetestexcept(FE_ALL_EXCEPT);
  const int denormal = denormal_raised();
  const int after = fegetround();

  Dl_info info;
  const char *library = dladdr((void *)llrint, &info) && info.dli_fname ? info.dli_fname : "?";
  printf("%016" PRIX64 " %s ", (uint64_t)result, after == mode ? "kept" : direction_name(after));
  int printed = 0;
  for (int k = 0; k < flag_count; ++k)
    if (raised & flags[k].bit && flags[k].bit != FE_OVERFLOW)
      printf("%s%s", printed++ ? "," : "", flags[k].name);
  if (!(raised & FE_OVERFLOW)) printf("%scleared", printed++ ? "," : "");
  if (denormal) printf("%sdenormal", printed++ ? "," : "");
  printf("%s %s\n", printed ? "" : "none", library);
  return 0;
}
