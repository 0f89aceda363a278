# SPDX-License-Identifier: MIT
"""Broken copies of the arm64 llrint: one instruction changed in each.

The same bytes are in the shared object and in the archive's object (their
code differs only in the ADRP/ADD of the bias table), so the table serves
both.  No copy changes a branch: a branch's text names its target, which is
at another address in each file.
"""
import capstone

from prover.core.broken_copies import Copy

# What shows the bytes replaced: capstone's (architecture, mode), or a function
# (bytes, address) -> texts.
DISASSEMBLER = (capstone.CS_ARCH_ARM64, capstone.CS_MODE_ARM)

# The bias table's load is followed by the addition and two copies of the
# bias into d1, the second one for the subtraction (d1 still holds it: the
# addition writes d0 only).  The pair (fadd, the second fmov) is unique.
ADDITION = ("2028601e", "fadd d0, d1, d0")
SECOND_BIAS_COPY = ("4140601e", "fmov d1, d2")

COPIES = (
    Copy("below-half-inverted",
         "the operands of the below-half comparison swapped: `cmp w4, w2` then b.ls "
         "returns 0 for every |x| at or above 0.5 (0x7FBFFFFF <= the unsigned high word) "
         "and computes on the small ones",
         (("5f00046b", "cmp w2, w4"),),
         (("9f00026b", "cmp w4, w2"),),
         claim="result"),
    Copy("sign-from-the-low-word",
         "the sign taken from bit 31 of the low word (w3) instead of the high word (w1): "
         "the bias and the negation follow the wrong bit",
         (("247c1f53", "lsr w4, w1, #0x1f"),),
         (("647c1f53", "lsr w4, w3, #0x1f"),),
         claim="result"),
    Copy("subtraction-swapped",
         "the operands of the subtraction swapped: b - (b + x) instead of (b + x) - b, "
         "the rounded value with its sign flipped",
         (("0038611e", "fsub d0, d0, d1"),),
         (("2038601e", "fsub d0, d1, d0"),),
         claim="calls"),
    Copy("integral-shift-off-by-one",
         "the left shift of the integral class counted from 1074 instead of 1075: "
         "every |x| in [2^52, 2^63) comes back doubled",
         (("42cc1051", "sub w2, w2, #0x433"),),
         (("42c81051", "sub w2, w2, #0x432"),),
         claim="result"),
    Copy("callee-saved-d8-clobbered",
         "the bias copied into d8, a callee-saved register (AAPCS64 keeps d8-d15), "
         "instead of d1, which still holds it: the result is right, the caller's d8 lost",
         (ADDITION, SECOND_BIAS_COPY),
         (ADDITION, ("4840601e", "fmov d8, d2")),
         claim="abi"),
    Copy("status-flags-cleared",
         "FPSR cleared after the addition (in place of the redundant second copy of the "
         "bias): the caller's cumulative flags and the addition's inexact are lost",
         (ADDITION, SECOND_BIAS_COPY),
         (ADDITION, ("3f441bd5", "msr fpsr, xzr")),
         claim="flags"),
    Copy("control-not-restored",
         "FPCR written with zero after the addition: the subtraction still rounds to "
         "nearest (it is exact anyway), but the caller's FPCR is not restored (its "
         "rounding mode, DN, AHP and FZ16 are lost)",
         (ADDITION, SECOND_BIAS_COPY),
         (ADDITION, ("1f441bd5", "msr fpcr, xzr")),
         claim="abi"),
)
