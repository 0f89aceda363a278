// SPDX-License-Identifier: MIT
// The case table of llrint_cases.h (one row per class boundary: the
// argument, its result in each rounding direction and the flags the call
// raises): every row runs in every direction through the one loop below.
#include <llrint.h>

#include <gtest/gtest.h>

#include <bit>
#include <cstdint>
#include <cstdio>
#include <string>

#include "llrint_cases.h"
#include "support/rounding.h"

namespace llrint_test {
namespace {

bool is_signalling_nan(double x) {
  const std::uint64_t b = std::bit_cast<std::uint64_t>(x) & 0x7FFFFFFFFFFFFFFF;
  return b > 0x7FF0000000000000 && b < 0x7FF8000000000000;
}

std::string hex(double x) {
  char text[64];
  std::snprintf(text, sizeof text, "%a (0x%016llx)", x,
                static_cast<unsigned long long>(std::bit_cast<std::uint64_t>(x)));
  return text;
}

TEST(LlrintCases, EveryClassInEveryDirection) {
  if (!caller_preserves_signalling_nan())
    std::printf("note: this ABI passes doubles through the x87 unit, which raises invalid "
                "for a signalling NaN argument before the call; invalid is not checked on "
                "those rows\n");
  for (const Direction direction : all_directions) {
    const ScopedRounding rounding(direction);
    ASSERT_TRUE(rounding.honoured()) << "the platform does not round " << name(direction);
    for (const Case &c : cases) {
      clear_flags();
      const long long got = llrint(c.x);
      const Flags flags = raised_flags();
      EXPECT_EQ(got, c.expected(direction)) << "llrint(" << hex(c.x) << ") " << name(direction);
      const bool check_invalid = caller_preserves_signalling_nan() || !is_signalling_nan(c.x);
      const Flags checked = static_cast<Flags>(check_invalid ? flags : flags & ~invalid);
      EXPECT_EQ(checked, c.flags) << "flags of llrint(" << hex(c.x) << ") " << name(direction)
                                  << ": got " << describe(checked) << ", expected "
                                  << describe(c.flags);
    }
  }
}

}  // namespace
}  // namespace llrint_test
