#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# The image's link map: every libgcc member it links comes from the core's
# multilib, and the double addition (__aeabi_dadd's member) is among them:
#
#   check_libgcc.sh MAP MULTILIB
set -uo pipefail

map=$1 multilib=$2
members=$(grep -oE '[^ ]*/libgcc\.a\([^)]*\)' "$map" | sort -u)
echo "$members"
archives=$(sed 's/(.*//' <<<"$members" | sort -u)
if [[ -z $members ]]; then
  echo "FAIL  the map names no libgcc member"
  exit 1
fi
if [[ $archives != */"$multilib"/libgcc.a || $(wc -l <<<"$archives") -ne 1 ]]; then
  echo "FAIL  expected one libgcc, of $multilib; got: $archives"
  exit 1
fi
if ! grep -Eq '^ *0x[0-9a-f]+ +__aeabi_dadd$' "$map"; then
  echo "FAIL  the map does not place __aeabi_dadd"
  exit 1
fi
echo "ok    libgcc of $multilib, with __aeabi_dadd"
