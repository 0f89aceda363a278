// SPDX-License-Identifier: MIT
#include "ratio_reporter.h"

#include <algorithm>
#include <cstdio>
#include <ctime>
#include <fstream>
#include <ostream>
#include <utility>

namespace llrint_bench {
namespace {

// The CPU as the kernel names it, with its family, model and stepping: a
// virtual machine's model name can be as short as "AMD EPYC".
std::string cpu_name() {
  std::ifstream cpuinfo("/proc/cpuinfo");
  std::map<std::string, std::string> fields;
  // Reading stops at the first blank line, which ends the first processor's block, so the fields
  // describe one processor. If the file cannot be opened the loop body never runs and the map
  // stays empty.
  for (std::string line; std::getline(cpuinfo, line) && !line.empty();) {
    const std::size_t colon = line.find(':');
    if (colon == std::string::npos) continue;
    std::string name = line.substr(0, colon);
    // Names are padded with tabs before the colon; without this trim the lookups below would miss.
    name.erase(name.find_last_not_of(" \t") + 1);
    // Skips the colon and the space after it. A line that ends at its colon has size colon + 1,
    // where substr(colon + 2) would throw, so it gets an empty value.
    fields.emplace(name, colon + 2 <= line.size() ? line.substr(colon + 2) : "");
  }
  if (!fields.count("model name")) return "unknown CPU";
  return fields["model name"] + " (" + fields["vendor_id"] + " family " + fields["cpu family"] +
         ", model " + fields["model"] + ", stepping " + fields["stepping"] + ")";
}

std::string load_average() {
  std::ifstream loadavg("/proc/loadavg");
  std::string one, five, fifteen;
  if (!(loadavg >> one >> five >> fifteen)) return "unknown";
  return one + ", " + five + ", " + fifteen;
}

// A class's description as a Markdown table cell: code, with its bars escaped.
std::string cell(const std::string &description) {
  // For example, "|x| < 0.5" becomes `\|x\| < 0.5` in backquotes, while "NaN" is returned as it
  // is.
  if (description.find('|') == std::string::npos) return description;
  std::string escaped;
  for (const char c : description) {
    if (c == '|') escaped += '\\';
    escaped += c;
  }
  return "`" + escaped + "`";
}

}  // namespace

// Sorts its own copy, so the caller's order is kept. Needs at least one value: 4, 1, 3, 2 gives (2
// + 3) / 2 = 2.5.
double median(std::vector<double> values) {
  std::sort(values.begin(), values.end());
  const std::size_t n = values.size();
  return n % 2 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2;
}

RatioReporter::RatioReporter(std::vector<Row> rows, std::vector<std::string> modes,
                             std::size_t array_size, benchmark::IterationCount pass_pairs)
    : ConsoleReporter(OO_Tabular), rows_(std::move(rows)), modes_(std::move(modes)),
      array_size_(array_size), pass_pairs_(pass_pairs) {}

void RatioReporter::ReportRuns(const std::vector<Run> &runs) {
  std::vector<Run> shown;
  for (const Run &run : runs) {
    // Single repetitions of a repeated benchmark are kept off the console, but their ratios are
    // still collected below.
    const bool repeated = run.run_type == Run::RT_Iteration && run.repetitions > 1;
    if (!repeated) shown.push_back(run);
    // Aggregates carry counters too; counting them would add means and deviations to the
    // repetitions' ratios.
    if (run.error_occurred || run.run_type != Run::RT_Iteration) continue;
    // function_name is the registered "class/mode" name without the suffixes for iterations and
    // manual time, so it matches the key Finalize builds.
    if (const auto ratio = run.counters.find(ratio_counter); ratio != run.counters.end())
      ratios_[run.run_name.function_name].push_back(ratio->second.value);
  }
  if (!shown.empty()) ConsoleReporter::ReportRuns(shown);
}

void RatioReporter::Finalize() {
  ConsoleReporter::Finalize();
  std::ostream &out = GetOutputStream();
  // Filtered-out benchmarks have no entry, so the heading takes the largest count found.
  std::size_t repetitions = 0;
  for (const auto &[name, ratios] : ratios_)
    repetitions = std::max(repetitions, ratios.size());

  char date[16] = "";
  const std::time_t now = std::time(nullptr);
  // The date is in UTC; its ten characters and the terminator fit the buffer.
  std::strftime(date, sizeof date, "%Y-%m-%d", std::gmtime(&now));
  out << "\nx86-64 host: " << cpu_name() << ", compiler " << __VERSION__ << ", " << date
      << ", load average " << load_average() << " at the end\n"
      << "llrint's time over the floor's ((b + x) - b and a truncating conversion) on arrays of "
      << array_size_ << " arguments: the median of " << repetitions
      << " repetitions, smallest-largest in parentheses; each repetition is the ratio of the "
         "median times of "
      << pass_pairs_ << " alternating passes of each function\n\n";

  std::string header = "| class |", rule = "|-------|";
  for (const std::string &mode : modes_) {
    header += " " + mode + " |";
    rule += "-----------:|";
  }
  out << header << '\n' << rule << '\n';
  char text[96];
  for (const Row &row : rows_) {
    std::string line = "| " + cell(row.description) + " |";
    for (const std::string &mode : modes_) {
      // find, unlike operator[], adds no empty entry for a benchmark that did not run.
      const auto found = ratios_.find(row.key + "/" + mode);
      if (found == ratios_.end() || found->second.empty()) {
        line += " - |";  // not measured in this run
        continue;
      }
      const std::vector<double> &ratios = found->second;
      const auto [low, high] = std::minmax_element(ratios.begin(), ratios.end());
      // Ratios 1.10, 1.40 and 1.20 print as "1.20 (1.10–1.40)"; a single one has no spread to
      // show.
      if (ratios.size() > 1)
        std::snprintf(text, sizeof text, " %.2f (%.2f–%.2f) |", median(ratios), *low, *high);
      else
        std::snprintf(text, sizeof text, " %.2f |", ratios.front());
      line += text;
    }
    out << line << '\n';
  }
}

}  // namespace llrint_bench
