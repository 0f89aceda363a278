/* SPDX-License-Identifier: MIT */
/* Calls llrint once, under qemu-arm, for call_target_test: the argument's
 * encoding in hex on the command line, and on standard output the result as
 * 16 hex digits.  Built with -fno-builtin and linked against one library
 * alone (no libm), in ARM or in Thumb state (-marm / -mthumb): a Thumb
 * caller's call leaves lr's bit 0 set, and only a return that interworks
 * comes back to it in Thumb state. */
#include <inttypes.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "llrint.h"

int main(int argc, char **argv) {
  if (argc != 2) {
    fprintf(stderr, "usage: %s ENCODING\n", argv[0]);
    return 2;
  }
  uint64_t bits = strtoull(argv[1], NULL, 16);
  double x;
  memcpy(&x, &bits, sizeof x);
  long long result = llrint(x);
  printf("%016" PRIx64 "\n", (uint64_t)result);
  return 0;
}
