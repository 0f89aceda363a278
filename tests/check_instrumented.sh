#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# The library object of a sanitizer build is instrumented by each sanitizer:
#
#   check_instrumented.sh NM ARCHIVE SANITIZER...
#
# SANITIZER is a name of -fsanitize= (address, undefined, thread,
# fuzzer-no-link); the object must call into that sanitizer's runtime, so
# that a fault in the library itself is caught, not only one in the tests.
set -euo pipefail

nm=$1 archive=$2
shift 2
failures=0

source "$(dirname "${BASH_SOURCE[0]}")/support/library_object.sh"
library_object "$archive"
undefined=$("$nm" --undefined-only --format=posix "$object" | awk '{print $1}')

for sanitizer in "$@"; do
  case $sanitizer in
  address) prefix=__asan_ ;;
  undefined) prefix=__ubsan_ ;;
  thread) prefix=__tsan_ ;;
  fuzzer-no-link) prefix=__sanitizer_cov_ ;;
  *)
    echo "FAIL  $sanitizer: no runtime known for this sanitizer"
    failures=$((failures + 1))
    continue
    ;;
  esac
  calls=$(grep -c "^$prefix" <<<"$undefined" || true)
  if ((calls > 0)); then
    printf 'ok    %s: %d %s* symbols, e.g. %s\n' "$sanitizer" "$calls" "$prefix" \
      "$(grep -m1 "^$prefix" <<<"$undefined")"
  else
    printf 'FAIL  %s: the object calls nothing named %s*\n' "$sanitizer" "$prefix"
    failures=$((failures + 1))
  fi
done

exit $((failures > 0))
