// SPDX-License-Identifier: MIT
// libFuzzer target: llrint against the MPFR oracle, result and flags, for an
// argument and a rounding direction chosen by the fuzzer.
//
// An input is 9 bytes: the 8 bytes of the double in the host's byte order,
// then one byte whose low two bits select the direction (the order of
// all_directions: to nearest, upward, downward, toward zero).  Inputs of any
// other length are no case and are ignored (the run passes -max_len=9).  A
// mismatch, or a direction the platform does not honour, prints the case and
// traps, so libFuzzer reports it and saves the input.
#include <llrint.h>

#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstring>

#include "oracle/mpfr_oracle.h"
#include "support/rounding.h"

namespace {

using namespace llrint_test;

constexpr std::size_t input_size = sizeof(double) + 1;  // the double, then the direction byte
constexpr unsigned direction_mask = 0x3;                // four directions

[[noreturn]] void report(const char *what, double x, Direction direction) {
  std::fprintf(stderr, "llrint_fuzzer: %s for x = %a (0x%016llx), %s\n", what, x,
               static_cast<unsigned long long>(std::bit_cast<std::uint64_t>(x)), name(direction));
  __builtin_trap();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size) {
  if (size != input_size) return 0;
  std::uint64_t bits;
  std::memcpy(&bits, data, sizeof bits);
  const double x = std::bit_cast<double>(bits);
  const Direction direction = all_directions[data[sizeof bits] & direction_mask];

  // The oracle first: only the call under test runs between clearing the
  // flags and reading them.
  const Expected expected = oracle(x, direction);

  long long got;
  Flags flags;
  {
    const ScopedRounding rounding(direction);
    if (!rounding.honoured()) report("direction not honoured by the platform", x, direction);
    clear_flags();
    got = llrint(x);
    flags = raised_flags();
  }

  if (got != expected.result) {
    std::fprintf(stderr, "llrint_fuzzer: got %lld, expected %lld\n", got, expected.result);
    report("wrong result", x, direction);
  }
  if (flags != expected.flags) {
    std::fprintf(stderr, "llrint_fuzzer: flags %s, expected %s\n", describe(flags),
                 describe(expected.flags));
    report("wrong flags", x, direction);
  }
  return 0;
}
