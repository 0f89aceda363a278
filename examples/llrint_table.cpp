// SPDX-License-Identifier: MIT
// llrint_table [value...]
//
// Prints, for each value, its decimal and hex-float forms and llrint of it in
// each of the four rounding directions.  Values are read with strtod, so
// 0x1p52, inf, -nan and the like work; with no values a built-in list shows
// every class of argument.  A direction the platform's double addition does
// not honour (a soft-float platform may accept fesetround and ignore it) is
// reported instead of printed as if it had been applied.
#include <llrint.h>

#include <cfenv>
#include <cstdio>
#include <cstdlib>
#include <vector>

namespace {

struct Direction {
  int mode;
  const char *name;
};

constexpr Direction directions[] = {
    {FE_TONEAREST, "to nearest"},
    {FE_UPWARD, "upward"},
    {FE_DOWNWARD, "downward"},
    {FE_TOWARDZERO, "toward zero"},
};

// Whether a double addition made now rounds as `mode` says: 1 + 3/4 ulp and
// its negation round to a different pair of neighbours in each direction.
bool addition_rounds(int mode) {
  volatile double one = 1.0, three_quarter_ulp = 0x3p-54;
  const volatile double up = one + three_quarter_ulp;
  const volatile double down = -one - three_quarter_ulp;
  const bool up_rounded_up = up != 1.0, down_rounded_down = down != -1.0;
  switch (mode) {
  case FE_TONEAREST: return up_rounded_up && down_rounded_down;
  case FE_UPWARD: return up_rounded_up && !down_rounded_down;
  case FE_DOWNWARD: return !up_rounded_up && down_rounded_down;
  case FE_TOWARDZERO: return !up_rounded_up && !down_rounded_down;
  }
  return false;
}

bool honoured(int mode) {
  const int saved = std::fegetround();
  const bool ok = std::fesetround(mode) == 0 && addition_rounds(mode);
  std::fesetround(saved);
  return ok;
}

constexpr const char *built_in[] = {"0",
                                    "0x1p-1074",
                                    "0.3",
                                    "-0.3",
                                    "0.5",
                                    "-0.5",
                                    "0.7",
                                    "-0.7",
                                    "1.5",
                                    "2.5",
                                    "-2.5",
                                    "3",
                                    "0x1.fffffffffffffp51",
                                    "-0x1.fffffffffffffp51",
                                    "0x1p52",
                                    "0x1.0000000000001p52",
                                    "0x1.fffffffffffffp62",
                                    "0x1p63",
                                    "-0x1p63",
                                    "1e300",
                                    "inf",
                                    "-inf",
                                    "nan",
                                    "-nan"};

void print_row(double x, const bool (&usable)[4]) {
  std::printf("%-24.17g %-24a", x, x);
  for (int i = 0; i < 4; ++i) {
    if (!usable[i]) {
      std::printf(" %21s", "not honoured");
      continue;
    }
    const int saved = std::fegetround();
    std::fesetround(directions[i].mode);
    const long long result = llrint(x);
    std::fesetround(saved);
    std::printf(" %21lld", result);
  }
  std::printf("\n");
}

}  // namespace

int main(int argc, char **argv) {
  std::vector<const char *> values(argv + 1, argv + argc);
  if (values.empty()) values.assign(std::begin(built_in), std::end(built_in));

  bool usable[4];
  for (int i = 0; i < 4; ++i)
    usable[i] = honoured(directions[i].mode);

  std::printf("%-24s %-24s", "value", "hex");
  for (const Direction &d : directions)
    std::printf(" %21s", d.name);
  std::printf("\n");

  int status = EXIT_SUCCESS;
  for (const char *text : values) {
    char *end = nullptr;
    const double x = std::strtod(text, &end);
    if (end == text || *end != '\0') {
      std::fprintf(stderr, "llrint_table: not a number: '%s'\n", text);
      status = EXIT_FAILURE;
      continue;
    }
    print_row(x, usable);
  }

  for (int i = 0; i < 4; ++i)
    if (!usable[i])
      std::printf("%s: the platform's double addition does not round %s here, so llrint "
                  "cannot either\n",
                  directions[i].name, directions[i].name);
  return status;
}
