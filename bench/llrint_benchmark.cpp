// SPDX-License-Identifier: MIT
// llrint over arrays of one class of argument each, and over a mixed array,
// beside the floor of its cost on the same array in the same run:
//
//   throughput  independent calls over the array
//   latency     each call's argument depends on the previous call's result
//
// Both functions are called through the same loops, as out-of-line calls:
// llrint is the library's symbol (-fno-builtin, no attribute the optimiser
// could use to hoist or merge calls), the floor a function of another file.
#include <llrint.h>

#include <benchmark/benchmark.h>

#include <cstddef>
#include <cstdint>
#include <string>
#include <utility>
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

using Function = long long (*)(double) noexcept;

// A zero the optimiser cannot see through, computed from r: indexing with
// i + zero_after(r) makes the next load wait for r without changing which
// element (and so which class) is loaded.
std::size_t zero_after(long long r) {
  long long copy = r;
  asm("" : "+r"(copy));
  return static_cast<std::size_t>(copy - r);
}

template <Function f>
void throughput(benchmark::State &state, const std::vector<double> &xs) {
  for (auto _ : state)
    for (const double x : xs)
      benchmark::DoNotOptimize(f(x));
  state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * xs.size()));
}

template <Function f>
void latency(benchmark::State &state, const std::vector<double> &xs) {
  const double *const data = xs.data();
  const std::size_t n = xs.size();
  for (auto _ : state) {
    long long r = 0;
    for (std::size_t i = 0; i < n; ++i)
      r = f(data[i + zero_after(r)]);
    benchmark::DoNotOptimize(r);
  }
  state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * n));
}

// The function is a template argument, so each loop calls it directly, as a
// caller of the library does.
struct Loop {
  const char *mode;
  const char *subject;
  void (*run)(benchmark::State &, const std::vector<double> &);
};
constexpr Loop loops[] = {
    {"throughput", "llrint", throughput<llrint>},
    {"throughput", "floor", throughput<rounding_floor>},
    {"latency", "llrint", latency<llrint>},
    {"latency", "floor", latency<rounding_floor>},
};

}  // namespace
}  // namespace llrint_bench

int main(int argc, char **argv) {
  using namespace llrint_bench;
  // One array per class, kept alive for the whole run.
  std::vector<std::vector<double>> arrays;
  for (const InputClass c : all_classes)
    arrays.push_back(inputs(c, array_size, seed));

  std::vector<std::pair<std::string, std::string>> rows;
  for (std::size_t i = 0; i < all_classes.size(); ++i) {
    const InputClass c = all_classes[i];
    rows.emplace_back(key(c), description(c));
    for (const Loop &loop : loops) {
      const std::string name = std::string(key(c)) + "/" + loop.mode + "/" + loop.subject;
      const std::vector<double> &xs = arrays[i];
      benchmark::RegisterBenchmark(name.c_str(),
                                   [&xs, run = loop.run](benchmark::State &s) { run(s, xs); });
    }
  }

  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  RatioReporter reporter(rows, {"throughput", "latency"});
  benchmark::RunSpecifiedBenchmarks(&reporter);
  benchmark::Shutdown();
  return 0;
}
