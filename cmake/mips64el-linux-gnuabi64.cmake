# SPDX-License-Identifier: MIT
# 64-bit little-endian MIPS (Debian mips64el), N64 ABI with hardware floating
# point (MIPS64R2): FLT_EVAL_METHOD 0.  Test programs run under qemu-mips64el
# as a MIPS64R2-generic CPU: the default CPU model of qemu-mips64el ignores
# writes to the rounding field of FCSR, so fesetround would return 0 and
# leave the direction at to nearest.

set(CMAKE_SYSTEM_PROCESSOR mips64)
set(LLRINT_TRIPLE mips64el-linux-gnuabi64)
set(LLRINT_QEMU qemu-mips64el -cpu MIPS64R2-generic)
include(${CMAKE_CURRENT_LIST_DIR}/cross_linux_gnu.cmake)
