# SPDX-License-Identifier: MIT
# 32-bit little-endian ARM with software floating point (Debian armel):
# double arithmetic is done by the support routines __adddf3 and __subdf3.
# Test programs run under qemu-arm with the target's libraries.

set(CMAKE_SYSTEM_PROCESSOR arm)
set(LLRINT_TRIPLE arm-linux-gnueabi)
set(LLRINT_QEMU qemu-arm)
set(LLRINT_TARGET_FLAGS "-mfloat-abi=soft -mlittle-endian")
include(${CMAKE_CURRENT_LIST_DIR}/cross_linux_gnu.cmake)
