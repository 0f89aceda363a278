# SPDX-License-Identifier: MIT
# 64-bit RISC-V (Debian riscv64), RV64GC with the LP64D ABI: double
# arithmetic in the F/D registers, FLT_EVAL_METHOD 0.  Test programs run
# under qemu-riscv64.

set(CMAKE_SYSTEM_PROCESSOR riscv64)
set(LLRINT_TRIPLE riscv64-linux-gnu)
set(LLRINT_QEMU qemu-riscv64)
include(${CMAKE_CURRENT_LIST_DIR}/cross_linux_gnu.cmake)
