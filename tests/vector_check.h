// SPDX-License-Identifier: MIT
// llrint against expected vectors in one rounding direction: the result, the
// flags and, on the soft-float target, the calls of the support routines.
#ifndef LLRINT_TESTS_VECTOR_CHECK_H
#define LLRINT_TESTS_VECTOR_CHECK_H

#include <cstddef>
#include <string>
#include <vector>

#include "oracle/vector_file.h"
#include "support/rounding.h"

namespace llrint_test {

// Mismatches described in full; the rest are only counted.
inline constexpr std::size_t shown_mismatches = 8;

struct Mismatches {
  Direction direction;
  bool honoured;                   // whether the platform applied the direction
  std::size_t count;               // vectors with any mismatch
  std::vector<std::string> shown;  // the first shown_mismatches of them
};

// Sets the direction for the calling thread (restoring it afterwards) and
// calls llrint on every vector.  With no direction applied nothing is checked
// and honoured is false.
Mismatches check_direction(const std::vector<Vector> &vectors, Direction direction);

// The shown mismatches and how many more there were, after replay: the seed
// of the run and how to replay it.
std::string report(const Mismatches &mismatches, const std::string &replay);

}  // namespace llrint_test

#endif
