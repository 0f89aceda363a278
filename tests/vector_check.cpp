// SPDX-License-Identifier: MIT
#include "vector_check.h"

#include <llrint.h>

#include <bit>
#include <cstdio>

#if defined(__SOFTFP__)
#include "support/call_recorder.h"
#endif

namespace llrint_test {
namespace {

// Runs llrint on bit patterns in one rounding direction and collects what differs from the
// expected vectors. check_direction sets the direction, then for each vector clears the flags,
// calls llrint and reads the flags back before anything else runs. On soft-float builds a recorder
// also captures the support-routine calls, and call_fault judges their order and operands. Values
// are handled as raw bits, so signed zeros and NaN payloads stay distinct. report turns the
// collected result into text.
constexpr std::uint64_t magnitude_mask = 0x7FFFFFFFFFFFFFFF;
constexpr std::uint64_t infinity_bits = 0x7FF0000000000000;
constexpr std::uint64_t quiet_bit = 0x0008000000000000;

bool is_signalling_nan(std::uint64_t x) {
  const std::uint64_t m = x & magnitude_mask;
  // Infinity itself has an empty fraction and fails the strict comparison. For example,
  // 0x7FF0000000000001 is signalling, while 0x7FF8000000000000 has the quiet bit and is not.
  return m > infinity_bits && !(m & quiet_bit);
}

std::string hex(std::uint64_t x) {
  // The bits follow the %a form because that form need not show a NaN's payload.
  char text[64];
  std::snprintf(text, sizeof text, "%a (bits 0x%016llx)", std::bit_cast<double>(x),
                static_cast<unsigned long long>(x));
  return text;
}

#if defined(__SOFTFP__)

std::string bits_text(std::uint64_t b) {
  char text[24];
  std::snprintf(text, sizeof text, "0x%016llx", static_cast<unsigned long long>(b));
  return text;
}

constexpr std::uint64_t plus_two52 = 0x4330000000000000;
constexpr std::uint64_t minus_two52 = 0xC330000000000000;
constexpr std::uint64_t half_bits = 0x3FE0000000000000;   // 0.5
// From 2^52 upwards neighbouring doubles are at least 1 apart, so there is no fraction left to
// round.
constexpr std::uint64_t two52_bits = 0x4330000000000000;  // 2^52

// The calls of one llrint, copied out of the recorder before anything else
// can add to them.
struct Calls {
  std::size_t count;
  PlatformCall first, second;
};

// What is wrong with the calls, or nothing: for 0.5 <= |x| < 2^52 exactly
// __adddf3(b, x) and then __subdf3(sum, b) with b = +-2^52 of x's sign; no
// call otherwise.  Only a fixed text is made here, for every vector.
const char *call_fault(std::uint64_t x, const Calls &calls) {
  // With the sign cleared, integer order matches order of magnitude, and infinities and NaNs land
  // above the 2^52 limit, where no call is expected.
  const std::uint64_t m = x & magnitude_mask;
  const bool rounds = m >= half_bits && m < two52_bits;
  if (!rounds) return calls.count == 0 ? nullptr : "calls of the support routines, expected none";
  if (calls.count != 2) return "not exactly two calls of the support routines";
  // Adding 2^52 pushes the fraction out of the significand, so the addition does the rounding: to
  // nearest, 1.5 + 2^52 gives 2^52 + 2, and subtracting the bias leaves 2.
  const std::uint64_t bias = (x >> 63) ? minus_two52 : plus_two52;
  const PlatformCall &add = calls.first, &sub = calls.second;
  if (add.operation != Operation::add || add.a != bias || add.b != x)
    return "the first call is not __adddf3(+-2^52 of x's sign, x)";
  if (sub.operation != Operation::subtract || sub.a != add.result || sub.b != bias)
    return "the second call is not __subdf3(sum, the same bias)";
  return nullptr;
}

// The calls in full, for a mismatch that is shown.
std::string calls_text(const Calls &calls) {
  std::string text = std::to_string(calls.count) + " calls";
  const PlatformCall *kept[] = {&calls.first, &calls.second};
  // count may exceed the two calls held here, so the text can give a larger total than it lists.
  for (std::size_t i = 0; i < calls.count && i < 2; ++i)
    text += std::string(i ? ", " : ": ") +
            (kept[i]->operation == Operation::add ? "__adddf3(" : "__subdf3(") +
            bits_text(kept[i]->a) + ", " + bits_text(kept[i]->b) +
            ") = " + bits_text(kept[i]->result);
  return text;
}

#endif

}  // namespace

Mismatches check_direction(const std::vector<Vector> &vectors, Direction direction) {
  Mismatches out{direction, false, 0, {}};
  // Must outlive the loop, since its destructor restores the previous direction.
  const ScopedRounding rounding(direction);
  out.honoured = rounding.honoured();
  if (!out.honoured) return out;
  // An x87 caller may load the argument into the unit, which quiets a
  // signalling NaN and raises invalid before llrint runs.
  const bool check_invalid_of_snan = caller_preserves_signalling_nan();

  for (const Vector &v : vectors) {
    const double x = std::bit_cast<double>(v.x);
    long long got;
    Flags raised;
    const char *calls_wrong = nullptr;
#if defined(__SOFTFP__)
    Calls calls{};
    {
      // The inner scope ends the recording before the checks and text building below.
      const CallRecorder recorder;
      clear_flags();
      got = llrint(x);
      raised = raised_flags();
      calls.count = recorder.size();
      // Calls that were not kept leave their zeroed entries untouched.
      if (recorder.kept() > 0) calls.first = recorder[0];
      if (recorder.kept() > 1) calls.second = recorder[1];
    }
    calls_wrong = call_fault(v.x, calls);
#else
    clear_flags();
    got = llrint(x);
    raised = raised_flags();
#endif
    const Flags flags = static_cast<Flags>(
        check_invalid_of_snan || !is_signalling_nan(v.x) ? raised : raised & ~invalid);
    const long long expected = v.expected_in(direction);
    // A vector counts once, however many of the three checks fail.
    if (got == expected && flags == v.flags && !calls_wrong) continue;

    // The count rises before the limit is applied: the first eight mismatches get a text, the
    // ninth and later only add to the total.
    if (out.count++ >= shown_mismatches) continue;
    std::string text = "llrint(" + hex(v.x) + ") " + name(direction) + ": got " +
                       std::to_string(got) + ", expected " + std::to_string(expected) + "; flags " +
                       describe(flags) + ", expected " + describe(v.flags);
#if defined(__SOFTFP__)
    if (calls_wrong) text += std::string("; ") + calls_wrong + " (" + calls_text(calls) + ")";
#endif
    out.shown.push_back(text);
  }
  return out;
}

std::string report(const Mismatches &m, const std::string &replay) {
  // Handled first because the count is still 0 here and would read as a pass.
  if (!m.honoured)
    return std::string("the platform does not round ") + name(m.direction) + "; " + replay;
  std::string text = std::to_string(m.count) + " mismatches " + name(m.direction) + "; " + replay;
  for (const std::string &line : m.shown)
    text += "\n  " + line;
  // With 11 mismatches and 8 shown, this adds "3 more".
  if (m.count > m.shown.size())
    text += "\n  ... and " + std::to_string(m.count - m.shown.size()) + " more";
  return text;
}

}  // namespace llrint_test
