// SPDX-License-Identifier: MIT
// The contract with libgcc's run-time ABI routines on a Cortex-M core, the
// table of softfp_call_cases.h through one loop: the image is linked with
// --wrap=__aeabi_dadd,--wrap=__aeabi_dsub, so every call that the library
// makes is recorded here (kind, operand and result encodings) and passed on
// to libgcc.  An argument that rounds makes one addition of the bias of its
// sign, then one subtraction of that bias from the sum; any other makes none.
#include <llrint.h>

#include "semihosting.h"
#include "softfp_call_cases.h"

namespace {

namespace sh = semihosting;
using llrint_test::call_cases;
using llrint_test::CallCase;

enum class Operation { add, subtract };
struct Call {
  Operation operation;
  uint64_t a, b, result;
};

constexpr unsigned kept_calls = 4;
Call calls[kept_calls];
unsigned call_count;

uint64_t bits(double x) { return __builtin_bit_cast(uint64_t, x); }

void record(Operation operation, double a, double b, double result) {
  if (call_count < kept_calls) calls[call_count] = {operation, bits(a), bits(b), bits(result)};
  ++call_count;
}

unsigned failures;
void check(bool good, double x, const char *what) {
  if (good) return;
  ++failures;
  sh::write0("FAIL  llrint(");
  sh::write_hex(bits(x));
  sh::write0("): ");
  sh::write0(what);
  sh::write0("\n");
}

}  // namespace

// The routines take doubles in r0-r3 whatever the float ABI: the wrappers
// and the real routines are declared with the base procedure-call standard.
extern "C" [[gnu::pcs("aapcs")]] double __real___aeabi_dadd(double, double) noexcept;
extern "C" [[gnu::pcs("aapcs")]] double __real___aeabi_dsub(double, double) noexcept;
extern "C" [[gnu::pcs("aapcs")]] double __wrap___aeabi_dadd(double a, double b) noexcept {
  const double sum = __real___aeabi_dadd(a, b);
  record(Operation::add, a, b, sum);
  return sum;
}
extern "C" [[gnu::pcs("aapcs")]] double __wrap___aeabi_dsub(double a, double b) noexcept {
  const double difference = __real___aeabi_dsub(a, b);
  record(Operation::subtract, a, b, difference);
  return difference;
}

int main() {
  sh::write0("llrint's calls of __aeabi_dadd/__aeabi_dsub: ");
  sh::write_count(sizeof call_cases / sizeof call_cases[0]);
  sh::write0(" arguments\n");
  for (const CallCase &c : call_cases) {
    call_count = 0;
    static_cast<void>(llrint(c.x));
    if (!c.rounds) {
      check(call_count == 0, c.x, "calls the routines, but takes no arithmetic");
      continue;
    }
    check(call_count == 2, c.x, "not exactly two calls");
    if (call_count != 2) continue;
    const uint64_t bias = (bits(c.x) >> 63) ? llrint_test::minus_two52 : llrint_test::plus_two52;
    check(calls[0].operation == Operation::add, c.x, "the first call is not the addition");
    check(calls[0].a == bias, c.x, "the addition's first operand is not the bias of x's sign");
    check(calls[0].b == bits(c.x), c.x, "the addition's second operand is not x");
    check(calls[1].operation == Operation::subtract, c.x, "the second call is not the subtraction");
    check(calls[1].a == calls[0].result, c.x, "the subtraction does not take the sum");
    check(calls[1].b == bias, c.x, "the subtraction's second operand is not the bias");
  }
  if (failures != 0) {
    sh::write_count(failures);
    sh::write0(" wrong\n");
    return 1;
  }
  sh::write0("ok    every argument\n");
  return 0;
}
