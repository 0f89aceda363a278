# SPDX-License-Identifier: MIT
# 64-bit IBM Z (Debian s390x), big-endian: the high word of a double
# comes first in memory, which the library never depends on (it takes the
# words by shifts of the 64-bit encoding).  IEEE binary floating point,
# FLT_EVAL_METHOD 0.  Test programs run under qemu-s390x.

set(CMAKE_SYSTEM_PROCESSOR s390x)
set(LLRINT_TRIPLE s390x-linux-gnu)
set(LLRINT_QEMU qemu-s390x)
include(${CMAKE_CURRENT_LIST_DIR}/cross_linux_gnu.cmake)
