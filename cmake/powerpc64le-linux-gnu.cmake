# SPDX-License-Identifier: MIT
# 64-bit little-endian POWER (Debian ppc64el), ELFv2 ABI: double
# arithmetic in the floating-point registers, FLT_EVAL_METHOD 0.  Test
# programs run under qemu-ppc64le.

set(CMAKE_SYSTEM_PROCESSOR ppc64le)
set(LLRINT_TRIPLE powerpc64le-linux-gnu)
set(LLRINT_QEMU qemu-ppc64le)
include(${CMAKE_CURRENT_LIST_DIR}/cross_linux_gnu.cmake)
