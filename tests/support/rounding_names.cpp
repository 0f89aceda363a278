// SPDX-License-Identifier: MIT
#include "rounding.h"

#include <iterator>

namespace llrint_test {

const char *name(Direction direction) {
  switch (direction) {
  case Direction::to_nearest: return "to nearest";
  case Direction::upward: return "upward";
  case Direction::downward: return "downward";
  case Direction::toward_zero: return "toward zero";
  }
  return "?";
}

const char *describe(Flags flags) {
  // The flags index the table directly: inexact (1) and invalid (2) together select entry 3.
  // Another flag bit needs the table doubled, or its combinations give "?".
  static const char *const names[] = {"none", "inexact", "invalid", "inexact|invalid"};
  return flags < std::size(names) ? names[flags] : "?";
}

}  // namespace llrint_test
