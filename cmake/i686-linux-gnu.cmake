# SPDX-License-Identifier: MIT
# 32-bit x86 with x87 floating point: double expressions are evaluated with
# 64-bit significands (FLT_EVAL_METHOD 2).  Test programs run natively through
# the cross toolchain's own dynamic loader and libraries.

set(CMAKE_SYSTEM_NAME Linux)
set(CMAKE_SYSTEM_PROCESSOR i686)

set(LLRINT_TRIPLE i686-linux-gnu)
set(CMAKE_C_COMPILER ${LLRINT_TRIPLE}-gcc)
set(CMAKE_CXX_COMPILER ${LLRINT_TRIPLE}-g++)
set(CMAKE_C_FLAGS_INIT "-march=i686 -mfpmath=387")
set(CMAKE_CXX_FLAGS_INIT "-march=i686 -mfpmath=387")

# Appended, so that a caller can add roots of its own (an installed llrint).
list(APPEND CMAKE_FIND_ROOT_PATH /usr/${LLRINT_TRIPLE})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

set(CMAKE_CROSSCOMPILING_EMULATOR
  /usr/${LLRINT_TRIPLE}/lib/ld-linux.so.2 --library-path /usr/${LLRINT_TRIPLE}/lib)
