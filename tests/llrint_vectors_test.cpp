// SPDX-License-Identifier: MIT
// The vector file that the build machine's oracle wrote, checked with this
// platform's llrint and double arithmetic in each rounding direction.  On
// the soft-float target to nearest is the support routines' own rounding
// (the wrappers hand back their sum unchanged) and the other directions are
// the wrappers' emulation; there the calls of the routines are checked too.
#include <gtest/gtest.h>

#include <cstdlib>
#include <optional>
#include <ostream>
#include <string>

#include "oracle/inputs.h"
#include "oracle/vector_file.h"
#include "vector_check.h"

#ifndef LLRINT_VECTOR_FILE
#error "LLRINT_VECTOR_FILE names the vector file"
#endif

namespace llrint_test {

// The parameter in gtest's messages.
void PrintTo(Direction direction, std::ostream *out) { *out << name(direction); }

namespace {

#ifdef LLRINT_VECTOR_RANDOM_COUNT
constexpr std::size_t random_count = LLRINT_VECTOR_RANDOM_COUNT;
#else
constexpr std::size_t random_count = default_random_count;
#endif

struct Loaded {
  std::optional<VectorFile> file;
  std::string error;
};

const Loaded &loaded() {
  static const Loaded once = [] {
    Loaded l;
    l.file = read_vector_file(LLRINT_VECTOR_FILE, l.error);
    return l;
  }();
  return once;
}

std::string replay(std::uint64_t seed) {
  return "vector file seed " + seed_text(seed) + "; replay by configuring with -D" + seed_variable +
         "=" + seed_text(seed) + ", or on the host with " + seed_variable + "=" + seed_text(seed) +
         " llrint_oracle_test";
}

// The file holds the arguments that its seed gives, so the seed replays a
// failure; a stale, truncated or empty file fails here.
TEST(VectorFile, HoldsTheArgumentsOfItsSeed) {
  ASSERT_TRUE(loaded().file) << loaded().error;
  const VectorFile &file = *loaded().file;
  if (std::getenv(seed_variable)) {
    const std::optional<std::uint64_t> wanted = seed_from_environment();
    ASSERT_TRUE(wanted) << seed_variable << " is not an unsigned number";
    ASSERT_EQ(seed_text(*wanted), seed_text(file.seed))
        << seed_variable << " asks for a seed that the vector file was not made with: configure "
        << "with -D" << seed_variable << "=" << seed_text(*wanted) << " to make it";
  }
  const std::vector<std::uint64_t> arguments = all_inputs(file.seed, random_count);
  ASSERT_EQ(file.vectors.size(), arguments.size()) << replay(file.seed);
  std::size_t differing = 0;
  for (std::size_t i = 0; i < arguments.size(); ++i)
    if (file.vectors[i].x != arguments[i] && differing++ == 0)
      ADD_FAILURE() << "vector " << i << " is not the seed's argument, bits 0x" << std::hex
                    << arguments[i];
  EXPECT_EQ(differing, 0u) << replay(file.seed);
}

class VectorSweep : public testing::TestWithParam<Direction> {};

std::string test_name(const testing::TestParamInfo<Direction> &info) {
  std::string text = name(info.param);
  for (char &c : text)
    if (c == ' ') c = '_';
  return text;
}

TEST_P(VectorSweep, MatchesTheOracle) {
  ASSERT_TRUE(loaded().file) << loaded().error;
  const VectorFile &file = *loaded().file;
  const Mismatches m = check_direction(file.vectors, GetParam());
  EXPECT_TRUE(m.honoured && m.count == 0) << report(m, replay(file.seed));
}

INSTANTIATE_TEST_SUITE_P(EveryDirection, VectorSweep, testing::ValuesIn(all_directions), test_name);

}  // namespace
}  // namespace llrint_test
