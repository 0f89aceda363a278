// SPDX-License-Identifier: MIT
// Arguments with their expected results in the four rounding directions and
// the flags the call raises: made on the build machine from the oracle, read
// by the test programs of every platform.
//
// The file is a header (the bytes "LLRVEC01", the seed of the random
// arguments, the number of vectors) and one record a vector: the argument's
// encoding, the four results in the order of all_directions and the flags.
// Every integer is stored little-endian whatever the platform, so the format
// does not depend on a compiler's layout.
#ifndef LLRINT_TESTS_ORACLE_VECTOR_FILE_H
#define LLRINT_TESTS_ORACLE_VECTOR_FILE_H

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "support/rounding.h"

namespace llrint_test {

struct Vector {
  std::uint64_t x;                                        // encoding of the argument
  std::array<long long, all_directions.size()> expected;  // by all_directions
  Flags flags;

  long long expected_in(Direction direction) const {
    return expected[static_cast<std::size_t>(direction)];
  }
};

struct VectorFile {
  std::uint64_t seed;  // of the random arguments, to replay a failure
  std::vector<Vector> vectors;
};

// Whether the file was written; error tells why not.
bool write_vector_file(const std::string &path, const VectorFile &file, std::string &error);

// The file's contents, or nothing with error telling why (missing, short,
// not a vector file, a record that does not decode).
std::optional<VectorFile> read_vector_file(const std::string &path, std::string &error);

}  // namespace llrint_test

#endif
