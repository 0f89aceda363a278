#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# A negative control: the command must fail with STATUS and print a line
# matching PATTERN (grep -E), so that a runner or image that passes whatever
# happens, or fails for another reason, is caught:
#
#   expect_failure.sh STATUS PATTERN COMMAND...
set -uo pipefail

expected=$1 pattern=$2
shift 2
output=$("$@" 2>&1)
status=$?
echo "$output"
if ((status == expected)) && grep -Eq "$pattern" <<<"$output"; then
  echo "ok    failed as it must: status $status and a line matching /$pattern/"
  exit 0
fi
echo "FAIL  expected status $expected and a line matching /$pattern/, got status $status"
exit 1
