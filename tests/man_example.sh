#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# The program of the manual page's EXAMPLES and the output that the page
# shows for it, so that the page cannot drift from working code:
#
#   man_example.sh extract PAGE SOURCE EXPECTED
#       writes the first .EX/.EE block after ".SH EXAMPLES" to SOURCE and the
#       second to EXPECTED, with the roff escapes that the page uses (\- \e
#       \(aq \(dq) turned back into characters; any other escape or request
#       inside a block stops it with an error
#   man_example.sh run EXPECTED [--to-nearest] COMMAND...
#       runs COMMAND (the program, under the emulator of a cross build) and
#       fails unless it exits 0 and prints EXPECTED; with --to-nearest only
#       the argument and the to-nearest column are compared, for a platform
#       whose addition does not honour the other directions
set -euo pipefail

case ${1:-} in
  extract)
    page=$2 source=$3 expected=$4
    awk -v source="$source" -v expected="$expected" -v page="$page" '
      function fail(message) { print page ": " message > "/dev/stderr"; failed = 1; exit 1 }
      /^\.SH / { section = ($0 ~ /^\.SH +EXAMPLES/); if (block) fail("unterminated .EX"); next }
      !section { next }
      $0 == ".EX" { block = 1; blocks++; next }
      $0 == ".EE" { block = 0; next }
      !block { next }
      /^[.\x27]/ { fail("a request inside an EXAMPLES block: " $0) }
      {
        line = $0
        gsub(/\\-/, "-", line); gsub(/\\\(aq/, "\x27", line); gsub(/\\\(dq/, "\"", line)
        gsub(/\\e/, "\\", line)
        rest = line
        gsub(/\\n/, "", rest)
        if (rest ~ /\\/) fail("an escape not known here in an EXAMPLES block: " $0)
        print line > (blocks == 1 ? source : expected)
      }
      END {
        if (failed) exit 1
        if (blocks != 2) { print page ": EXAMPLES holds " blocks + 0 " .EX blocks, not the program and its output" > "/dev/stderr"; exit 1 }
      }' "$page"
    ;;
  run)
    expected=$2
    shift 2
    columns() { cat; }
    compared=""
    if [[ ${1:-} == --to-nearest ]]; then
      shift
      compared=" in the to-nearest column"
      columns() { awk 'NR == 1 { print $1, $2, $3; next } { print $1, $2 }'; }
    fi
    output=$("$@" | columns)
    if [[ "$output" != "$(columns <"$expected")" ]]; then
      echo "FAIL  the program of the manual page printed"
      echo "$output"
      echo "where the page shows"
      columns <"$expected"
      exit 1
    fi
    echo "$output"
    echo "ok    the manual page's example prints what the page shows$compared"
    ;;
  *)
    echo "usage: man_example.sh extract PAGE SOURCE EXPECTED | run EXPECTED COMMAND..." >&2
    exit 2
    ;;
esac
