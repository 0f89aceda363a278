#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# Builds the library, installs it into install/ inside the checkout, then
# builds the example against that installation (find_package(llrint)) and
# runs it.  Needs CMake and a C/C++ compiler; extra arguments go to the
# example as values.
set -euo pipefail
cd "$(dirname "$0")/.."

prefix="$PWD/install"
cmake -S . -B build/release -DCMAKE_BUILD_TYPE=Release -DBUILD_TESTING=OFF
cmake --build build/release --parallel
cmake --install build/release --prefix "$prefix"

cmake -S examples -B build/example -DCMAKE_BUILD_TYPE=Release -DCMAKE_PREFIX_PATH="$prefix"
cmake --build build/example --parallel
build/example/llrint_table "$@"
