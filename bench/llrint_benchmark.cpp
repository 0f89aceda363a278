// SPDX-License-Identifier: MIT
// llrint over arrays of one class of argument each, and over a mixed array,
// side by side with the floor of its cost on the same array:
//
//   throughput  independent calls over the array
//   latency     each call's argument depends on the previous call's result
//
// One benchmark per class and way of calling.  Each of its iterations is a
// pass of llrint over the array and a pass of the floor, in alternating
// order, each pass timed on its own: whatever else the machine does at that
// moment falls on both.  A repetition reports the ratio of the two functions'
// median pass times; scripts/run-benchmarks.sh gives the median and the
// spread of that ratio over the repetitions.
//
// Both functions are called through the same loops, as out-of-line calls:
// llrint is the library's symbol (-fno-builtin, no attribute the optimiser
// could use to hoist or merge calls), the floor a function of another file.
#include <llrint.h>

#include <benchmark/benchmark.h>

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "inputs.h"
#include "ratio_reporter.h"
#include "rounding_floor.h"

namespace llrint_bench {
namespace {

// 16384 doubles, 128 KiB: beyond what a branch predictor learns of a random
// sequence, and streamed from the second-level cache by the prefetcher.
constexpr std::size_t array_size = 16384;
constexpr std::uint64_t seed = 0x5EED;
// Pairs of passes per repetition: a few tens of milliseconds of each
// function, enough for a steady median pass.
constexpr benchmark::IterationCount pass_pairs = 400;

using Function = long long (*)(double) noexcept;
using Clock = std::chrono::steady_clock;

// A zero the optimiser cannot see through, computed from r: indexing with
// i + zero_after(r) makes the next load wait for r without changing which
// element (and so which class) is loaded.
std::size_t zero_after(long long r) {
  long long copy = r;
  asm("" : "+r"(copy));
  return static_cast<std::size_t>(copy - r);
}

template <Function f>
void throughput(const std::vector<double> &xs) {
  for (const double x : xs)
    benchmark::DoNotOptimize(f(x));
}

template <Function f>
void latency(const std::vector<double> &xs) {
  const double *const data = xs.data();
  const std::size_t n = xs.size();
  long long r = 0;
  for (std::size_t i = 0; i < n; ++i)
    r = f(data[i + zero_after(r)]);
  benchmark::DoNotOptimize(r);
}

using Pass = void (*)(const std::vector<double> &);

// The pass's wall time in nanoseconds.
double timed(Pass pass, const std::vector<double> &xs) {
  const Clock::time_point start = Clock::now();
  pass(xs);
  return std::chrono::duration<double, std::nano>(Clock::now() - start).count();
}

// The function is a template argument, so each loop calls it directly, as a
// caller of the library does.
struct Mode {
  const char *name;
  Pass llrint_pass;
  Pass floor_pass;
};
constexpr Mode modes[] = {
    {"throughput", throughput<llrint>, throughput<rounding_floor>},
    {"latency", latency<llrint>, latency<rounding_floor>},
};

// One repetition: the pass pairs, then the counters the reporter reads.
void side_by_side(benchmark::State &state, const Mode &mode, const std::vector<double> &xs) {
  std::vector<double> llrint_ns, floor_ns;
  llrint_ns.reserve(static_cast<std::size_t>(state.max_iterations));
  floor_ns.reserve(static_cast<std::size_t>(state.max_iterations));
  bool llrint_first = true;
  for (auto _ : state) {
    if (llrint_first) llrint_ns.push_back(timed(mode.llrint_pass, xs));
    floor_ns.push_back(timed(mode.floor_pass, xs));
    if (!llrint_first) llrint_ns.push_back(timed(mode.llrint_pass, xs));
    state.SetIterationTime((llrint_ns.back() + floor_ns.back()) * 1e-9);
    llrint_first = !llrint_first;
  }
  const double llrint_pass = median(llrint_ns), floor_pass = median(floor_ns);
  const double n = static_cast<double>(xs.size());
  state.counters[ratio_counter] = llrint_pass / floor_pass;
  state.counters["llrint_ns"] = llrint_pass / n;  // per call
  state.counters["floor_ns"] = floor_pass / n;
}

}  // namespace
}  // namespace llrint_bench

int main(int argc, char **argv) {
  using namespace llrint_bench;
  // One array per class, kept alive for the whole run.
  std::vector<std::vector<double>> arrays;
  for (const InputClass c : all_classes)
    arrays.push_back(inputs(c, array_size, seed));

  std::vector<RatioReporter::Row> rows;
  for (std::size_t i = 0; i < all_classes.size(); ++i) {
    const InputClass c = all_classes[i];
    rows.push_back({key(c), description(c)});
    for (const Mode &mode : modes) {
      const std::string name = std::string(key(c)) + "/" + mode.name;
      const std::vector<double> &xs = arrays[i];
      benchmark::RegisterBenchmark(name.c_str(),
                                   [&xs, &mode](benchmark::State &s) { side_by_side(s, mode, xs); })
          ->Iterations(pass_pairs)
          ->UseManualTime()
          ->Unit(benchmark::kMicrosecond);
    }
  }

  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  std::vector<std::string> mode_names;
  for (const Mode &mode : modes)
    mode_names.emplace_back(mode.name);
  RatioReporter reporter(rows, mode_names, array_size, pass_pairs);
  benchmark::RunSpecifiedBenchmarks(&reporter);
  benchmark::Shutdown();
  return 0;
}
