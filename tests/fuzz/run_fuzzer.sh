#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# A fuzzing run bounded in time that fails on any finding:
#
#   run_fuzzer.sh FUZZER SEED_CORPUS WORK_DIR SECONDS JOBS
#
# JOBS processes fuzz for SECONDS each, in parallel, starting from the seed
# corpus, which is only read.  WORK_DIR (in the build tree) is emptied first
# and receives the inputs found on the way (corpus/), the input of any
# finding (artifacts/) and each job's log.  Fails if a job fails or leaves an
# artefact.
set -uo pipefail

fuzzer=$1 seeds=$2 work=$3 seconds=$4 jobs=$5

rm -rf "$work"
mkdir -p "$work/corpus" "$work/artifacts" || exit 1
cd "$work" || exit 1

echo "fuzzing for ${seconds}s in $jobs jobs, seeds from $seeds"
"$fuzzer" -max_len=9 -len_control=0 -max_total_time="$seconds" -jobs="$jobs" -workers="$jobs" \
  -print_final_stats=1 -artifact_prefix="$work/artifacts/" "$work/corpus" "$seeds"
status=$?

for log in fuzz-*.log; do
  [[ -e $log ]] || continue
  echo "-- $log: $(grep -E '^stat::(number_of_executed_units|new_units_added):' "$log" |
    tr '\n' ' ')"
done
echo "inputs in the corpus: $(find "$work/corpus" -type f | wc -l)"

artifacts=("$work"/artifacts/*)
if [[ -e ${artifacts[0]} ]]; then
  for artifact in "${artifacts[@]}"; do
    echo "FINDING: $artifact ($(od -An -tx1 "$artifact" | tr -s ' \n' ' '))"
  done
  exit 1
fi
if ((status != 0)); then
  echo "FAILED: the fuzzer exited with status $status"
  exit 1
fi
echo "no finding"
