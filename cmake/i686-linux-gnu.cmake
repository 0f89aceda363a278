# SPDX-License-Identifier: MIT
# 32-bit x86 with x87 floating point: double expressions are evaluated with
# 64-bit significands (FLT_EVAL_METHOD 2).  Test programs run natively through
# the cross toolchain's own dynamic loader and libraries.

set(CMAKE_SYSTEM_PROCESSOR i686)

set(LLRINT_TRIPLE i686-linux-gnu)
set(LLRINT_TARGET_FLAGS "-march=i686 -mfpmath=387")
include(${CMAKE_CURRENT_LIST_DIR}/cross_linux_gnu.cmake)

set(CMAKE_CROSSCOMPILING_EMULATOR
  /usr/${LLRINT_TRIPLE}/lib/ld-linux.so.2 --library-path /usr/${LLRINT_TRIPLE}/lib)
