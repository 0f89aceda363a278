#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# The manual page renders without a warning, as lintian checks it:
#
#   check_man_page.sh MAN PAGE
#
# runs man --warnings on the page (groff's warnings about lines it cannot
# break, tables wider than the line, unknown escapes or requests) at 80
# columns in UTF-8, and fails on any output on stderr or a non-zero exit.
# Without man (MAN is CMake's NOTFOUND value) it exits 77, which ctest
# reports as a skip.
set -euo pipefail

man=$1 page=$2
if [[ ! -x $man ]]; then
  echo "SKIPPED  man is not installed (Debian package man-db): $page not rendered"
  exit 77
fi
warnings=$(LC_ALL=C.UTF-8 MANROFFSEQ='' MANWIDTH=80 "$man" --warnings -E UTF-8 -l "$page" 2>&1 >/dev/null) ||
  { echo "FAIL  $man -l $page failed: $warnings"; exit 1; }
if [[ -n $warnings ]]; then
  echo "FAIL  $page renders with warnings:"
  echo "$warnings"
  exit 1
fi
echo "ok    $page renders without warnings"
