// SPDX-License-Identifier: MIT
// The contract with the soft-float support routines: which calls the
// function makes, in which order and with which operands.
#include <llrint.h>

#include <gtest/gtest.h>

#include <bit>
#include <cstdint>

#include "softfp_call_cases.h"
#include "support/call_recorder.h"

namespace llrint_test {
namespace {

TEST(SoftFloatCalls, OneAdditionThenOneSubtractionOfTheSignedBias) {
  for (const CallCase &c : call_cases) {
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
