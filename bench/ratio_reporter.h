// SPDX-License-Identifier: MIT
// The console report, followed by a table of llrint's time over the floor's
// for every class and way of calling, in the form of docs/performance.md.
#ifndef LLRINT_BENCH_RATIO_REPORTER_H
#define LLRINT_BENCH_RATIO_REPORTER_H

#include <benchmark/benchmark.h>

#include <cstddef>
#include <map>
#include <string>
#include <vector>

namespace llrint_bench {

// The counter in which each repetition of a benchmark reports its ratio.
inline constexpr const char *ratio_counter = "ratio";

// The median of the values (the mean of the middle two for an even count).
double median(std::vector<double> values);

// Benchmarks are named "<class>/<mode>"; each repetition reports its ratio
// in the counter above.  The table gives, per class and mode, the median of
// the repetitions' ratios with their smallest and largest; a benchmark that
// did not run, filtered out, shows as "-".  The console shows the aggregates
// over the repetitions (each repetition alone if there is one).
class RatioReporter : public benchmark::ConsoleReporter {
public:
  struct Row {
    std::string key;          // the class's part of the benchmark names
    std::string description;  // plain text, such as "|x| < 0.5"
  };
  // rows in table order; modes: the column keys.  array_size and pass_pairs
  // go into the table's heading.
  RatioReporter(std::vector<Row> rows, std::vector<std::string> modes, std::size_t array_size,
                benchmark::IterationCount pass_pairs);

  void ReportRuns(const std::vector<Run> &runs) override;
  void Finalize() override;

private:
  std::vector<Row> rows_;
  std::vector<std::string> modes_;
  std::size_t array_size_;
  benchmark::IterationCount pass_pairs_;
  std::map<std::string, std::vector<double>> ratios_;  // by benchmark name, one per repetition
};

}  // namespace llrint_bench

#endif
