// SPDX-License-Identifier: MIT
// The case table of llrint_cases.h on a Cortex-M core, bit-exact, through one
// loop; the image's exit status is the verdict (0: every row right).
//
// To nearest only: the double addition here is libgcc's soft-float
// __aeabi_dadd, which rounds to nearest and has no rounding mode to set.  On
// a core with a single-precision FPU (Cortex-M4F) the FPSCR's rounding mode
// governs the FPU's own instructions, not those routines: the table runs in
// each of the FPSCR's four modes and must give the to-nearest column every
// time, after a single-precision addition has shown that the mode was set.
//
// LLRINT_CONTROL_WRONG_ROW=n (the negative control) expects row n's result
// plus one, so the image must report exactly that row and fail.
#include <llrint.h>

#include "llrint_cases.h"
#include "semihosting.h"

namespace {

using llrint_test::Case;
using llrint_test::cases;
namespace sh = semihosting;

constexpr unsigned row_count = sizeof cases / sizeof cases[0];

long long expected_nearest(unsigned row) {
#if defined(LLRINT_CONTROL_WRONG_ROW)
  static_assert(LLRINT_CONTROL_WRONG_ROW < row_count);
  if (row == LLRINT_CONTROL_WRONG_ROW) return cases[row].nearest + 1;
#endif
  return cases[row].nearest;
}

// The rows whose result is not the to-nearest column, each one reported.
unsigned wrong_rows(const char *mode) {
  unsigned wrong = 0;
  for (unsigned row = 0; row < row_count; ++row) {
    const Case &c = cases[row];
    const long long got = llrint(c.x);
    const long long expected = expected_nearest(row);
    if (got == expected) continue;
    ++wrong;
    sh::write0("FAIL  llrint(");
    sh::write_hex(__builtin_bit_cast(uint64_t, c.x));
    sh::write0(") with ");
    sh::write0(mode);
    sh::write0(": got ");
    sh::write_hex(static_cast<uint64_t>(got));
    sh::write0(", expected ");
    sh::write_hex(static_cast<uint64_t>(expected));
    sh::write0("\n");
  }
  return wrong;
}

#if defined(__ARM_FP)

// FPSCR.RMode, bits 22-23: to nearest, toward +inf, toward -inf, toward zero.
constexpr uint32_t rmode_shift = 22;
constexpr uint32_t rmode_mask = uint32_t{3} << rmode_shift;
struct Mode {
  uint32_t rmode;
  const char *name;
  float one_plus_tiny;  // 1 + 2^-30 rounded by the FPU in this mode
};
constexpr Mode modes[] = {
    {0, "FPSCR to nearest", 0x1p0f},
    {1, "FPSCR upward", 0x1.000002p0f},
    {2, "FPSCR downward", 0x1p0f},
    {3, "FPSCR toward zero", 0x1p0f},
};
constexpr Mode minus_modes[] = {  // -1 - 2^-30: tells downward from toward zero
    {0, "", -0x1p0f}, {1, "", -0x1p0f}, {2, "", -0x1.000002p0f}, {3, "", -0x1p0f}};

uint32_t fpscr() {
  uint32_t value;
  asm volatile("vmrs %0, fpscr" : "=r"(value)::"memory");
  return value;
}
void set_fpscr(uint32_t value) { asm volatile("vmsr fpscr, %0" ::"r"(value) : "memory"); }

// A single-precision addition of the FPU, kept from being folded.
float fpu_add(float a, float b) {
  asm volatile("" : "+t"(a), "+t"(b));
  float sum = a + b;
  asm volatile("" : "+t"(sum));
  return sum;
}

#endif

}  // namespace

int main() {
  sh::write0("llrint cases: ");
  sh::write_count(row_count);
  sh::write0(" rows, to nearest (libgcc's soft-float double routines round to nearest only)\n");
  unsigned wrong = 0;
#if defined(__ARM_FP)
  const uint32_t saved = fpscr();
  for (unsigned m = 0; m < sizeof modes / sizeof modes[0]; ++m) {
    set_fpscr((saved & ~rmode_mask) | modes[m].rmode << rmode_shift);
    if (fpu_add(1.0f, 0x1p-30f) != modes[m].one_plus_tiny ||
        fpu_add(-1.0f, -0x1p-30f) != minus_modes[m].one_plus_tiny) {
      sh::write0("FAIL  the FPU does not round in ");
      sh::write0(modes[m].name);
      sh::write0("\n");
      ++wrong;
      continue;
    }
    wrong += wrong_rows(modes[m].name);
  }
  set_fpscr(saved);
  sh::write0("the table ran in each of the FPSCR's four rounding modes against the to-nearest column\n");
#else
  wrong += wrong_rows("no FPU");
#endif
  if (wrong != 0) {
    sh::write_count(wrong);
    sh::write0(" wrong\n");
    return 1;
  }
  sh::write0("ok    every row\n");
  return 0;
}
