/* SPDX-License-Identifier: MIT */
/* Calls llrint with a given FPSCR, for the whole-function runs (prover.power.qemu's CalledRuns)
 * under qemu-ppc64le.  Each line of standard input is
 *
 *   <argument encoding, hex> <FPSCR low word to set, hex>
 *
 * and for each the program sets FPSCR's low word (RN, the enables, the
 * status bits) with mtfsf, calls llrint, reads FPSCR with mffs right after
 * the call, puts FPSCR back as it was, and prints one line
 *
 *   <result as 16 hex digits> <FPSCR low word after the call, 8 hex digits>
 *
 * Built with -fno-builtin and linked against the library under test alone,
 * so that the call reaches it.  Exit status 0 at the end of the input, 2 for
 * a line it cannot read. */
#include <inttypes.h>
#include <stdint.h>
#include <stdio.h>
#include <string.h>

#include "llrint.h"

static double as_double(uint64_t bits) {
  double d;
  memcpy(&d, &bits, sizeof d);
  return d;
}

static uint64_t as_bits(double d) {
  uint64_t bits;
  memcpy(&bits, &d, sizeof bits);
  return bits;
}

int main(void) {
  char line[128];
  while (fgets(line, sizeof line, stdin)) {
    uint64_t x_bits, fpscr;
    if (sscanf(line, "%" SCNx64 " %" SCNx64, &x_bits, &fpscr) != 2) return 2;
    volatile double x = as_double(x_bits);
    double saved, set = as_double(fpscr), after;
    double argument = x;
    __asm__ volatile("mffs %0" : "=d"(saved)::"memory");
    __asm__ volatile("mtfsf 0xff, %0" ::"d"(set) : "memory");
    long long result = llrint(argument);
    __asm__ volatile("mffs %0" : "=d"(after)::"memory");
    __asm__ volatile("mtfsf 0xff, %0" ::"d"(saved) : "memory");
    printf("%016" PRIx64 " %08" PRIx64 "\n", (uint64_t)result, as_bits(after) & 0xFFFFFFFF);
    fflush(stdout); /* asked a line at a time */
  }
  return 0;
}
