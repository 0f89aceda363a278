# SPDX-License-Identifier: MIT
# 32-bit ARM with VFP doubles and the hard-float ABI (Debian armhf):
# Debian's compiler defaults to ARMv7-A, Thumb-2 code and VFPv3-D16.
# Test programs run under qemu-arm.

set(CMAKE_SYSTEM_PROCESSOR arm)
set(LLRINT_TRIPLE arm-linux-gnueabihf)
set(LLRINT_QEMU qemu-arm)
include(${CMAKE_CURRENT_LIST_DIR}/cross_linux_gnu.cmake)
