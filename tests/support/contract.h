// SPDX-License-Identifier: MIT
// The names the tests give the rounding directions and the exception flags,
// freestanding so that the case table can be built for bare metal too.
#ifndef LLRINT_TESTS_SUPPORT_CONTRACT_H
#define LLRINT_TESTS_SUPPORT_CONTRACT_H

namespace llrint_test {

enum class Direction { to_nearest, upward, downward, toward_zero };

// Exception flags of the platform's double arithmetic.
enum Flags : unsigned { no_flags = 0, inexact = 1, invalid = 2 };

}  // namespace llrint_test

#endif
