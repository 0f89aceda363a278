/* SPDX-License-Identifier: MIT */
/* Runs single z/Architecture instructions for s390x_qemu_check, under
 * qemu-s390x: each line of standard input is "adb A B FPC", "sdb A B FPC"
 * (doubles A and B and an FPC, in hex) or "sr A B" (32-bit words); each
 * line of output is "RESULT FPC CC" after the instruction: A + B or A - B
 * with FPC set for it (restored after), read back with efpc, and the
 * condition code by ipm.  No library routine runs between sfpc and efpc. */
#include <inttypes.h>
#include <stdio.h>
#include <string.h>

static void bfp(int subtract, uint64_t a, uint64_t b, uint32_t fpc) {
  double x, y;
  memcpy(&x, &a, sizeof x);
  memcpy(&y, &b, sizeof y);
  uint32_t saved, after, condition;
  if (subtract)
    __asm__ volatile("efpc %[saved]\n\tsfpc %[fpc]\n\tsdb %[x],%[y]\n\tipm %[cc]\n\t"
                     "efpc %[after]\n\tsfpc %[saved]"
                     : [x] "+f"(x), [saved] "=&d"(saved), [after] "=&d"(after),
                       [cc] "=&d"(condition)
                     : [fpc] "d"(fpc), [y] "R"(y)
                     : "cc");
  else
    __asm__ volatile("efpc %[saved]\n\tsfpc %[fpc]\n\tadb %[x],%[y]\n\tipm %[cc]\n\t"
                     "efpc %[after]\n\tsfpc %[saved]"
                     : [x] "+f"(x), [saved] "=&d"(saved), [after] "=&d"(after),
                       [cc] "=&d"(condition)
                     : [fpc] "d"(fpc), [y] "R"(y)
                     : "cc");
  uint64_t result;
  memcpy(&result, &x, sizeof result);
  /* ipm puts the cc in bits 2-3 of the low word's top byte. */
  printf("%016" PRIx64 " %08" PRIx32 " %" PRIu32 "\n", result, after, condition >> 28 & 3);
}

static void subtract_words(uint32_t a, uint32_t b) {
  uint32_t condition;
  __asm__ volatile("sr %[a],%[b]\n\tipm %[cc]" : [a] "+d"(a), [cc] "=&d"(condition)
                   : [b] "d"(b) : "cc");
  printf("%08" PRIx32 " 0 %" PRIu32 "\n", a, condition >> 28 & 3);
}

int main(void) {
  char op[8];
  uint64_t a, b;
  uint32_t fpc;
  while (scanf("%7s", op) == 1) {
    if (strcmp(op, "sr") == 0) {
      if (scanf("%" SCNx64 " %" SCNx64, &a, &b) != 2) return 2;
      subtract_words((uint32_t)a, (uint32_t)b);
    } else {
      if (scanf("%" SCNx64 " %" SCNx64 " %" SCNx32, &a, &b, &fpc) != 3) return 2;
      bfp(strcmp(op, "sdb") == 0, a, b, fpc);
    }
  }
  return 0;
}
