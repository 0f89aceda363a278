// SPDX-License-Identifier: MIT
#include "oracle/inputs.h"

#include <bit>
#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstdlib>

namespace llrint_test {
namespace {

// ---- Encodings ----

constexpr int fraction_bits = 52;
constexpr int exponent_bias = 1023;
constexpr int largest_finite_exponent = 2046;  // biased; 2047 is infinity and NaN
constexpr std::uint64_t sign_bit = 0x8000000000000000;
constexpr std::uint64_t fraction_mask = 0x000FFFFFFFFFFFFF;
constexpr std::uint64_t infinity_bits = 0x7FF0000000000000;

constexpr std::uint64_t encode(int biased_exponent, std::uint64_t fraction) {
  return std::uint64_t(biased_exponent) << fraction_bits | (fraction & fraction_mask);
}

// A magnitude's encoding and its radius neighbours on each side (the next
// doubles up and down, as far as they are finite or infinite magnitudes),
// each with both signs.
void add_neighbourhood(std::vector<std::uint64_t> &out, std::uint64_t magnitude, int radius) {
  for (int step = -radius; step <= radius; ++step) {
    if (step < 0 && magnitude < std::uint64_t(-step)) continue;  // no magnitude below +0
    const std::uint64_t b = magnitude + std::uint64_t(std::int64_t{step});
    if (b > infinity_bits) continue;
    out.push_back(b);
    out.push_back(b | sign_bit);
  }
}

// The encoding of the double nearest to m * 2^scale (ties to even), for m > 0
// and a result in the normal range.
std::uint64_t nearest_magnitude(std::uint64_t m, int scale) {
  constexpr int significand_bits = fraction_bits + 1;
  int shift = std::bit_width(m) - significand_bits;  // bits of m that do not fit
  if (shift <= 0) {
    m <<= -shift;
  } else {
    const std::uint64_t rest = m & ((std::uint64_t{1} << shift) - 1);
    const std::uint64_t half = std::uint64_t{1} << (shift - 1);
    m >>= shift;
    if (rest > half || (rest == half && (m & 1))) ++m;
    if (std::bit_width(m) > significand_bits) {  // rounded up to the next power of two
      m >>= 1;
      ++shift;
    }
  }
  // The value is m * 2^(shift + scale) with m in [2^52, 2^53).
  return encode(exponent_bias + fraction_bits + shift + scale, m);
}

// Deterministic 64-bit generator (SplitMix64): one addition and a mixing
// function per draw, the same sequence for a seed on every platform.
class SplitMix64 {
public:
  explicit SplitMix64(std::uint64_t seed) : state_(seed) {}

  std::uint64_t next() {
    std::uint64_t z = (state_ += 0x9E3779B97F4A7C15);  // 2^64 / golden ratio
    z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9;
    z = (z ^ (z >> 27)) * 0x94D049BB133111EB;
    return z ^ (z >> 31);
  }

  // Uniform in [0, n) for n <= 2^32, from the top 32 bits of a draw.
  unsigned below(unsigned n) { return unsigned(((next() >> 32) * n) >> 32); }

private:
  std::uint64_t state_;
};

// A random magnitude in [2^e, 2^(e+1)) for 0 <= e < 63 whose fraction bits
// below the point (52 - e of them when e < 52) are cleared: an integer, or
// with tie an integer plus one half.
std::uint64_t integral_magnitude(SplitMix64 &random, int unbiased_exponent, bool tie) {
  std::uint64_t fraction = random.next() & fraction_mask;
  const int fractional_bits = fraction_bits - unbiased_exponent;
  if (fractional_bits > 0) {
    fraction &= ~((std::uint64_t{1} << fractional_bits) - 1);
    if (tie) fraction |= std::uint64_t{1} << (fractional_bits - 1);
  }
  return encode(exponent_bias + unbiased_exponent, fraction);
}

}  // namespace

std::optional<std::uint64_t> parse_unsigned(const char *text) {
  // strtoull alone would take a sign or leading blanks.
  if (!std::isdigit(static_cast<unsigned char>(*text))) return std::nullopt;
  char *end = nullptr;
  errno = 0;
  const unsigned long long value = std::strtoull(text, &end, 0);
  if (*end != '\0' || errno == ERANGE) return std::nullopt;
  return std::uint64_t{value};
}

std::optional<std::uint64_t> seed_from_environment() {
  const char *text = std::getenv(seed_variable);
  return text ? parse_unsigned(text) : default_seed;
}

std::string seed_text(std::uint64_t seed) {
  char text[32];
  std::snprintf(text, sizeof text, "0x%016llx", static_cast<unsigned long long>(seed));
  return text;
}

std::vector<std::uint64_t> boundary_inputs() {
  std::vector<std::uint64_t> out;

  // Every power of two (biased exponent 0 gives +-0) and three doubles on
  // each side: the class bounds 2^-1, 2^52 and 2^63 are among them.
  constexpr int power_radius = 3;
  for (int e = 0; e <= largest_finite_exponent; ++e)
    add_neighbourhood(out, encode(e, 0), power_radius);

  // n, n + 1/4, n + 1/2 and n + 3/4 for the small integers, and the
  // doubles next to them: ties and the points between them, where the four
  // directions part.
  constexpr std::uint64_t small_integers = 70;
  constexpr std::uint64_t quarters = 4;
  for (std::uint64_t m = 1; m < small_integers * quarters; ++m)
    add_neighbourhood(out, nearest_magnitude(m, -2), 1);
  add_neighbourhood(out, 0, 1);  // 0 itself, with the smallest subnormal

  // 2^k + 1/2, 1 and 3/2 and 2^k minus each, and the doubles next to them:
  // where 2^k's ulp passes 1/2, 1 and 2 (2^51 to 2^53) the offsets become
  // ties or vanish.  The exact value is (2^(k+1) + delta) / 2.
  constexpr int largest_power = 63;
  constexpr int offsets[] = {-3, -2, -1, 1, 2, 3};  // in halves
  for (int k = 0; k <= largest_power; ++k) {
    for (const int delta : offsets) {
      std::uint64_t magnitude;
      if (k == largest_power) {
        // Half an ulp of 2^63 is 2^9 below and 2^10 above: 2^63 is nearest.
        magnitude = encode(exponent_bias + largest_power, 0);
      } else {
        // |2^(k+1) + delta| halves, unsigned: 2^63 + 3 fits no signed word.
        // Only 2 - 3 goes below 0 (1 - 3/2, whose magnitude is 1/2).
        const std::uint64_t power = std::uint64_t{1} << (k + 1);
        const std::uint64_t size = static_cast<std::uint64_t>(delta < 0 ? -delta : delta);
        const std::uint64_t halves =
            delta > 0 ? power + size : (power >= size ? power - size : size - power);
        if (halves == 0) continue;  // 1 - 1 = 0 is among the quarter points
        magnitude = nearest_magnitude(halves, -1);
      }
      add_neighbourhood(out, magnitude, 1);
    }
  }

  // NaNs: quiet and signalling, with payloads in the high word, the low word
  // or both; the classes are decided from the high word, and 0x7FF00000
  // 00000001 has the high word of infinity.
  constexpr std::uint64_t nans[] = {
      0x7FF8000000000000, 0x7FF8000000000001, 0x7FFC000000000000, 0x7FFFFFFFFFFFFFFF,
      0x7FF8DEADBEEF0000,  // quiet
      0x7FF0000000000001, 0x7FF0000080000000, 0x7FF4000000000000, 0x7FF7FFFFFFFFFFFF,
      0x7FF0000100000000,  // signalling
  };
  for (const std::uint64_t b : nans)
    add_neighbourhood(out, b, 0);

  // Infinities, the largest finite value, subnormals.
  constexpr std::uint64_t extremes[] = {
      infinity_bits,
      0x7FEFFFFFFFFFFFFF,  // largest finite
      0x0000000000000001,  // smallest subnormal
      0x0000000000000002, 0x00000000FFFFFFFF, 0x0000000100000000, 0x0008000000000000,
      0x000FFFFFFFFFFFFF,  // largest subnormal
  };
  for (const std::uint64_t b : extremes)
    add_neighbourhood(out, b, 0);
  return out;
}

std::vector<std::uint64_t> random_inputs(std::uint64_t seed, std::size_t count) {
  SplitMix64 random(seed);
  std::vector<std::uint64_t> out;
  out.reserve(count);
  // Biased exponents of [2^-3, 2^66): the rounding range and a margin on
  // each side of its bounds 2^-1, 2^52 and 2^63.
  constexpr int low_exponent = exponent_bias - 3;
  constexpr int high_exponent = exponent_bias + 66;
  constexpr int tie_exponents = 52;      // n + 1/2 is a double for n < 2^52
  constexpr int integer_exponents = 63;  // integers below 2^63
  for (std::size_t i = 0; i < count; ++i) {
    const std::uint64_t draw = random.next();
    const std::uint64_t sign = draw & sign_bit;
    // The draws of one argument are made in separate statements: the order
    // in which a call's arguments are evaluated is the compiler's, and the
    // sequence must not depend on it.
    std::uint64_t magnitude;
    switch (draw & 7) {  // in eighths: 2 any encoding, 4 concentrated, 1 tie, 1 integer
    case 0:
    case 1: magnitude = random.next() & ~sign_bit; break;
    case 6: {
      const int exponent = int(random.below(tie_exponents));
      magnitude = integral_magnitude(random, exponent, true);
      break;
    }
    case 7: {
      const int exponent = int(random.below(integer_exponents));
      magnitude = integral_magnitude(random, exponent, false);
      break;
    }
    default: {
      const int exponent = low_exponent + int(random.below(high_exponent - low_exponent));
      magnitude = encode(exponent, random.next());
      break;
    }
    }
    out.push_back(magnitude | sign);
  }
  return out;
}

std::vector<std::uint64_t> all_inputs(std::uint64_t seed, std::size_t random_count) {
  std::vector<std::uint64_t> out = boundary_inputs();
  const std::vector<std::uint64_t> random = random_inputs(seed, random_count);
  out.insert(out.end(), random.begin(), random.end());
  return out;
}

}  // namespace llrint_test
