// SPDX-License-Identifier: MIT
// Arrays of arguments, one class of llrint's argument each, or all mixed.
#ifndef LLRINT_BENCH_INPUTS_H
#define LLRINT_BENCH_INPUTS_H

#include <array>
#include <cstddef>
#include <cstdint>
#include <vector>

namespace llrint_bench {

enum class InputClass {
  below_half,  // |x| < 0.5: zeros, subnormals, normals
  rounding,    // 0.5 <= |x| < 2^52 with random fraction bits
  integral,    // 2^52 <= |x| < 2^63
  saturating,  // |x| >= 2^63 and infinities
  nan,         // quiet and signalling, any payload
  mixed,       // each element of a class drawn uniformly from the five above
};

inline constexpr std::array<InputClass, 6> all_classes = {
    InputClass::below_half, InputClass::rounding, InputClass::integral,
    InputClass::saturating, InputClass::nan,      InputClass::mixed};

// A short name for benchmark names ("rounding") and a description for tables.
const char *key(InputClass c);
const char *description(InputClass c);

// n arguments of class c, each sign equally likely; the same for the same
// seed, so that llrint and the floor see the same array.
std::vector<double> inputs(InputClass c, std::size_t n, std::uint64_t seed);

}  // namespace llrint_bench

#endif
