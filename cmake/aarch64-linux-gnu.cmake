# SPDX-License-Identifier: MIT
# 64-bit ARM (Debian arm64): double arithmetic in the FP/SIMD registers,
# FLT_EVAL_METHOD 0.  Test programs run under qemu-aarch64.

set(CMAKE_SYSTEM_PROCESSOR aarch64)
set(LLRINT_TRIPLE aarch64-linux-gnu)
set(LLRINT_QEMU qemu-aarch64)
include(${CMAKE_CURRENT_LIST_DIR}/cross_linux_gnu.cmake)
