#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# Builds the host benchmarks (the bench preset) and runs them; the output ends
# with the table of llrint's time over the floor's, per class, throughput and
# latency, in the form of docs/performance.md, headed by the CPU, compiler and
# date.  Extra arguments go to the benchmark program, after the defaults
# below (a later flag wins), e.g. --benchmark_filter=rounding or
# --benchmark_repetitions=5.
#
# Each benchmark alternates passes of llrint and of the floor over the same
# array (bench/llrint_benchmark.cpp); each repetition gives one ratio, and the
# table shows their median and range.  About 15 seconds.  On a busy machine
# the ratios are steadier with the run pinned to one CPU:
# taskset -c N scripts/run-benchmarks.sh
#
# Needs Google Benchmark (Debian: libbenchmark-dev; installed first if
# missing, as root).
set -euo pipefail
cd "$(dirname "$0")/.."

source scripts/install-missing-packages.sh
install_missing_packages libbenchmark-dev

cmake --workflow --preset bench --fresh >/dev/null
# Repetitions interleaved at random, so that a slow stretch of the machine is
# spread over the classes rather than falling on one.
exec build/bench/bench/llrint_benchmark --benchmark_repetitions=20 \
  --benchmark_enable_random_interleaving=true "$@"
