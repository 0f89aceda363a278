#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# Builds the host benchmarks (the bench preset) and runs them; the last table
# of the output is llrint's CPU time over the floor's, per class, throughput
# and latency.  Extra arguments go to the benchmark program, after the
# defaults below (a later flag wins), e.g. --benchmark_filter=rounding.
#
# Needs Google Benchmark (Debian: libbenchmark-dev).  On a shared machine the
# ratios are steadier with the run pinned to one CPU: taskset -c N scripts/...
set -euo pipefail
cd "$(dirname "$0")/.."

if ! dpkg-query -W -f='${Status}' libbenchmark-dev 2>/dev/null | grep -q 'install ok installed'; then
  if [[ $(id -u) -ne 0 ]]; then
    echo "run as root, or install the Debian package libbenchmark-dev first" >&2
    exit 1
  fi
  apt-get update && DEBIAN_FRONTEND=noninteractive apt-get install -y libbenchmark-dev
fi

cmake --workflow --preset bench >/dev/null
# Repetitions interleaved at random, so that a slow stretch of the machine
# falls on llrint and on the floor alike; the ratios use the medians.
exec build/bench/bench/llrint_benchmark --benchmark_repetitions=5 \
  --benchmark_enable_random_interleaving=true --benchmark_report_aggregates_only=false "$@"
