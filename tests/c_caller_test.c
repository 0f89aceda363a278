/* SPDX-License-Identifier: MIT */
/* A C caller with the C library's <math.h> in scope: the two declarations
 * agree, and the call reaches this library. */
#include <math.h>
#include <stdint.h>

#include <llrint.h>

int main(void) {
  volatile double tie = 2.5, beyond = -0x1p63, below_half = 0x1.fffffffffffffp-2;
  return llrint(tie) == 2 && llrint(beyond) == INT64_MIN && llrint(below_half) == 0 ? 0 : 1;
}
