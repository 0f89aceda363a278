// SPDX-License-Identifier: MIT
// A C++ caller with <cmath> and <math.h> in scope: the declarations agree
// (extern "C", noexcept), and ::llrint and std::llrint reach this library.
#include <cmath>
#include <math.h>

#include <cstdint>

#include <llrint.h>

static_assert(noexcept(llrint(0.0)));

int main() {
  volatile double tie = 2.5, beyond = 0x1p63;
  return ::llrint(tie) == 2 && std::llrint(beyond) == INT64_MAX ? 0 : 1;
}
