/* SPDX-License-Identifier: MIT */
/* Calls llrint k times on one value, for counting the instructions of a call
 * under an emulator:
 *
 *   call_loop ENCODING K
 *
 * ENCODING is the 64-bit encoding of the argument in hex.  The argument is
 * read from a volatile object and each result stored to one, so every call
 * is made (and -fno-builtin keeps it a call of the library's symbol).  The
 * instructions of the loop itself are the same for every K; the difference
 * between two runs is K differences' worth of calls.
 */
#include <llrint.h>

#include <stdint.h>
#include <stdlib.h>
#include <string.h>

int main(int argc, char **argv) {
  if (argc != 3) return 2;
  const uint64_t encoding = strtoull(argv[1], NULL, 16);
  const long k = strtol(argv[2], NULL, 10);
  double value;
  memcpy(&value, &encoding, sizeof value);

  volatile double argument = value;
  volatile long long result;
  for (long i = 0; i < k; ++i)
    result = llrint(argument);
  (void)result;
  return 0;
}
