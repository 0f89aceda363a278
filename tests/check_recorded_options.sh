#!/usr/bin/env bash
# The library object was compiled with the given options, as the compiler
# recorded them (-frecord-gcc-switches):
#
#   check_recorded_options.sh READELF ARCHIVE OPTION...
#
# This shows which options the build really gave the compiler: a flavour that
# reaches this test was compiled with them and did not stop at an #error.
set -euo pipefail

readelf=$1 archive=$2
shift 2
failures=0

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
(cd "$work" && ar x "$archive")
objects=("$work"/*.o)
if ((${#objects[@]} != 1)); then
  echo "FAIL  expected one object in $archive, found ${#objects[@]}"
  exit 1
fi
recorded=$("$readelf" --string-dump=.GCC.command.line "${objects[0]}" 2>/dev/null |
  sed -n 's/^ *\[ *[0-9a-f]*\] *//p' | tr '\n' ' ')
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
