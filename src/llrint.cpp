// SPDX-License-Identifier: MIT
// llrint: a double rounded to a signed 64-bit integer in the rounding
// direction of the platform's double addition.
//
//   |x| < 0.5               0, decided from the exponent before any
//                           arithmetic, so no direction lifts it to +-1
//   0.5 <= |x| < 2^52       (b + x) - b with b = +-2^52 of x's sign: the
//                           addition rounds, the subtraction is exact
//   2^52 <= |x| < 2^63      x, already an integer
//   |x| >= 2^63, inf, NaN   INT64_MAX or INT64_MIN, by the sign bit alone
//
// Assumes IEEE 754 binary64 and a 64-bit two's complement long long.  Every
// decision is an integer comparison on the words of the encoding; the only
// floating-point work is one addition and one subtraction, each rounded once
// to double by the platform.  Nothing is read or written but the argument and
// a 16-byte constant table: no errno, no exception of its own (the addition
// raises inexact for a fractional argument), safe from any thread.

#include "llrint.h"

// C headers only, which GCC ships for a freestanding target too: a bare-metal
// toolchain has no C++ library (no <bit>, <cstdint>, <cfloat>), so bit casts
// are the compiler's own __builtin_bit_cast.
#include <float.h>
#include <stdint.h>

static_assert(sizeof(long long) == 8, "the result is a 64-bit integer");

// ---- Fields of a binary64 encoding, seen as two 32-bit words ----
//
// Inline variables of a named namespace: they get storage only if their
// address is taken, so the table stays the object's only data even in an
// unoptimised build (which keeps every internal-linkage constant).
namespace llrint_binary64 {

inline constexpr int fraction_bits = 52;                              // stored significand bits
inline constexpr int exponent_bits = 11;                              // biased exponent field
inline constexpr int exponent_bias = (1 << (exponent_bits - 1)) - 1;  // 1023
inline constexpr int word_bits = 32;
inline constexpr int high_fraction_bits = fraction_bits - word_bits;  // 20 in the high word

inline constexpr uint32_t high_fraction_mask = (uint32_t{1} << high_fraction_bits) - 1;
inline constexpr uint32_t implicit_one = uint32_t{1} << high_fraction_bits;

static_assert(exponent_bias == 1023);
static_assert(high_fraction_mask == 0x000FFFFF && implicit_one == 0x00100000);
static_assert(1 + exponent_bits + fraction_bits == 64, "binary64 layout");

// Class bounds on the biased exponent.  Below 2^-1 nothing rounds to 1 in
// round-to-nearest, and the result is 0 whatever the direction; from 2^52 on
// every double is an integer; from 2^63 on no magnitude fits the result.
inline constexpr int half_exponent = exponent_bias - 1;                  // 0.5
inline constexpr int integral_exponent = exponent_bias + fraction_bits;  // 2^52
inline constexpr int overflow_exponent = exponent_bias + 63;             // 2^63

// The high word shifted left by one, its sign gone: the biased exponent fills
// the top 11 bits and the high fraction bits follow, so as unsigned numbers
// these words are ordered like the magnitudes.  A class bound is then one
// comparison against its exponent placed in those top bits.
inline constexpr int unsigned_exponent_shift = high_fraction_bits + 1;  // 21

}  // namespace llrint_binary64

// Every function here has internal linkage: a weak or COMDAT definition (an
// inline function of a named namespace, a template instantiation such as
// std::bit_cast's) may be replaced at link time by another translation
// unit's copy, so an unoptimised build that calls it would run code that is
// not this file's.  __builtin_bit_cast is no function at all.
//
// No helper takes a double but the addition and the subtraction: the others
// take the encoding's bits.  An unoptimised x87 build passes a double
// argument by loading it onto the unit's stack and storing it again, and
// that load raises invalid for a signalling NaN and denormal for a
// subnormal, flags of llrint's own for arguments that take no arithmetic.
namespace {

using namespace llrint_binary64;

constexpr uint32_t word_at_exponent(int biased) {
  return static_cast<uint32_t>(biased) << unsigned_exponent_shift;
}

constexpr uint32_t high_word(uint64_t bits) { return static_cast<uint32_t>(bits >> word_bits); }
constexpr uint32_t low_word(uint64_t bits) { return static_cast<uint32_t>(bits); }
constexpr uint32_t sign_of(uint32_t high) { return high >> (word_bits - 1); }
constexpr uint32_t without_sign(uint32_t high) { return high << 1; }
constexpr int biased_exponent(uint32_t high) {
  return static_cast<int>(without_sign(high) >> unsigned_exponent_shift);
}

// The checks below name doubles by value; consteval keeps this one out of
// every build.
consteval uint64_t bits_of(double x) { return __builtin_bit_cast(uint64_t, x); }

static_assert(high_word(bits_of(-0x1.8p1)) == 0xC0080000 &&
              low_word(bits_of(0x1.0000000000001p0)) == 1);
static_assert(biased_exponent(high_word(bits_of(0x1p0))) == exponent_bias);
static_assert(biased_exponent(high_word(bits_of(-0x1p0))) == exponent_bias);
static_assert(without_sign(high_word(bits_of(-0x1.8p1))) == 0x80100000);
static_assert(word_at_exponent(half_exponent) == 0x7FC00000);

static_assert(biased_exponent(high_word(bits_of(0x1p-1))) == half_exponent);
static_assert(biased_exponent(high_word(bits_of(0x1p52))) == integral_exponent);
static_assert(biased_exponent(high_word(bits_of(0x1p63))) == overflow_exponent);

// ---- The rounding bias ----

// +-2^52, indexed by the sign bit so that the bias always carries the sign of
// x and selecting it needs no branch.  |b + x| = 2^52 + |x| lies in
// [2^52 + 0.5, 2^53), where doubles are exactly 1 apart: the addition rounds
// x to an integer in the current direction, and subtracting b back is exact.
constexpr double rounding_bias[2] = {0x1p52, -0x1p52};

static_assert(__builtin_bit_cast(uint64_t, rounding_bias[0]) == 0x4330000000000000);
static_assert(__builtin_bit_cast(uint64_t, rounding_bias[1]) == 0xC330000000000000);
static_assert(sizeof rounding_bias == 16);

// ---- The platform's double addition and subtraction ----
//
// Each must round once, to double, in the direction in force, and must not be
// folded: (b + x) - b simplified to x, or b + x evaluated at compile time in
// the default direction, or moved across the caller's fesetround, would all
// give a different function.

#if defined(__arm__) && !(defined(__ARM_FP) && (__ARM_FP & 0x8))

// ARM without a double-precision FPU (soft-float, or an FPU of singles such
// as Cortex-M4F's): the support library's routines, called by name.  A call
// is opaque to the optimiser, so nothing folds at any level or in LTO.  They
// take and return doubles in r0-r3 whatever the float ABI, so they are
// declared with the base procedure-call standard: under -mfloat-abi=hard a
// plain declaration would pass them in d0/d1, registers that an FPU of
// singles holds as s0-s3 and the routines never read.  GNU/Linux's libgcc
// names them __adddf3/__subdf3; a bare-metal EABI libgcc has the run-time
// ABI's names, and ARMv6-M's has no others.
#if defined(__linux__)
#define LLRINT_SUPPORT_ADD __adddf3
#define LLRINT_SUPPORT_SUB __subdf3
#elif defined(__ARM_EABI__)
#define LLRINT_SUPPORT_ADD __aeabi_dadd
#define LLRINT_SUPPORT_SUB __aeabi_dsub
#else
#error "llrint: soft-float ARM that is neither GNU/Linux nor EABI: its support routines are not known"
#endif
extern "C" [[gnu::pcs("aapcs")]] double LLRINT_SUPPORT_ADD(double, double) noexcept;
extern "C" [[gnu::pcs("aapcs")]] double LLRINT_SUPPORT_SUB(double, double) noexcept;

double platform_add(double a, double b) { return LLRINT_SUPPORT_ADD(a, b); }
double platform_sub(double a, double b) { return LLRINT_SUPPORT_SUB(a, b); }

#elif (defined(__i386__) || defined(__x86_64__)) && !defined(__SSE2_MATH__)

// x87, wherever SSE2 does not do the double arithmetic.  FLT_EVAL_METHOD is 2
// there, but -1 (GCC) or even 0 (Clang 14) when SSE does floats only, so the
// macro alone does not tell.  The unit rounds to a 64-bit significand, and
// storing that to a double rounds again.  For x = 0.5 + 2^-53 the sum
// 2^52 + 0.5 + 2^-53 would become 2^52 + 0.5 and then 2^52, a tie the exact
// sum never had: 0 instead of 1.  With the precision-control field at 53 bits
// the instruction itself rounds once to a double significand (results here
// are far from the double exponent limits), and the saved control word is
// put back before returning.
class X87DoublePrecision {
public:
  X87DoublePrecision() {
    asm volatile("fnstcw %0" : "=m"(saved_)::"memory");
    constexpr uint16_t precision_field = 0x0300;   // bits 8-9 of the control word
    constexpr uint16_t precision_double = 0x0200;  // 53-bit significand
    const uint16_t control = (saved_ & ~precision_field) | precision_double;
    asm volatile("fldcw %0" ::"m"(control) : "memory");
  }
  ~X87DoublePrecision() { asm volatile("fldcw %0" ::"m"(saved_) : "memory"); }
  X87DoublePrecision(const X87DoublePrecision &) = delete;
  X87DoublePrecision &operator=(const X87DoublePrecision &) = delete;

private:
  uint16_t saved_;
};

// The operands are taken by reference and the result is returned through
// memory: the unit loads and stores them inside the asm, and x is never a
// value of the x87 stack.  Were it one (a "t" operand, or x passed by value,
// which GCC loads onto the stack at the top of llrint to copy it), that load
// would come before the class tests and raise flags of llrint's own: invalid
// for a signalling NaN, denormal for a subnormal, arguments that take no
// arithmetic.  Inside the asm the loads meet only the rounding range's
// operands, which they widen exactly, and the store of a sum already rounded
// to 53 bits is exact.
double platform_add(const double &a, const double &b) {
  X87DoublePrecision precision;
  double sum;
  asm volatile("fldl %1\n\tfaddl %2\n\tfstpl %0" : "=m"(sum) : "m"(a), "m"(b));
  return sum;
}
double platform_sub(const double &a, const double &b) {
  X87DoublePrecision precision;
  double difference;
  asm volatile("fldl %1\n\tfsubl %2\n\tfstpl %0" : "=m"(difference) : "m"(a), "m"(b));
  return difference;
}

#elif FLT_EVAL_METHOD == 0

// Each double operation rounds once, to double (in hardware, or in support
// routines that the compiler calls for it).  An empty asm hides its operand
// from the optimiser: the operands are unknown (no compile-time evaluation),
// the sum is unknown (no folding, also under -ffast-math), and the "memory"
// clobber keeps both in place relative to calls that may change the rounding
// direction or read the flags.  Where the register class of the operation is
// known the operand stays in it; elsewhere, or with LLRINT_PORTABLE_BARRIER
// defined (a test flavour of the fallback), it passes through memory, which
// any GCC or Clang target supports at the cost of a store and a load.
#if !defined(LLRINT_PORTABLE_BARRIER) && (defined(__x86_64__) || defined(__i386__))
inline void opaque(double &v) { asm volatile("" : "+x"(v)::"memory"); }  // SSE2
#elif !defined(LLRINT_PORTABLE_BARRIER) &&                                                         \
    (defined(__aarch64__) || (defined(__arm__) && defined(__ARM_FP) && (__ARM_FP & 0x8)))
inline void opaque(double &v) { asm volatile("" : "+w"(v)::"memory"); }  // VFP with doubles
#else
inline void opaque(double &v) { asm volatile("" : "+m"(v)::"memory"); }
#endif

double platform_add(double a, double b) {
  opaque(a);
  opaque(b);
  double sum = a + b;
  opaque(sum);
  return sum;
}
double platform_sub(double a, double b) {
  opaque(a);
  opaque(b);
  double difference = a - b;
  opaque(difference);
  return difference;
}

#else
// None of the three: no addition known to round once, to double.
#error "llrint: needs ARM support routines, x87 (x86 without SSE2 doubles), or FLT_EVAL_METHOD 0"
#endif

// ---- Assembling the magnitude ----
//
// A value y that is 0 or an integer below 2^63 is its 53-bit significand
// times 2^c, c = biased exponent - 1075.  The significand is two words: the
// high one with the fraction's top 20 bits and the implicit one at bit 20
// (set even for y = 0), and the low word as it is.  Which way they move by c
// places is known from the class, so each class has its own assembly, with
// no test of the direction.

constexpr uint32_t significand_high(uint32_t high) {
  return (high & high_fraction_mask) | implicit_one;
}

// y from the rounding, as its encoding: 0, or 1 <= |y| <= 2^52 (the addition can carry a
// value just below 2^52 up to it).  So c <= 0: each word, widened to 64 bits
// (the high one from 32 places up), moves right by right = -c, and the two
// parts are ORed.  The count is at most 52 for a nonzero y, 1075 for y = 0,
// where both parts must vanish.  Any count from 53 on leaves nothing of the
// 53 bits, so the count stops at 63: the shifts alone give 0 for y = 0, with
// no test of y and no shift by 64 or more, and no branch for any exponent.
constexpr uint64_t rounded_magnitude(uint64_t y) {
  const uint32_t high = high_word(y);
  const int right = integral_exponent - biased_exponent(high);
  constexpr int widest = 63;  // the largest count of a 64-bit shift
  const int count = right < widest ? right : widest;
  return uint64_t{low_word(y)} >> count |
         (uint64_t{significand_high(high)} << word_bits) >> count;
}

// x itself (its encoding), 2^52 <= |x| < 2^63: c = left is 0 to 10, the magnitude is the
// significand moved left by that, and its top bit, at most bit 62, stays
// clear.  With 64-bit registers that is one shift.
//
// With 32-bit registers, a 64-bit shift by a count the compiler cannot bound
// tests which word the bits cross into; here they cross one known way.  The
// low word moves left within its word.  The result's high word is the
// significand's top 32 bits, aligned at bit 31 (the implicit one, the 20 high
// fraction bits and the low word's top 11), moved right by 11 - left = 1 to
// 11: the bits that the low word's shift pushes out are already in it.  No
// count reaches 32.  Both counts and the top bits come from above_half, the
// unsigned high word less 0.5's, which llrint holds from its classification
// (taking them from x's high word instead costs ARM a register copy): its top
// 11 bits count the exponent steps above 0.5, 53 to 63 here, and the 20 high
// fraction bits follow one place up, untouched by the subtraction.
constexpr uint64_t integral_magnitude(uint64_t x, uint32_t above_half) {
  const uint32_t low = low_word(x);
  // Pointer-wide registers of 64 bits hold the whole magnitude.
  constexpr bool wide_registers = sizeof(uintptr_t) >= sizeof(uint64_t);
  if constexpr (wide_registers) {
    const uint32_t high = high_word(x);
    const int left = biased_exponent(high) - integral_exponent;
    return (uint64_t{significand_high(high)} << word_bits | low) << left;
  } else {
    const int left = static_cast<int>(above_half >> unsigned_exponent_shift) -
                     (integral_exponent - half_exponent);
    constexpr int top_align = word_bits - 1 - high_fraction_bits;  // 11 places up to bit 31
    const uint32_t top =
        above_half << (top_align - 1) | implicit_one << top_align | low >> (word_bits - top_align);
    return uint64_t{top >> (top_align - left)} << word_bits | low << left;
  }
}

// Negation modulo 2^64 for a set sign bit; a zero magnitude stays 0.
constexpr long long with_sign(uint64_t magnitude, uint32_t sign) {
  return static_cast<long long>(sign ? 0 - magnitude : magnitude);
}

// INT64_MAX is 0x7FFFFFFF'FFFFFFFF and INT64_MIN 0x80000000'00000000: the low
// word is all ones for a clear sign bit and zero for a set one, that is
// sign - 1, and the high word is the low word with its top bit flipped.
constexpr long long saturated(uint32_t sign) {
  const uint32_t low = sign - 1;
  constexpr uint32_t top_bit = uint32_t{1} << (word_bits - 1);
  return static_cast<long long>(uint64_t{low ^ top_bit} << word_bits | low);
}

static_assert(rounded_magnitude(bits_of(0.0)) == 0 && rounded_magnitude(bits_of(-0.0)) == 0);
static_assert(rounded_magnitude(bits_of(1.0)) == 1 &&
              rounded_magnitude(bits_of(-0x1p52)) == 0x0010000000000000);
static_assert(saturated(0) == INT64_MAX && saturated(1) == INT64_MIN);

// The integral assembly at both ends of its class, with the word llrint
// passes it.
consteval uint64_t integral_of(double x) {
  return integral_magnitude(bits_of(x),
                            without_sign(high_word(bits_of(x))) - word_at_exponent(half_exponent));
}
static_assert(integral_of(0x1.0000000000001p52) == 0x0010000000000001);
static_assert(integral_of(-0x1.fffffffffffffp62) == 0x7FFFFFFFFFFFFC00);
static_assert(integral_of(0x1.23456789abcdep60) == 0x123456789ABCDE00);

}  // namespace

extern "C" [[gnu::visibility("default")]] long long llrint(double x) noexcept {
  // x is read as its encoding only, copied as bytes: it is no operand of the
  // unit until the rounding range, where the addition meets it.  (An
  // unoptimised x87 build evaluates a bit cast of x by loading x onto the
  // unit's stack.)
  uint64_t bits;
  __builtin_memcpy(&bits, &x, sizeof bits);
  const uint32_t high = high_word(bits);
  // The argument's sign decides the result's, never that of the rounded value.
  const uint32_t sign = sign_of(high);
  const uint32_t unsigned_high = without_sign(high);

  // Zeros, subnormals, |x| < 0.5: no arithmetic, so 0 in every direction.
  if (unsigned_high < word_at_exponent(half_exponent)) return 0;

  // Counted from 0.5 the other two bounds are 53 and 64 exponent steps,
  // small enough for ARM to encode in the comparisons themselves; counted
  // from zero each would be a constant loaded from memory.  The rounding
  // range, the longest path, is tested first and passes two comparisons.
  const uint32_t above_half = unsigned_high - word_at_exponent(half_exponent);

  if (above_half < word_at_exponent(integral_exponent - half_exponent)) {  // 0.5 <= |x| < 2^52
    const double bias = rounding_bias[sign];
    const double rounded = platform_sub(platform_add(bias, x), bias);
    return with_sign(rounded_magnitude(__builtin_bit_cast(uint64_t, rounded)), sign);
  }
  if (above_half < word_at_exponent(overflow_exponent - half_exponent))  // 2^52 <= |x| < 2^63
    return with_sign(integral_magnitude(bits, above_half), sign);
  return saturated(sign);  // |x| >= 2^63, infinities, NaNs
}
