// SPDX-License-Identifier: MIT
// Every high word of a double, each with seven low words, in the four
// rounding directions (ctest label "exhaustive"), against a reference that
// rounds the encoding with integer arithmetic alone (no MPFR, no floating
// point: a second oracle).
//
// The function decides its class from the high word, so all 2^32 high words
// meet every class bound exactly.  The low words 0, 1, 2^31 - 1, 2^31,
// 2^31 + 1 and 2^32 - 1 give the ties, the carries into the high word and the
// extremes of each high word; the seventh is drawn from the seed and the high
// word (LLRINT_TEST_SEED replays it, as in the oracle tests).  The result is
// checked for every call; the flags are checked per call in the rounding range
// [0.5, 2^52), where inexact is expected for some arguments, and elsewhere
// across a run of calls that must raise nothing, which is replayed call by
// call when it raised anything (on x87, whose callers may raise invalid for a
// signalling NaN argument, the NaN high words per call, invalid aside for
// those).  On the soft-float target every call goes through the wrappers, and
// the calls of the support routines are counted: 2 in the rounding range, 0
// elsewhere.
//
// The sweep runs on every core this process may use, one chunk of high words
// at a time in each of the four directions; each thread sets its own
// direction (the environment, and on soft-float the wrappers' state, belong
// to each thread).
//
// How much of it runs: the sweep times a sample first, then takes every high
// word if that fits in a wall-time budget, or else one high word in `stride`
// (odd, so that the strided words still vary in their low bits) from an
// offset drawn from the seed, plus every high word at and around each class
// bound and at both ends of every exponent, so the bounds are always met
// exactly.  A strided sweep says so in a line starting "NOT EXHAUSTIVE".
//   - budget: LLRINT_SWEEP_SECONDS in the environment, else the CMake cache
//     variable of the same name, whose defaults tests/CMakeLists.txt sets
//     per platform (the presets of the other host flavours set their own);
//     docs/verification.md has the strides and times they give;
//   - LLRINT_SWEEP_STRIDE=<n> in the environment takes that stride whatever
//     the time (1: every high word).
// Every line the sweep prints starts with "llrint sweep:".
#include <llrint.h>
#include <sched.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <bit>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <limits>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "oracle/inputs.h"
#include "sweep_reference.h"
#include "support/rounding.h"

#if defined(__SOFTFP__)
#include "support/call_recorder.h"
#endif

#ifndef LLRINT_SWEEP_DEFAULT_SECONDS
#error "LLRINT_SWEEP_DEFAULT_SECONDS is the sweep's default wall-time budget"
#endif

namespace llrint_test {
namespace {

// High words at each end of every exponent, both signs.
constexpr std::uint32_t exponent_edge = 4;
constexpr int exponent_shift = fraction_bits - 32;  // the exponent's place in the high word
constexpr std::uint32_t largest_magnitude_word = 0x7FFFFFFF;

std::vector<std::uint32_t> bounds_and_edges() {
  std::vector<std::uint32_t> magnitudes;
  for (const std::uint32_t bound : bound_high_words) {
    const std::uint32_t first = bound < bound_radius ? 0 : bound - bound_radius;
    const std::uint32_t last = std::min(largest_magnitude_word - bound, bound_radius) + bound;
    for (std::uint32_t h = first; h <= last; ++h)
      magnitudes.push_back(h);
  }
  constexpr std::uint32_t exponents = 1u << 11;
  for (std::uint32_t e = 0; e < exponents; ++e) {
    const std::uint32_t start = e << exponent_shift, end = ((e + 1) << exponent_shift) - 1;
    for (std::uint32_t k = 0; k < exponent_edge; ++k) {
      magnitudes.push_back(start + k);
      magnitudes.push_back(end - k);
    }
  }
  std::vector<std::uint32_t> out;
  for (const std::uint32_t m : magnitudes) {
    out.push_back(m);
    out.push_back(m | 0x80000000);
  }
  std::sort(out.begin(), out.end());
  out.erase(std::unique(out.begin(), out.end()), out.end());
  return out;
}

// High words by index: offset + i * stride, or the entries of a list.
struct HighWords {
  std::uint32_t offset = 0;
  std::uint64_t stride = 1;
  std::uint64_t count = high_words;
  const std::vector<std::uint32_t> *list = nullptr;

  std::uint32_t operator[](std::uint64_t i) const {
    return list ? (*list)[i] : static_cast<std::uint32_t>(offset + i * stride);
  }
};

HighWords lattice(std::uint64_t stride, std::uint64_t offset) {
  return {static_cast<std::uint32_t>(offset), stride, (high_words - 1 - offset) / stride + 1,
          nullptr};
}

// ---- One direction over a range of high words ----

#if defined(__SOFTFP__)
// The calls of the wrapped support routines while it lives (this thread's).
class SupportCalls {
public:
  std::size_t size() const { return recorder_.size(); }

private:
  CallRecorder recorder_;
};
constexpr std::size_t calls_to_round = 2;  // __adddf3(b, x), then __subdf3(t, b)
constexpr bool counts_support_calls = true;
#else
// Hardware arithmetic calls no support routine.
class SupportCalls {
public:
  std::size_t size() const { return 0; }
};
constexpr std::size_t calls_to_round = 0;
constexpr bool counts_support_calls = false;
#endif

constexpr std::size_t shown_mismatches = 8;

struct Tally {
  std::uint64_t calls = 0;
  std::uint64_t mismatches = 0;
  std::vector<std::string> shown;

  // Counts a mismatch: true if it is among those shown, whose text the
  // caller then adds (only those are worth making).
  bool shows_mismatch() { return mismatches++ < shown_mismatches; }
  void add(const Tally &other) {
    calls += other.calls;
    mismatches += other.mismatches;
    for (const std::string &text : other.shown)
      if (shown.size() < shown_mismatches) shown.push_back(text);
  }
};

std::string argument_text(std::uint64_t x, Direction direction) {
  char text[96];
  std::snprintf(text, sizeof text, "llrint(%a) (bits 0x%016llx) %s", std::bit_cast<double>(x),
                static_cast<unsigned long long>(x), name(direction));
  return text;
}

class Sweep {
public:
  Sweep(std::uint64_t seed, bool masks_invalid_of_snan)
      : seed_(seed), masks_invalid_of_snan_(masks_invalid_of_snan) {}

  // The high words [begin, end) of words in one direction.  Those outside
  // the rounding range go in batches, whose flags and support-routine calls
  // (none, for each of them) are checked when the batch closes.
  void run(const HighWords &words, std::uint64_t begin, std::uint64_t end, Direction direction,
           Tally &tally) const {
    std::uint64_t batch = begin;  // the batch's first high word
    std::optional<SupportCalls> batch_calls;
    open_batch(batch_calls);
    for (std::uint64_t i = begin; i < end; ++i) {
      const std::uint32_t high = words[i];
      if (checked_per_call(high)) {
        close_batch(words, batch, i, direction, batch_calls, tally);
        for (const std::uint64_t x : arguments(high))
          check_call(x, direction, true, tally);
        batch = i + 1;
        open_batch(batch_calls);
      } else {
        check_results(high, direction, tally);
      }
    }
    close_batch(words, batch, end, direction, batch_calls, tally);
    tally.calls += (end - begin) * low_words;
  }

private:
  struct Arguments {
    std::uint64_t x[low_words];
    const std::uint64_t *begin() const { return x; }
    const std::uint64_t *end() const { return x + low_words; }
  };

  Arguments arguments(std::uint32_t high) const {
    Arguments a;
    const std::uint64_t top = std::uint64_t{high} << 32;
    for (std::size_t k = 0; k < std::size(fixed_low_words); ++k)
      a.x[k] = top | fixed_low_words[k];
    a.x[low_words - 1] = top | random_low_word(seed_, high);
    return a;
  }

  // The rounding range raises inexact for some of its arguments, so its
  // flags are checked call by call; so are the NaN high words where the
  // caller's x87 load may raise invalid for a signalling NaN.
  bool checked_per_call(std::uint32_t high) const {
    const std::uint64_t x = std::uint64_t{high} << 32;
    const std::uint64_t magnitude = x & ~sign_bit;
    return in_rounding_range(x) || (masks_invalid_of_snan_ && magnitude >= infinity_bits);
  }

  // One call with its flags and its calls of the support routines; with
  // result false only those, its result having been checked already.
  void check_call(std::uint64_t x, Direction direction, bool result, Tally &tally) const {
    const Expected expected = reference(x, direction);
    const std::size_t expected_calls = in_rounding_range(x) ? calls_to_round : 0;
    long long got;
    unsigned raised;
    std::size_t calls;
    {
      const SupportCalls support;
      clear_flags();
      got = llrint(std::bit_cast<double>(x));
      raised = raised_flags();
      calls = support.size();
    }
    if (masks_invalid_of_snan_ && is_signalling_nan(x)) raised &= ~unsigned{invalid};
    if ((!result || got == expected.value) && raised == expected.flags && calls == expected_calls)
      return;
    if (!tally.shows_mismatch()) return;
    std::string text = argument_text(x, direction) + ": got " + std::to_string(got) +
                       ", expected " + std::to_string(expected.value) + "; flags " +
                       describe(static_cast<Flags>(raised)) + ", expected " +
                       describe(expected.flags);
    if (counts_support_calls)
      text += "; " + std::to_string(calls) + " calls of the support routines, expected " +
              std::to_string(expected_calls);
    tally.shown.push_back(std::move(text));
  }

  // The results of a high word that must raise nothing and call nothing;
  // its flags and calls are the batch's.
  void check_results(std::uint32_t high, Direction direction, Tally &tally) const {
    for (const std::uint64_t x : arguments(high)) {
      const long long got = llrint(std::bit_cast<double>(x));
      const long long expected = reference(x, direction).value;
      if (got != expected && tally.shows_mismatch())
        tally.shown.push_back(argument_text(x, direction) + ": got " + std::to_string(got) +
                              ", expected " + std::to_string(expected));
    }
  }

  static void open_batch(std::optional<SupportCalls> &calls) {
    clear_flags();
    calls.emplace();
  }

  // The high words from first to last, whose calls must have raised no flag
  // and called no support routine; if they did, each of their arguments is
  // called again alone.
  void close_batch(const HighWords &words, std::uint64_t first, std::uint64_t last,
                   Direction direction, std::optional<SupportCalls> &calls, Tally &tally) const {
    const std::size_t support = calls->size();
    calls.reset();
    const Flags raised = raised_flags();
    if (first == last || (raised == no_flags && support == 0)) return;
    const std::uint64_t before = tally.mismatches;
    for (std::uint64_t i = first; i < last; ++i)
      for (const std::uint64_t x : arguments(words[i]))
        check_call(x, direction, false, tally);
    if (tally.mismatches == before && tally.shows_mismatch())
      tally.shown.push_back(std::string("flags ") + describe(raised) + " and " +
                            std::to_string(support) +
                            " support-routine calls from the high words from " +
                            argument_text(std::uint64_t{words[first]} << 32, direction) +
                            " on, but from none of them called alone");
  }

  std::uint64_t seed_;
  bool masks_invalid_of_snan_;
};

// ---- Threads ----

unsigned usable_cores() {
  cpu_set_t set;
  if (sched_getaffinity(0, sizeof set, &set) == 0 && CPU_COUNT(&set) > 0)
    return static_cast<unsigned>(CPU_COUNT(&set));
  return std::max(1u, std::thread::hardware_concurrency());
}

struct Outcome {
  Tally tally;
  std::vector<std::string> refused;  // directions a thread could not set
  double seconds = 0;
};

// Every high word of words in the four directions, chunk by chunk on threads.
Outcome sweep(const Sweep &sweep, const HighWords &words, unsigned threads) {
  // Enough chunks to share out evenly, each long enough to pay for setting
  // the four directions.
  constexpr std::uint64_t chunks_per_thread = 64;
  constexpr std::uint64_t smallest_chunk = 256, largest_chunk = 1 << 16;
  const std::uint64_t chunk =
      std::clamp(words.count / (threads * chunks_per_thread), smallest_chunk, largest_chunk);
  const std::uint64_t chunks = (words.count + chunk - 1) / chunk;
  std::atomic<std::uint32_t> next{0};
  std::mutex merge;
  Outcome outcome;

  const auto start = std::chrono::steady_clock::now();
  std::vector<std::thread> pool;
  for (unsigned t = 0; t < threads; ++t) {
    pool.emplace_back([&] {
      Tally tally;
      std::vector<std::string> refused;
      for (std::uint64_t c; (c = next.fetch_add(1)) < chunks;) {
        const std::uint64_t begin = c * chunk, end = std::min(begin + chunk, words.count);
        for (const Direction direction : all_directions) {
          const ScopedRounding rounding(direction);
          if (!rounding.honoured()) {
            refused.push_back(name(direction));
            continue;
          }
          sweep.run(words, begin, end, direction, tally);
        }
      }
      const std::lock_guard<std::mutex> lock(merge);
      outcome.tally.add(tally);
      outcome.refused.insert(outcome.refused.end(), refused.begin(), refused.end());
    });
  }
  for (std::thread &t : pool)
    t.join();
  outcome.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  return outcome;
}

// ---- What the run takes ----

std::optional<double> environment_number(const char *variable) {
  const char *text = std::getenv(variable);
  if (!text) return std::nullopt;
  const std::optional<std::uint64_t> value = parse_unsigned(text);
  return value ? std::optional<double>(static_cast<double>(*value)) : std::nullopt;
}

constexpr const char *seconds_variable = "LLRINT_SWEEP_SECONDS";
constexpr const char *stride_variable = "LLRINT_SWEEP_STRIDE";

// The sample that times the platform: high words one in 2^18, then one in
// 2^17, 2^16 and so on until one takes a second, or a tenth of a shorter
// budget (a shorter one measures mostly the threads' start, and under qemu
// the translation of the code).
constexpr double timing_seconds = 1.0, timing_share = 0.1;
constexpr int first_timing_shift = 18, timing_step = 1, last_timing_shift = 6;

std::uint64_t odd_stride(double ratio) {
  if (ratio <= 1) return 1;
  const double largest = static_cast<double>(high_words - 1);
  const std::uint64_t stride = static_cast<std::uint64_t>(std::min(ratio, largest)) + 1;
  return stride | 1;
}

void print(const std::string &line) {
  std::printf("llrint sweep: %s\n", line.c_str());
  std::fflush(stdout);
}

std::string fixed(double value, int decimals) {
  char text[32];
  std::snprintf(text, sizeof text, "%.*f", decimals, value);
  return text;
}

std::string rate(const Outcome &o) {
  return std::to_string(o.tally.calls) + " calls in " + fixed(o.seconds, 2) + " s, " +
         fixed(static_cast<double>(o.tally.calls) / o.seconds / 1e6, 1) + " million calls/s";
}

TEST(LlrintSweep, EveryHighWordWithSevenLowWordsInFourDirections) {
  const std::optional<std::uint64_t> seed = seed_from_environment();
  ASSERT_TRUE(seed) << seed_variable << "=" << std::getenv(seed_variable)
                    << " is not an unsigned number";
  const std::optional<double> budget_variable = environment_number(seconds_variable);
  const std::optional<double> stride_given = environment_number(stride_variable);
  ASSERT_TRUE(budget_variable || !std::getenv(seconds_variable))
      << seconds_variable << " is not an unsigned number";
  ASSERT_TRUE(!std::getenv(stride_variable) || (stride_given && *stride_given >= 1))
      << stride_variable << " is not a number from 1 on";
  const double budget = budget_variable.value_or(LLRINT_SWEEP_DEFAULT_SECONDS);
  ASSERT_GT(budget, 0) << "the sweep needs a budget of at least a second";

  const unsigned threads = usable_cores();
  const bool masks_invalid_of_snan = !caller_preserves_signalling_nan();
  const Sweep checks(*seed, masks_invalid_of_snan);
  print(std::to_string(threads) + " threads, seed " + seed_text(*seed) + ", budget " +
        fixed(budget, 0) + " s");
  if (masks_invalid_of_snan)
    print("this ABI passes doubles through the x87 unit, which raises invalid for a signalling "
          "NaN argument before the call; invalid is not checked for those");

  std::vector<Outcome> outcomes;
  const auto run = [&](const char *what, const HighWords &words) {
    outcomes.push_back(sweep(checks, words, threads));
    print(std::string(what) + ": " + std::to_string(words.count) + " high words, " +
          rate(outcomes.back()));
    return outcomes.back().seconds;
  };

  // The stride: given, or the smallest that fits the budget at the speed of
  // the timing sample (the share of each class in it is the sweep's).  A
  // strided sweep takes the bounds first and what is left of the budget for
  // the stride (at least a tenth of it).
  const std::vector<std::uint32_t> bounds = bounds_and_edges();
  const HighWords bound_words{0, 1, bounds.size(), &bounds};
  const auto spent = [&] {
    double seconds = 0;
    for (const Outcome &o : outcomes)
      seconds += o.seconds;
    return seconds;
  };
  std::uint64_t stride;
  if (stride_given) {
    stride = static_cast<std::uint64_t>(*stride_given);
    if (stride > 1) run("bound and exponent-edge high words", bound_words);
  } else {
    double seconds = 0, timed_words = 0;
    const double timing = std::min(timing_seconds, budget * timing_share);
    for (int shift = first_timing_shift; shift >= last_timing_shift && seconds < timing;
         shift -= timing_step) {
      const HighWords sample = lattice(std::uint64_t{1} << shift, *seed % (1u << shift));
      seconds = run("timing sample", sample);
      timed_words = static_cast<double>(sample.count);
    }
    const double whole = seconds / timed_words * static_cast<double>(high_words);
    print("every high word would take about " + fixed(whole, 0) + " s here");
    stride = odd_stride(whole / std::max(budget - spent(), budget / 10));
    if (stride > 1) {
      run("bound and exponent-edge high words", bound_words);
      stride = odd_stride(whole / std::max(budget - spent(), budget / 10));
    }
  }

  const std::uint64_t offset = *seed % stride;
  const HighWords main = lattice(stride, offset);
  if (stride == 1) {
    print("EXHAUSTIVE: every one of the 2^32 high words");
  } else {
    print("NOT EXHAUSTIVE: one high word in " + std::to_string(stride) + " (from " +
          std::to_string(offset) + "), besides the " + std::to_string(bounds.size()) +
          " high words at and around the class bounds and at the ends of every exponent; " +
          stride_variable + "=1 takes every high word");
  }
  run(stride == 1 ? "every high word" : "strided high words", main);

  Outcome total;
  for (const Outcome &o : outcomes) {
    total.tally.add(o.tally);
    total.seconds += o.seconds;
    total.refused.insert(total.refused.end(), o.refused.begin(), o.refused.end());
  }
  print("in all " + rate(total) + " on " + std::to_string(threads) + " threads, stride " +
        std::to_string(stride));

  const std::string replay = "seed " + seed_text(*seed) + ", stride " + std::to_string(stride) +
                             "; replay with " + seed_variable + "=" + seed_text(*seed) + " " +
                             stride_variable + "=" + std::to_string(stride);
  EXPECT_TRUE(total.refused.empty())
      << "the platform does not round " << total.refused.front() << " (and "
      << total.refused.size() - 1 << " more chunks and directions)";
  std::string shown;
  for (const std::string &line : total.tally.shown)
    shown += "\n  " + line;
  EXPECT_EQ(total.tally.mismatches, 0u) << replay << shown;
}

}  // namespace
}  // namespace llrint_test
