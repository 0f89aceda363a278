// SPDX-License-Identifier: MIT
// The bare-metal Cortex-M form of call_loop.c: calls llrint k times on one
// value, for counting the instructions of a call under qemu-system-arm.
// The image's semihosting command line is
//
//   call_loop ENCODING K
//
// ENCODING being the argument's 64-bit encoding in hex (16 digits), K a
// decimal count.  The argument is read from a volatile object and each
// result stored to one, so every call is made (and -fno-builtin keeps it a
// call of the library's symbol).  Everything but the loop's calls costs the
// same for every K of the same number of digits: the difference between two
// runs is the difference of their counts' worth of calls.  Exit status 0,
// or 2 for a command line it cannot read.
#include <llrint.h>
#include <stdint.h>

#include "semihosting.h"

namespace {

// The value of the hex or decimal digits from text up to the first space or
// the end; ok is cleared at anything else, or at no digit at all.
uint64_t parse(const char *&text, unsigned base, bool &ok) {
  uint64_t value = 0;
  const char *const start = text;
  for (; *text != '\0' && *text != ' '; ++text) {
    const char c = *text;
    unsigned digit;
    if (c >= '0' && c <= '9') digit = static_cast<unsigned>(c - '0');
    else if (base == 16 && c >= 'a' && c <= 'f') digit = static_cast<unsigned>(c - 'a' + 10);
    else {
      ok = false;
      return 0;
    }
    value = value * base + digit;
  }
  if (text == start) ok = false;
  while (*text == ' ') ++text;
  return value;
}

}  // namespace

int main() {
  char line[64];
  if (semihosting::command_line(line, sizeof line) < 0) return 2;
  const char *text = line;
  while (*text != '\0' && *text != ' ') ++text;  // the program's name
  while (*text == ' ') ++text;
  bool ok = true;
  const uint64_t encoding = parse(text, 16, ok);
  const uint64_t k = parse(text, 10, ok);
  if (!ok || *text != '\0') {
    semihosting::write0("usage: call_loop ENCODING K\n");
    return 2;
  }

  volatile double argument = __builtin_bit_cast(double, encoding);
  volatile long long result;
  for (uint64_t i = 0; i < k; ++i) result = llrint(argument);
  (void)result;
  return 0;
}
