// SPDX-License-Identifier: MIT
// Arguments built from their fields: a class is a range of biased exponents,
// and the fraction and the sign are random bits.
#include "inputs.h"

#include <bit>
#include <random>

namespace llrint_bench {
namespace {

constexpr int fraction_bits = 52;
constexpr std::uint64_t fraction_mask = (std::uint64_t{1} << fraction_bits) - 1;
constexpr int max_exponent = 0x7FF;  // infinities and NaNs

// Biased exponents at the class bounds: 0.5, 2^52 and 2^63.
constexpr int half_exponent = 1022;
constexpr int integral_exponent = 1075;
constexpr int overflow_exponent = 1086;

using Engine = std::mt19937_64;

double from_fields(std::uint64_t sign, int exponent, std::uint64_t fraction) {
  return std::bit_cast<double>(sign << 63 | std::uint64_t(exponent) << fraction_bits |
                               (fraction & fraction_mask));
}

int exponent_in(Engine &engine, int first, int last) {
  return std::uniform_int_distribution<int>(first, last)(engine);
}

double one_of(InputClass c, Engine &engine) {
  const std::uint64_t sign = engine() & 1;
  const std::uint64_t fraction = engine();
  switch (c) {
  case InputClass::below_half:
    return from_fields(sign, exponent_in(engine, 0, half_exponent - 1), fraction);
  case InputClass::rounding:
    return from_fields(sign, exponent_in(engine, half_exponent, integral_exponent - 1), fraction);
  case InputClass::integral:
    return from_fields(sign, exponent_in(engine, integral_exponent, overflow_exponent - 1),
                       fraction);
  case InputClass::saturating:
    // One in eight is an infinity, the rest finite magnitudes from 2^63 up.
    if (engine() % 8 == 0) return from_fields(sign, max_exponent, 0);
    return from_fields(sign, exponent_in(engine, overflow_exponent, max_exponent - 1), fraction);
  case InputClass::nan:
    // A zero fraction would be an infinity; the top fraction bit makes it quiet.
    return from_fields(sign, max_exponent, (fraction & fraction_mask) ? fraction : 1);
  case InputClass::mixed: break;
  }
  constexpr InputClass pure[] = {InputClass::below_half, InputClass::rounding, InputClass::integral,
                                 InputClass::saturating, InputClass::nan};
  return one_of(pure[std::uniform_int_distribution<int>(0, 4)(engine)], engine);
}

}  // namespace

const char *key(InputClass c) {
  switch (c) {
  case InputClass::below_half: return "below_half";
  case InputClass::rounding: return "rounding";
  case InputClass::integral: return "integral";
  case InputClass::saturating: return "saturating";
  case InputClass::nan: return "nan";
  case InputClass::mixed: return "mixed";
  }
  return "?";
}

const char *description(InputClass c) {
  switch (c) {
  case InputClass::below_half: return "|x| < 0.5";
  case InputClass::rounding: return "0.5 <= |x| < 2^52";
  case InputClass::integral: return "2^52 <= |x| < 2^63";
  case InputClass::saturating: return "|x| >= 2^63, inf";
  case InputClass::nan: return "NaN";
  case InputClass::mixed: return "mixed";
  }
  return "?";
}

std::vector<double> inputs(InputClass c, std::size_t n, std::uint64_t seed) {
  Engine engine(seed);
  std::vector<double> xs(n);
  for (double &x : xs)
    x = one_of(c, engine);
  return xs;
}

}  // namespace llrint_bench
