# SPDX-License-Identifier: MIT
"""Broken copies of the mips64el llrint: one instruction changed in each.

The shared object's code and the archive object's differ only in the
immediates of the $gp computation and of the GOT access, so the table
serves both.  capstone names the registers by their O32 numbers ($t0 for
$8, N64's a4).
"""
import capstone

from prover.core.broken_copies import Copy

# What shows the bytes replaced: capstone's (architecture, mode), or a function
# (bytes, address) -> texts.
DISASSEMBLER = (capstone.CS_ARCH_MIPS, capstone.CS_MODE_MIPS64 | capstone.CS_MODE_LITTLE_ENDIAN)

COPIES = (
    Copy("below-half-inverted",
         "the operands of the below-half comparison swapped: `sltu a1, v1, a0` sets a1 when "
         "0x7FC00000 is below the unsigned high word, so every |x| from 0.5 up returns 0 and "
         "the small ones are computed",
         (("2b288300", "sltu $a1, $a0, $v1"),),
         (("2b286400", "sltu $a1, $v1, $a0"),),
         claim="result"),
    Copy("sign-lost-from-the-delay-slot",
         "the delay slot of the 2^52 test emptied: `slti a1, v0, 0` (the sign of the high "
         "word) becomes a nop, so a1 keeps the below-half test's 0 and every negative x "
         "takes the positive bias and keeps its magnitude unnegated",
         (("00004528", "slti $a1, $v0, 0"),),
         (("00000000", "nop"),),
         claim="result"),
    Copy("exponent-field-off-by-one",
         "the rounded value's biased exponent extracted one place too high: `ext a2, v1, "
         "0x15, 0xb` halves it, so the shift count is wrong for every nonzero rounding",
         (("0055667c", "ext $a2, $v1, 0x14, 0xb"),),
         (("4055667c", "ext $a2, $v1, 0x15, 0xb"),),
         claim="result"),
    Copy("rounding-range-one-binade-too-far",
         "the rounding range's bound 2^53 instead of 2^52 (`lui a2, 0x6c0`): an integral "
         "x in [2^52, 2^53) goes through the addition, which raises inexact for an odd one "
         "(and rounds it)",
         (("a006063c", "lui $a2, 0x6a0"),),
         (("c006063c", "lui $a2, 0x6c0"),),
         claim="flags"),
    Copy("subtraction-operands-swapped",
         "the subtraction computes b - (b + x) instead of (b + x) - b: `sub.d $f0, $f1, $f0`",
         (("01002146", "sub.d $f0, $f0, $f1"),),
         (("01082046", "sub.d $f0, $f1, $f0"),),
         claim="calls"),
    Copy("callee-saved-f24-clobbered",
         "the sum's reload from the frame put into f24 instead of f0 (which still holds "
         "it): the result is right, a callee-saved FP register is changed",
         (("0000a0d7", "ldc1 $f0, ($sp)"),),
         (("0000b8d7", "ldc1 $f24, ($sp)"),),
         claim="abi"),
    Copy("bias-index-misaligned",
         "the sign scaled by 4 instead of 8 as the bias table's index: for a negative x "
         "ldxc1 reads the 8 bytes at 4 past the table's start, misaligned, half of each "
         "bias",
         (("f8180500", "dsll $v1, $a1, 3"),),
         (("b8180500", "dsll $v1, $a1, 2"),),
         claim="abi"),
)
