// SPDX-License-Identifier: MIT
// Every boundary and random argument against the MPFR oracle, in the four
// rounding directions at once: one thread a direction (the direction and the
// flags belong to each thread), so that state shared between calls would
// show as mismatches.
#include <gtest/gtest.h>

#include <array>
#include <barrier>
#include <cstdlib>
#include <optional>
#include <thread>
#include <vector>

#include "oracle/inputs.h"
#include "oracle/mpfr_oracle.h"
#include "oracle/vector_file.h"
#include "vector_check.h"

namespace llrint_test {
namespace {

TEST(LlrintOracle, EveryArgumentInFourDirectionsAtOnce) {
  const std::optional<std::uint64_t> seed = seed_from_environment();
  ASSERT_TRUE(seed) << seed_variable << "=" << std::getenv(seed_variable)
                    << " is not an unsigned number";
  const std::string replay =
      "seed " + seed_text(*seed) + "; replay with " + seed_variable + "=" + seed_text(*seed);

  std::vector<Vector> vectors;
  for (const std::uint64_t x : all_inputs(*seed, default_random_count))
    vectors.push_back(oracle_vector(x));

  // The four threads start their sweeps together and run side by side.
  constexpr std::size_t directions = all_directions.size();
  std::barrier start(directions);
  std::array<std::optional<Mismatches>, directions> results;
  std::vector<std::thread> threads;
  for (std::size_t d = 0; d < directions; ++d) {
    threads.emplace_back([&, d] {
      start.arrive_and_wait();
      results[d] = check_direction(vectors, all_directions[d]);
    });
  }
  for (std::thread &t : threads)
    t.join();

  for (const std::optional<Mismatches> &result : results) {
    ASSERT_TRUE(result);
    EXPECT_TRUE(result->honoured && result->count == 0) << report(*result, replay);
  }
}

}  // namespace
}  // namespace llrint_test
