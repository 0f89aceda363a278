// SPDX-License-Identifier: MIT
// The contract with the soft-float support routines: which calls the
// function makes, in which order and with which operands.
#include <llrint.h>

#include <gtest/gtest.h>

#include <bit>
#include <cstdint>
#include <limits>

#include "support/call_recorder.h"

namespace llrint_test {
namespace {

constexpr std::uint64_t plus_two52 = 0x4330000000000000;
constexpr std::uint64_t minus_two52 = 0xC330000000000000;

struct Case {
  double x;
  bool rounds;  // whether the argument goes through the addition and subtraction
};

constexpr Case cases[] = {
    {0.0, false},
    {-0.0, false},
    {0x1p-1074, false},
    {0x1.fffffffffffffp-2, false},
    {-0x1.fffffffffffffp-2, false},
    {0x1p-1, true},
    {-0x1p-1, true},
    {2.5, true},
    {-2.5, true},
    {3.0, true},
    {0x1.fffffffffffffp51, true},
    {-0x1.fffffffffffffp51, true},
    {0x1p52, false},
    {-0x1p52, false},
    {0x1.fffffffffffffp62, false},
    {0x1p63, false},
    {-0x1p63, false},
    {std::numeric_limits<double>::infinity(), false},
    {std::numeric_limits<double>::quiet_NaN(), false},
    {-std::numeric_limits<double>::quiet_NaN(), false},
};

TEST(SoftFloatCalls, OneAdditionThenOneSubtractionOfTheSignedBias) {
  for (const Case &c : cases) {
    const std::uint64_t x = std::bit_cast<std::uint64_t>(c.x);
    const CallRecorder calls;
    static_cast<void>(llrint(c.x));
    SCOPED_TRACE(testing::Message() << "llrint(" << std::hexfloat << c.x << ")");
    if (!c.rounds) {
      EXPECT_EQ(calls.size(), 0u);
      continue;
    }
    ASSERT_EQ(calls.size(), 2u);
    const std::uint64_t bias = (x >> 63) ? minus_two52 : plus_two52;
    EXPECT_EQ(calls[0].operation, Operation::add);
    EXPECT_EQ(calls[0].a, bias) << "the bias comes first and carries the sign of x";
    EXPECT_EQ(calls[0].b, x);
    EXPECT_EQ(calls[1].operation, Operation::subtract);
    EXPECT_EQ(calls[1].a, calls[0].result) << "the subtraction takes the sum";
    EXPECT_EQ(calls[1].b, bias);
  }
}

}  // namespace
}  // namespace llrint_test
