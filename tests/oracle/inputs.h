// SPDX-License-Identifier: MIT
// The arguments of the differential tests: every boundary that the function's
// classes and its rounding have, then seeded random arguments.  They are made
// and kept as encodings, with integer operations only, so the same seed gives
// the same arguments on every platform and in every rounding direction (an
// x87 platform would quiet a signalling NaN returned as a double).
#ifndef LLRINT_TESTS_ORACLE_INPUTS_H
#define LLRINT_TESTS_ORACLE_INPUTS_H

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace llrint_test {

// The seed of a run unless LLRINT_TEST_SEED names another: fixed, so that
// every run checks the same arguments and a failure can be replayed.
inline constexpr std::uint64_t default_seed = 0x6C6C72696E743634;  // "llrint64" in ASCII

// Random arguments per run: 2^20, a little over a million.
inline constexpr std::size_t default_random_count = std::size_t{1} << 20;

// The environment variable that replaces the default seed.
inline constexpr const char *seed_variable = "LLRINT_TEST_SEED";

// An unsigned number in decimal, or in hexadecimal with 0x; nothing for any
// other text.
std::optional<std::uint64_t> parse_unsigned(const char *text);

// The seed in LLRINT_TEST_SEED (decimal, or hexadecimal with 0x), the default
// seed when the variable is unset, nothing when it is set but not a number.
std::optional<std::uint64_t> seed_from_environment();

std::string seed_text(std::uint64_t seed);

// Powers of two of every exponent and their neighbours, quarter points of the
// small integers, the neighbourhoods of 2^k + 0.5, 1 and 1.5, NaNs of both
// kinds and signs, infinities, the extremes and subnormals.
std::vector<std::uint64_t> boundary_inputs();

// count arguments drawn from the seed: any encoding, magnitudes in
// [2^-3, 2^66), exact ties n + 0.5 and integers below 2^63.
std::vector<std::uint64_t> random_inputs(std::uint64_t seed, std::size_t count);

// The boundaries followed by the random arguments.
std::vector<std::uint64_t> all_inputs(std::uint64_t seed, std::size_t random_count);

}  // namespace llrint_test

#endif
