# SPDX-License-Identifier: MIT
"""Broken copies of the ppc64el llrint: one instruction changed in each.

The same bytes occur once in the shared object and once in the archive's
member (the two are one compilation), so the table serves both files.
"""
import capstone

from prover.core.broken_copies import Copy

# What shows the bytes replaced: capstone's (architecture, mode), or a function
# (bytes, address) -> texts.
DISASSEMBLER = (capstone.CS_ARCH_PPC, capstone.CS_MODE_64 | capstone.CS_MODE_LITTLE_ENDIAN)

COPIES = (
    Copy("below-half-inverted",
         "the below-half test inverted: bltlr becomes bgelr, so |x| < 0.5 goes on to the "
         "arithmetic and every larger |x| returns the r3 = 0 set before the test",
         (("2000804d", "bltlr"),),
         (("2000804c", "bgelr"),),
         claim="result"),
    Copy("rounded-exponent-shift-off-by-one",
         "the rounded value's exponent taken one place off: rldicl by 11 instead of 12 "
         "reads the sign and the top ten exponent bits, so the right shift of the "
         "significand is wrong",
         (("60656a78", "rldicl r10, r3, 0xc, 0x35"),),
         (("605d6a78", "rldicl r10, r3, 0xb, 0x35"),),
         claim="result"),
    Copy("sign-from-the-exponent",
         "the sign taken from the high word shifted left by one (r8), whose top bit is "
         "the exponent's: positive x of exponent 2^0 and up get the bias -2^52",
         (("fe0f4655", "srwi r6, r10, 0x1f"),),
         (("fe0f0655", "srwi r6, r8, 0x1f"),),
         claim="calls"),
    Copy("subtraction-swapped",
         "the operands of the subtraction swapped: b - (b + x) instead of (b + x) - b",
         (("286000fc", "fsub f0, f0, f12"),),
         (("28000cfc", "fsub f0, f12, f0"),),
         claim="calls"),
    Copy("bias-added-to-itself",
         "the addend reloaded from the bias's slot instead of x's: b + b, exact, so a "
         "fractional x raises no inexact",
         (("e8ff61c9", "lfd f11, -0x18(r1)"),),
         (("f0ff61c9", "lfd f11, -0x10(r1)"),),
         claim="flags"),
    Copy("compare-into-cr2",
         "the rounding-range comparison written to cr2, which the caller keeps, instead "
         "of cr0: cr2 is clobbered (and the branch reads the earlier comparison)",
         (("4030057c", "cmplw r5, r6"),),
         (("4030057d", "cmplw cr2, r5, r6"),),
         claim="abi"),
    Copy("table-index-misaligned",
         "the bias table indexed by the sign times 4 instead of 8: a negative x loads the "
         "8 bytes at the table's offset 4, misaligned and half of each entry",
         (("281fca78", "rldic r10, r6, 3, 0x3c"),),
         (("6817ca78", "rldic r10, r6, 2, 0x3d"),),
         claim="abi"),
)
