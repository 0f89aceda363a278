// SPDX-License-Identifier: MIT
// The console report, followed by a table of llrint's time over the floor's
// for every class and way of calling.
#ifndef LLRINT_BENCH_RATIO_REPORTER_H
#define LLRINT_BENCH_RATIO_REPORTER_H

#include <benchmark/benchmark.h>

#include <map>
#include <string>
#include <vector>

namespace llrint_bench {

// Benchmarks are named "<class>/<mode>/llrint" and "<class>/<mode>/floor";
// each pair measured in the run gives one ratio, of the medians of their CPU
// times over the repetitions (one repetition: its time).  A benchmark that
// did not run, filtered out, shows as "-".
class RatioReporter : public benchmark::ConsoleReporter {
public:
  // rows: (class key, description), in table order; modes: column keys.
  RatioReporter(std::vector<std::pair<std::string, std::string>> rows,
                std::vector<std::string> modes);

  void ReportRuns(const std::vector<Run> &runs) override;
  void Finalize() override;

private:
  // The median CPU time of a benchmark's repetitions, 0 if it did not run.
  double time_of(const std::string &name) const;

  std::vector<std::pair<std::string, std::string>> rows_;
  std::vector<std::string> modes_;
  std::map<std::string, std::vector<double>> times_;  // by benchmark name
  std::map<std::string, double> medians_;             // when only aggregates are reported
};

}  // namespace llrint_bench

#endif
