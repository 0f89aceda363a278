// SPDX-License-Identifier: MIT
// An object with the faults that check_structure.sh is there to find, built
// on every platform to show that the check knows that platform's own names
// for them: a table of addresses, which needs absolute relocations and, in a
// position-independent object, is writable data that the loader fills in;
// and a counter, more writable data.  Never linked into a program.  The
// volatile accesses keep both in the object at every optimisation level.
#include <stdint.h>

namespace {

constexpr long long values[2] = {1, -1};  // 16 bytes of read-only data, as in the library
const long long *volatile value_addresses[2] = {&values[0], &values[1]};
volatile int calls = 0;

}  // namespace

extern "C" [[gnu::visibility("default")]] long long llrint(double x) noexcept {
  calls = calls + 1;
  return *value_addresses[__builtin_bit_cast(uint64_t, x) >> 63];
}
