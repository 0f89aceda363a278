# SPDX-License-Identifier: MIT
# 32-bit little-endian MIPS (Debian mipsel), O32 ABI with hardware
# floating point (MIPS32R2, FPXX): FLT_EVAL_METHOD 0.  Test programs run
# under qemu-mipsel.

set(CMAKE_SYSTEM_PROCESSOR mips)
set(LLRINT_TRIPLE mipsel-linux-gnu)
set(LLRINT_QEMU qemu-mipsel)
include(${CMAKE_CURRENT_LIST_DIR}/cross_linux_gnu.cmake)
