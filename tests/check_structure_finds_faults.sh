#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# check_structure.sh run on an object with known faults (structure_faults.cpp)
# must fail on those and nothing else:
#
#   check_structure_finds_faults.sh NM READELF FAULTY-ARCHIVE SHARED
#
# so the patterns of its relocation and section checks are shown to match
# this architecture's real absolute relocations and writable data, not only
# to pass on a library that has none.
set -uo pipefail

output=$(bash "$(dirname "${BASH_SOURCE[0]}")/check_structure.sh" "$1" "$2" "$3" "$4" "")
status=$?
echo "$output"
expected="writable data bytes, absolute relocations"
failed=$(sed -n 's/^FAIL  \([^:]*\):.*/\1/p' <<<"$output" | paste -sd, | sed 's/,/, /g')
if ((status != 0)) && [[ $failed == "$expected" ]]; then
  echo "ok    the check fails on exactly: $expected"
  exit 0
fi
echo "FAIL  the check should fail on exactly [$expected], it failed on [$failed] (status $status)"
exit 1
