#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# The installed package as callers use it:
#
#   check_install.sh CMAKE BUILD_DIR SOURCE_DIR C_COMPILER
#
# installs BUILD_DIR into a fresh prefix, builds the example against it with
# find_package(llrint) and runs it, then builds a C caller with the flags that
# pkg-config gives for llrint and runs that.  CXX, CFLAGS, CXXFLAGS and
# LDFLAGS, when set, build both callers (a flavour's library needs callers
# built like it).
set -euo pipefail

cmake=$1 build=$2 source=$3 cc=$4
prefix=$(mktemp -d)
trap 'rm -rf "$prefix"' EXIT

"$cmake" --install "$build" --prefix "$prefix/usr" >/dev/null
page=$(find "$prefix/usr" -path '*/man/man3/llrint.3llrint')
[[ -n $page ]] || { echo "FAIL  no man3/llrint.3llrint under the prefix"; exit 1; }
echo "manual page: ${page#"$prefix/"}"

"$cmake" -S "$source/examples" -B "$prefix/example" -DCMAKE_PREFIX_PATH="$prefix/usr" >/dev/null
"$cmake" --build "$prefix/example" >/dev/null
row=$("$prefix/example/llrint_table" 2.5)
echo "$row"
# 2.5 to nearest, upward, downward, toward zero.
grep -Eq '^2\.5 +0x1\.4p\+1 +2 +3 +2 +2$' <<<"$row"

pc_dir=$(dirname "$(find "$prefix/usr" -name llrint.pc)")
flags=$(PKG_CONFIG_PATH="$pc_dir" pkg-config --cflags --libs llrint)
echo "pkg-config: $flags"
# shellcheck disable=SC2086  # the flags are lists of words
"$cc" ${CFLAGS:-} -std=c11 -Wall -Wextra -Werror -pedantic "$source/tests/c_caller_test.c" $flags \
  -lm ${LDFLAGS:-} -o "$prefix/c_caller"
# A shared flavour is found where pkg-config says the library lives.
LD_LIBRARY_PATH="$(PKG_CONFIG_PATH="$pc_dir" pkg-config --variable=libdir llrint)" "$prefix/c_caller"
echo "installed package: usable from CMake and from pkg-config"
