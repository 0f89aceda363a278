#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# The library object was compiled with the given options, as the compiler
# recorded them (-frecord-gcc-switches):
#
#   check_recorded_options.sh READELF ARCHIVE OPTION...
#
# This shows which options the build really gave the compiler: a flavour that
# reaches this test was compiled with them and did not stop at an #error.
# GCC records no preprocessor options, Clang records them as "-D NAME": a
# definition is checked with Clang, and written back as -DNAME here.
set -euo pipefail

readelf=$1 archive=$2
shift 2
failures=0

source "$(dirname "${BASH_SOURCE[0]}")/support/library_object.sh"
library_object "$archive"
recorded=$("$readelf" --string-dump=.GCC.command.line "$object" 2>/dev/null |
  sed -n 's/^ *\[ *[0-9a-f]*\] *//p' | tr '\n' ' ' | sed 's/ -D / -D/g')
echo "recorded: $recorded"

for option in "$@"; do
  if [[ " $recorded " == *" $option "* ]]; then
    echo "ok    compiled with $option"
  else
    echo "FAIL  not compiled with $option"
    failures=$((failures + 1))
  fi
done

exit $((failures > 0))
