/* SPDX-License-Identifier: MIT */
/* Calls llrint once, under qemu-arm, for the armel broken copies: the
 * argument's encoding in hex on the command line, and on standard output
 *
 *   <result as 16 hex digits> <library that holds llrint> <llrint's address>
 *   <changed registers>
 *
 * where the last are those of r4-r11 and sp that the call did not leave as
 * they were ("none" when it kept them all).  The call goes through
 * call_checked, which loads r4-r11 with distinct patterns, calls llrint and
 * stores what r4-r11 and sp hold after it.  Built with -fno-builtin and
 * linked against the copy alone (no libm), so the call reaches the copy. */
#define _GNU_SOURCE
#include <dlfcn.h>
#include <inttypes.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "llrint.h"

struct after_call {
  uint32_t saved[8]; /* r4-r11 after the call */
  uint32_t sp_after;
  uint32_t sp_before;
};

long long call_checked(double x, struct after_call *after);

/* x in r0:r1, after in r2.  r2 is pushed with r4-r11 and lr (ten words, so
 * sp stays 8-byte aligned) and read back from the stack after the call. */
__asm__(".arm\n"
        ".global call_checked\n"
        ".type call_checked, %function\n"
        "call_checked:\n"
        "  push {r2, r4-r11, lr}\n"
        "  str sp, [r2, #36]\n"
        "  ldr r4, =0x44444444\n"
        "  ldr r5, =0x55555555\n"
        "  ldr r6, =0x66666666\n"
        "  ldr r7, =0x77777777\n"
        "  ldr r8, =0x88888888\n"
        "  ldr r9, =0x99999999\n"
        "  ldr r10, =0xaaaaaaaa\n"
        "  ldr r11, =0xbbbbbbbb\n"
        "  bl llrint\n"
        "  mov r12, sp\n"
        "  ldr lr, [sp]\n"
        "  stm lr, {r4-r11}\n"
        "  str r12, [lr, #32]\n"
        "  pop {r2, r4-r11, pc}\n"
        ".ltorg\n");

int main(int argc, char **argv) {
  if (argc != 2) {
    fprintf(stderr, "usage: %s ENCODING\n", argv[0]);
    return 2;
  }
  uint64_t bits = strtoull(argv[1], NULL, 16);
  double x;
  memcpy(&x, &bits, sizeof x);
  struct after_call after;
  long long result = call_checked(x, &after);
  Dl_info where;
  if (dladdr((void *)&llrint, &where) == 0 || where.dli_fname == NULL) {
    fprintf(stderr, "no library holds llrint\n");
    return 2;
  }
  printf("%016" PRIx64 " %s %" PRIxPTR, (uint64_t)result, where.dli_fname,
         (uintptr_t)where.dli_saddr);
  int changed = 0;
  for (int k = 0; k < 8; ++k) {
    uint32_t pattern = 0x44444444u + 0x11111111u * (uint32_t)k;
    if (after.saved[k] != pattern) {
      printf(" r%d", k + 4);
      changed = 1;
    }
  }
  if (after.sp_after != after.sp_before) {
    printf(" sp");
    changed = 1;
  }
  printf("%s\n", changed ? "" : " none");
  return 0;
}
