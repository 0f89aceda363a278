#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# The manual page renders without a warning, as lintian checks it:
#
#   check_man_page.sh MAN PAGE
#
# runs man --warnings on the page (groff's warnings about lines it cannot
# break, tables wider than the line, unknown escapes or requests) at 80
# columns in UTF-8, and fails on any output on stderr or a non-zero exit.
set -euo pipefail

man=$1 page=$2
warnings=$(LC_ALL=C.UTF-8 MANROFFSEQ='' MANWIDTH=80 "$man" --warnings -E UTF-8 -l "$page" 2>&1 >/dev/null) ||
  { echo "FAIL  $man -l $page failed: $warnings"; exit 1; }
if [[ -n $warnings ]]; then
  echo "FAIL  $page renders with warnings:"
  echo "$warnings"
  exit 1
fi
echo "ok    $page renders without warnings"
