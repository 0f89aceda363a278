// SPDX-License-Identifier: MIT
// Writes the vector file of the cross-compiled test programs:
//
//   llrint_make_vectors OUTPUT SEED RANDOM_COUNT
//
// the boundary arguments and RANDOM_COUNT random ones drawn from SEED, each
// with the oracle's result in every direction; "default" for SEED or
// RANDOM_COUNT takes the value every test uses unless told otherwise.
#include <cstdio>
#include <optional>
#include <string>

#include "oracle/inputs.h"
#include "oracle/mpfr_oracle.h"
#include "oracle/vector_file.h"

int main(int argc, char **argv) {
  using namespace llrint_test;
  if (argc != 4) {
    std::fprintf(stderr, "usage: %s OUTPUT SEED|default RANDOM_COUNT|default\n", argv[0]);
    return 2;
  }
  const auto number_or_default = [](const char *text, std::uint64_t fallback) {
    return std::string(text) == "default" ? fallback : parse_unsigned(text);
  };
  const std::optional<std::uint64_t> seed = number_or_default(argv[2], default_seed);
  const std::optional<std::uint64_t> random_count =
      number_or_default(argv[3], default_random_count);
  if (!seed || !random_count) {
    std::fprintf(stderr, "%s: SEED and RANDOM_COUNT are unsigned numbers or default\n", argv[0]);
    return 2;
  }

  VectorFile file{*seed, {}};
  for (const std::uint64_t x : all_inputs(*seed, *random_count))
    file.vectors.push_back(oracle_vector(x));

  std::string error;
  if (!write_vector_file(argv[1], file, error)) {
    std::fprintf(stderr, "%s: %s\n", argv[0], error.c_str());
    return 1;
  }
  std::printf("%s: %zu vectors, seed %s\n", argv[1], file.vectors.size(), seed_text(*seed).c_str());
  return 0;
}
