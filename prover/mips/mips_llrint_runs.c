/* SPDX-License-Identifier: MIT */
/* llrint called once per input line, for mips/emulator.py's runs, asked a line at a time:
 *
 *   <FCSR before, hex> <x, 16 hex digits>
 *
 * writes FCSR (ctc1: the rounding mode, flags, cause and condition bits of
 * the run), calls llrint, reads FCSR back (cfc1) and prints
 *
 *   <result, 16 hex digits> <FCSR after, hex>
 *
 * Built with -fno-builtin and linked against the file under test alone, so
 * that the call reaches it; no C library floating-point routine is used. */
#include <inttypes.h>
#include <stdio.h>
#include <string.h>

#include "llrint.h"

int main(void) {
  unsigned before;
  uint64_t x_bits;
  while (scanf("%x %" SCNx64, &before, &x_bits) == 2) {
    double x;
    memcpy(&x, &x_bits, sizeof x);
    unsigned after;
    __asm__ volatile("ctc1 %0, $31" : : "r"(before) : "memory");
    long long r = llrint(x);
    __asm__ volatile("cfc1 %0, $31" : "=r"(after) : : "memory");
    printf("%016" PRIx64 " %x\n", (uint64_t)r, after);
    fflush(stdout);
  }
  return 0;
}
