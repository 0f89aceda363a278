# SPDX-License-Identifier: MIT
"""Broken copies of the s390x llrint: one instruction changed in each.

The bytes are those of llrint in the s390x package's libllrint.so.1 (the
same code as the archive's llrint.cpp.o but for larl's offset, which no copy
touches); texts are capstone's, at the instruction's address in that file.
"""
import capstone

from prover.core.broken_copies import Copy

# What shows the bytes replaced: capstone's (architecture, mode), or a function
# (bytes, address) -> texts.
DISASSEMBLER = (capstone.CS_ARCH_SYSZ, capstone.CS_MODE_BIG_ENDIAN)

COPIES = (
    Copy("below-half-bound-at-one",
         "the below-half bound compared at 1.0 (0x7FDFFFFF, one exponent step up) instead "
         "of 0.5: 0.5 <= |x| < 1 returns 0, so llrint(0.75) is 0 in to-nearest",
         (("c23f7fbfffff", "clfi %r3, 0x7fbfffff"),),
         (("c23f7fdfffff", "clfi %r3, 0x7fdfffff"),),
         claim="result"),
    Copy("sign-from-the-low-word",
         "the sign taken from bit 31 of the low word (r5) instead of the high word (r1): "
         "the bias and the negation follow a fraction bit",
         (("eb41001f00de", "srlk %r4, %r1, 0x1f"),),
         (("eb45001f00de", "srlk %r4, %r5, 0x1f"),),
         claim="result"),
    Copy("subtraction-made-an-addition",
         "sdb changed to adb: the bias is added twice, (b + x) + b",
         (("ed00f0a8001b", "sdb %f0, 0xa8(%r15)"),),
         (("ed00f0a8001a", "adb %f0, 0xa8(%r15)"),),
         claim="calls"),
    Copy("bias-index-shift-off-by-one",
         "the bias table's index rotated by 2 instead of 3 places: the sign lands outside "
         "the selected bit, every argument takes +2^52, negative ones too",
         (("ec243cbc0355", "risbg %r2, %r4, 0x3c, 0xbc, 3"),),
         (("ec243cbc0255", "risbg %r2, %r4, 0x3c, 0xbc, 2"),),
         claim="calls"),
    Copy("rounding-range-to-2^53",
         "the rounding range's upper bound one exponent step too high (0x6BFFFFF): "
         "integers in [2^52, 2^53) go through the addition, which is inexact for odd ones",
         (("c22f069fffff", "clfi %r2, 0x69fffff"),),
         (("c22f06bfffff", "clfi %r2, 0x6bfffff"),),
         claim="flags"),
    Copy("integral-shift-off-by-one",
         "the integral class's left shift one place too far (4046 for 4045, that is "
         "exponent - 1074 for exponent - 1075)",
         (("eb223fcd000d", "sllg %r2, %r2, 0xfcd(%r3)"),),
         (("eb223fce000d", "sllg %r2, %r2, 0xfce(%r3)"),),
         claim="result"),
    Copy("stack-pointer-not-restored",
         "the saved stack pointer restored to r1 instead of r15: the rounding path returns "
         "with r15 184 bytes below the caller's",
         (("b3cd00f2", "lgdr %r15, %f2"),),
         (("b3cd0012", "lgdr %r1, %f2"),),
         claim="abi"),
)
