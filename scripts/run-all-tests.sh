#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# Installs what the tests need (Debian packages, as root), then builds and runs
# every test on the host, on armel under qemu-arm and on i686, then on the
# other Debian architectures under qemu-user and the other armel and i686
# builds (Thumb, Clang, SSE2; see docs/platforms.md), the bare-metal
# Cortex-M0+, M3, M4F and M33 builds under qemu-system-arm, then the host
# suite in the other build flavours (GCC 12 and Clang 14 at -O0, -O2, -O3,
# GCC's -O3 libraries proved as a user's build is, ctest -L prove; with
# link-time optimisation and with a -ffast-math library; under
# AddressSanitizer with UndefinedBehaviorSanitizer and under ThreadSanitizer),
# then a minute of fuzzing, the proof of the IR, then the benchmark's build and
# the armel and Cortex-M instruction counts, the Debian packages for the host
# (with the Cortex-M package libllrint-arm-none-eabi-dev) and every other
# Debian release architecture, the proof of the machine code that
# every architecture's packages and the presets' libraries hold, and last
# the DEP-8 test under
# autopkgtest, which installs the host's packages and removes them again.
# Exits non-zero if any step fails; a platform or flavour that cannot build
# or run fails its step.  Each step's wall time is printed at the end.
set -uo pipefail
cd "$(dirname "$0")/.."
run_start=$EPOCHREALTIME
# The wall time the whole run is built to stay within on a machine of two
# cores (taskset -c 0,1), printed at the end beside the time it took.
two_core_budget_seconds=3000

packages=(
  cmake make g++ gcc binutils pkg-config  # build
  libgtest-dev googletest                 # GoogleTest: host library, sources for the cross targets
  libmpfr-dev                             # the oracle of the differential tests
  g++-arm-linux-gnueabi qemu-user         # armel and its emulator
  g++-i686-linux-gnu                      # i686 with x87 doubles
  g++-aarch64-linux-gnu g++-arm-linux-gnueabihf g++-powerpc64le-linux-gnu  # the other Debian
  g++-s390x-linux-gnu g++-riscv64-linux-gnu                                # architectures, with
  g++-mips64el-linux-gnuabi64 g++-mipsel-linux-gnu                         # hardware doubles
  gcc-12 g++-12                           # the GCC flavours, and its sanitizer runtimes
  clang-14 libclang-rt-14-dev             # the Clang flavours; its sanitizer runtimes and libFuzzer
  llvm-14 llvm-14-linker-tools            # Clang's LTO: llvm-ar for the archive, the linker plugin
  libbenchmark-dev                        # Google Benchmark, for the benchmark's build
  dpkg-dev debhelper lintian              # the Debian packages: their builds and lintian
  autopkgtest                             # their DEP-8 test, as Debian runs it; apt-utils, which it
  "apt-utils=$(dpkg-query -W -f='${Version}' apt)"  # needs, at the installed apt's version (not the
                                          # security archive's newer one, which would upgrade apt)
  python3-z3                              # Z3, for the proofs of the IR and of the machine code
  python3-capstone python3-unicorn        # the machine code's decoder, and the emulator that checks its models
  man-db groff-base                       # the manual page, rendered with warnings as errors
)
# The bare-metal Cortex-M builds' compiler and emulator, without their
# recommends: the compiler's is newlib, a C library, and these builds have
# none (their tests bring their own start-up and semihosting code); the
# emulator's (firmware, GUI, image tools) are not needed for -kernel images.
bare_metal_packages=(gcc-arm-none-eabi binutils-arm-none-eabi qemu-system-arm)
source scripts/install-missing-packages.sh
install_missing_packages "${packages[@]}" || exit 1
install_missing_packages --no-install-recommends "${bare_metal_packages[@]}" || exit 1

export CMAKE_BUILD_PARALLEL_LEVEL=${CMAKE_BUILD_PARALLEL_LEVEL:-$(nproc)}
export CTEST_PARALLEL_LEVEL=${CTEST_PARALLEL_LEVEL:-$(nproc)}

failed=()
timings=()
step() {  # step NAME COMMAND...
  echo
  echo "== $1"
  local name=$1 start=$EPOCHREALTIME result
  shift
  if "$@"; then result=passed; else result=FAILED; failed+=("$name"); fi
  local seconds
  seconds=$(awk -v a="$start" -v b="$EPOCHREALTIME" 'BEGIN { printf "%.1f", b - a }')
  echo "== $name: $result (${seconds} s)"
  timings+=("$(printf '%-22s %-6s %7s s' "$name" "$result" "$seconds")")
}

# Every workflow preset, in the order of CMakePresets.json: the three
# platforms, the host suite in each other flavour, the fuzzer (its preset runs
# it for a minute; see tests/fuzz), the proof (prover/ir, wired in tests/proof) and the
# benchmark's build (it runs apart: scripts/run-benchmarks.sh).  A preset
# added there is run here.
mapfile -t workflows < <(cmake --workflow --list-presets | sed -n 's/^ *"\([^"]*\)".*/\1/p')
if ((${#workflows[@]} == 0)); then
  echo "FAILED: cmake lists no workflow presets" >&2
  exit 1
fi
# The machine-code proof reads the Debian packages, so it runs after their
# steps below.
after_packages=(machine-code)
for workflow in "${workflows[@]}"; do
  [[ " ${after_packages[*]} " == *" $workflow "* ]] && continue
  step "$workflow" cmake --workflow --preset "$workflow" --fresh
done

# The armel instruction counts must come out: that run also fails if a call
# executes anything outside llrint and the two support routines.
step armel-counts bash scripts/count-armel-instructions.sh
# And the Cortex-M0+ and M3 counts under qemu-system-arm, which fail the same
# way, and for a count below its class's floor.
step cortex-m-counts bash scripts/count-cortex-m-instructions.sh

# The Debian packages: built for the host (the host suite runs in the build,
# with Debian's flags; the arch-all Cortex-M package too) and cross-built
# for every other Debian release architecture (no tests in those builds),
# lintian on every set, each set unpacked and used by callers (under
# qemu-user, or natively for i386), then one more build of every set in
# another folder that must give the same bytes as the first.
host_arch=$(dpkg --print-architecture)
mapfile -t cross_archs < <(bash scripts/cross-build-debian-packages.sh --architectures)
if ((${#cross_archs[@]} == 0)); then
  echo "FAILED: scripts/cross-build-debian-packages.sh lists no architectures" >&2
  failed+=(debian-architectures)
fi
step debian-host bash scripts/build-debian-packages.sh
for arch in "${cross_archs[@]}"; do
  step "debian-$arch" bash scripts/cross-build-debian-packages.sh "$arch"
done
changes=("build/debian/$host_arch/"*.changes)
for arch in "${cross_archs[@]}"; do changes+=("build/debian/$arch/"*.changes); done
step debian-lintian lintian --fail-on error,warning "${changes[@]}"
step debian-check-host bash scripts/check-debian-packages.sh "$host_arch"
# The host build's Cortex-M package: installed for the length of its check
# (its files are under /usr/lib/arm-none-eabi, which no other step reads),
# and removed again.
step debian-check-cortex-m bash scripts/check-debian-arm-none-eabi-package.sh
for arch in "${cross_archs[@]}"; do
  step "debian-check-$arch" bash scripts/check-debian-packages.sh "$arch"
done
step debian-reproducible bash scripts/check-debian-reproducible.sh --first-built "$host_arch" \
  "${cross_archs[@]}"

# The machine code that every architecture's packages ship and the presets'
# libraries hold, proved (prover/, wired in tests/proof), with each model checked against
# Unicorn, qemu-user or this machine's processor; the architectures' tests
# (labels machine-code-ARCH) run side by side.
for workflow in "${after_packages[@]}"; do
  step "$workflow" cmake --workflow --preset "$workflow" --fresh
done

# Last, as no step before may find libllrint installed: the DEP-8 test under
# autopkgtest's null runner, which installs the host's packages on this
# machine; the script removes them again.
step debian-autopkgtest bash scripts/run-debian-autopkgtest.sh

# How much of the 2^32 high words each step's exhaustive sweep took, and how
# fast: a strided sweep says NOT EXHAUSTIVE here, not only in its test log.
echo
echo "== exhaustive sweep of each step"
for log in build/*/Testing/Temporary/LastTest.log; do
  preset=${log#build/}
  grep -E '^llrint sweep: (EXHAUSTIVE|NOT EXHAUSTIVE|in all)' "$log" | sed "s|^llrint sweep:|${preset%%/*}:|"
done

echo
echo "== wall time of each step"
printf '%s\n' "${timings[@]}"
echo
run_seconds=$(awk -v a="$run_start" -v b="$EPOCHREALTIME" 'BEGIN { printf "%.0f", b - a }')
echo "== the whole run: ${run_seconds} s on $(nproc) core(s); built to take at most" \
  "${two_core_budget_seconds} s ($((two_core_budget_seconds / 60)) minutes) on two (taskset -c 0,1)"
echo
if ((${#failed[@]})); then
  echo "FAILED: ${failed[*]}"
  exit 1
fi
echo "all test steps passed"
