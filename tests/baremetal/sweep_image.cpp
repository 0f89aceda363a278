// SPDX-License-Identifier: MIT
// A strided sweep on a Cortex-M core against the integer reference of
// sweep_reference.h, to nearest (libgcc's soft-float routines have no other
// direction): one high word in LLRINT_SWEEP_STRIDE (odd, so that the strided
// words vary in their low bits) and every high word within bound_radius of
// each class bound, both signs, each with the sweep's seven low words (the
// seventh drawn from the tests' default seed).  Not exhaustive, and it says
// so; the hosted sweep and the other platforms' strides are the wider ones.
//
// LLRINT_CONTROL_UPWARD (the negative control) compares with the reference's
// upward results instead, which the to-nearest library must contradict.
#include <llrint.h>

#include "semihosting.h"
#include "sweep_reference.h"

#ifndef LLRINT_SWEEP_STRIDE
#error "LLRINT_SWEEP_STRIDE is the stride over the 2^32 high words"
#endif
static_assert(LLRINT_SWEEP_STRIDE % 2 == 1, "an odd stride");

namespace {

namespace sh = semihosting;
using namespace llrint_test;

constexpr uint64_t seed = 0x6C6C72696E743634;  // the tests' default seed, oracle/inputs.h
constexpr unsigned reported = 8;               // wrong arguments printed, at most
#if defined(LLRINT_CONTROL_UPWARD)
constexpr Direction compared = Direction::upward;
constexpr const char *compared_name = "upward";
#else
constexpr Direction compared = Direction::to_nearest;
constexpr const char *compared_name = "to nearest";
#endif

unsigned calls;
unsigned wrong;

void sweep_high_word(uint32_t high) {
  for (unsigned k = 0; k < low_words; ++k) {
    const uint32_t low = k < low_words - 1 ? fixed_low_words[k] : random_low_word(seed, high);
    const uint64_t x = uint64_t{high} << 32 | low;
    const long long got = llrint(__builtin_bit_cast(double, x));
    const long long expected = reference(x, compared).value;
    ++calls;
    if (got == expected) continue;
    if (++wrong <= reported) {
      sh::write0("FAIL  llrint(");
      sh::write_hex(x);
      sh::write0(") ");
      sh::write0(compared_name);
      sh::write0(": got ");
      sh::write_hex(static_cast<uint64_t>(got));
      sh::write0(", expected ");
      sh::write_hex(static_cast<uint64_t>(expected));
      sh::write0("\n");
    }
  }
}

}  // namespace

int main() {
  for (uint64_t high = 0; high < high_words; high += LLRINT_SWEEP_STRIDE)
    sweep_high_word(static_cast<uint32_t>(high));
  constexpr uint32_t sign_word = 0x80000000;
  for (const uint32_t bound : bound_high_words) {
    const uint32_t first = bound < bound_radius ? 0 : bound - bound_radius;
    const uint32_t last = bound + (sign_word - 1 - bound < bound_radius ? sign_word - 1 - bound
                                                                        : bound_radius);
    for (uint32_t magnitude = first; magnitude <= last; ++magnitude) {
      sweep_high_word(magnitude);
      sweep_high_word(magnitude | sign_word);
    }
  }
  sh::write0("NOT EXHAUSTIVE: one high word in ");
  sh::write_count(LLRINT_SWEEP_STRIDE);
  sh::write0(" and the class bounds, ");
  sh::write0(compared_name);
  sh::write0(": ");
  sh::write_count(calls);
  sh::write0(" arguments\n");
  if (wrong != 0) {
    sh::write_count(wrong);
    sh::write0(" wrong\n");
    return 1;
  }
  sh::write0("ok    every argument\n");
  return 0;
}
