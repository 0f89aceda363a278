// SPDX-License-Identifier: MIT
#include "ratio_reporter.h"

#include <algorithm>
#include <cstdio>
#include <ostream>
#include <utility>

namespace llrint_bench {
namespace {

double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  const std::size_t n = v.size();
  return n % 2 ? v[n / 2] : (v[n / 2 - 1] + v[n / 2]) / 2;
}

}  // namespace

RatioReporter::RatioReporter(std::vector<std::pair<std::string, std::string>> rows,
                             std::vector<std::string> modes)
    : ConsoleReporter(OO_Tabular), rows_(std::move(rows)), modes_(std::move(modes)) {}

void RatioReporter::ReportRuns(const std::vector<Run> &runs) {
  ConsoleReporter::ReportRuns(runs);
  for (const Run &run : runs) {
    if (run.error_occurred) continue;
    const std::string &name = run.run_name.function_name;
    if (run.run_type == Run::RT_Iteration)
      times_[name].push_back(run.GetAdjustedCPUTime());
    else if (run.aggregate_name == "median")  // repetitions reported as aggregates only
      medians_[name] = run.GetAdjustedCPUTime();
  }
}

double RatioReporter::time_of(const std::string &name) const {
  if (const auto times = times_.find(name); times != times_.end()) return median(times->second);
  if (const auto reported = medians_.find(name); reported != medians_.end())
    return reported->second;
  return 0;
}

void RatioReporter::Finalize() {
  ConsoleReporter::Finalize();
  std::ostream &out = GetOutputStream();
  char line[160];
  out << "\nllrint over the floor ((b + x) - b and a truncating conversion), median CPU time\n";
  std::snprintf(line, sizeof line, "%-20s", "class");
  out << line;
  for (const std::string &mode : modes_) {
    std::snprintf(line, sizeof line, " %12s", mode.c_str());
    out << line;
  }
  out << '\n';
  for (const auto &[key, description] : rows_) {
    std::snprintf(line, sizeof line, "%-20s", description.c_str());
    out << line;
    for (const std::string &mode : modes_) {
      const std::string prefix = key + "/" + mode + "/";
      const double function = time_of(prefix + "llrint");
      const double floor = time_of(prefix + "floor");
      if (function > 0 && floor > 0)
        std::snprintf(line, sizeof line, " %12.2f", function / floor);
      else
        std::snprintf(line, sizeof line, " %12s", "-");  // not measured in this run
      out << line;
    }
    out << '\n';
  }
}

}  // namespace llrint_bench
