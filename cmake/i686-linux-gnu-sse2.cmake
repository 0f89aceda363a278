# SPDX-License-Identifier: MIT
# 32-bit x86 with double arithmetic in the SSE2 unit (-mfpmath=sse): each
# operation rounds once, to double, and FLT_EVAL_METHOD is 0.  Arguments still
# pass on the stack and results return in the x87 st(0), as the i386 ABI
# says.  Otherwise as cmake/i686-linux-gnu.cmake, run natively.

include(${CMAKE_CURRENT_LIST_DIR}/i686-linux-gnu.cmake)
set(CMAKE_C_FLAGS_INIT "-march=i686 -msse2 -mfpmath=sse")
set(CMAKE_CXX_FLAGS_INIT "-march=i686 -msse2 -mfpmath=sse")
