/* SPDX-License-Identifier: MIT */
/* One MIPS ADD.D or SUB.D per input line, run by the processor (qemu-user),
 * for mips_fcsr_check.py:
 *
 *   <add|sub> <FCSR before, hex> <a, 16 hex digits> <b, 16 hex digits>
 *
 * writes FCSR (ctc1), runs the instruction, reads FCSR back (cfc1) and prints
 *
 *   <result, 16 hex digits> <FCSR after, hex>
 *
 * Nothing of a C library's floating-point environment is used: the bits go
 * to and from FCSR directly. */
#include <inttypes.h>
#include <stdio.h>
#include <string.h>

static double from_bits(uint64_t bits) {
  double d;
  memcpy(&d, &bits, sizeof d);
  return d;
}

static uint64_t to_bits(double d) {
  uint64_t bits;
  memcpy(&bits, &d, sizeof bits);
  return bits;
}

int main(void) {
  char kind[8];
  unsigned before;
  uint64_t a_bits, b_bits;
  while (scanf("%7s %x %" SCNx64 " %" SCNx64, kind, &before, &a_bits, &b_bits) == 4) {
    double a = from_bits(a_bits), b = from_bits(b_bits), r;
    unsigned after;
    if (strcmp(kind, "add") == 0)
      __asm__ volatile("ctc1 %4, $31\n\tadd.d %0, %2, %3\n\tcfc1 %1, $31"
                       : "=&f"(r), "=&r"(after) : "f"(a), "f"(b), "r"(before));
    else
      __asm__ volatile("ctc1 %4, $31\n\tsub.d %0, %2, %3\n\tcfc1 %1, $31"
                       : "=&f"(r), "=&r"(after) : "f"(a), "f"(b), "r"(before));
    printf("%016" PRIx64 " %x\n", to_bits(r), after);
  }
  return 0;
}
