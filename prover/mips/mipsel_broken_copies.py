# SPDX-License-Identifier: MIT
"""Broken copies of the mipsel llrint: one instruction changed in each.

The shared object's code and the archive object's differ only in the
immediates of the $gp computation and of the GOT access, so the table
serves both.
"""
import capstone

from prover.core.broken_copies import Copy

# What shows the bytes replaced: capstone's (architecture, mode), or a function
# (bytes, address) -> texts.
DISASSEMBLER = (capstone.CS_ARCH_MIPS, capstone.CS_MODE_MIPS32 | capstone.CS_MODE_LITTLE_ENDIAN)

COPIES = (
    Copy("below-half-inverted",
         "the operands of the below-half comparison swapped: `sltu a2, a1, v1` sets a2 when "
         "0x7FC00000 is below the unsigned high word, so every |x| from 0.5 up returns 0 and "
         "the small ones are computed",
         (("2b306500", "sltu $a2, $v1, $a1"),),
         (("2b30a300", "sltu $a2, $a1, $v1"),),
         claim="result"),
    Copy("sign-from-the-low-word",
         "the sign taken from bit 31 of the low word (v0) instead of the high word (a0): the "
         "bias and the negation follow the wrong bit",
         (("c2370400", "srl $a2, $a0, 0x1f"),),
         (("c2370200", "srl $a2, $v0, 0x1f"),),
         claim="result"),
    Copy("bound-lost-from-the-delay-slot",
         "the delay slot of the 2^52 test emptied: `lui a0, 0x800` (the 2^63 bound) becomes "
         "a nop, so a0 keeps the comparison's 0 and every |x| in [2^52, 2^63) saturates",
         (("0008043c", "lui $a0, 0x800"),),
         (("00000000", "nop"),),
         claim="result"),
    Copy("integral-shift-off-by-one",
         "the high fraction bits moved up 11 places instead of 10 in the integral assembly "
         "(`sll v1, v1, 0xb`): the high word of x's magnitude for 2^52 <= |x| < 2^63 is wrong",
         (("801a0300", "sll $v1, $v1, 0xa"),),
         (("c01a0300", "sll $v1, $v1, 0xb"),),
         claim="result"),
    Copy("rounding-range-one-binade-too-far",
         "the rounding range's bound 2^53 instead of 2^52 (`lui a0, 0x6c0`): an integral "
         "x in [2^52, 2^53) goes through the addition, which raises inexact for an odd one "
         "(and rounds it)",
         (("a006043c", "lui $a0, 0x6a0"),),
         (("c006043c", "lui $a0, 0x6c0"),),
         claim="flags"),
    Copy("subtraction-operands-swapped",
         "the subtraction computes b - (b + x) instead of (b + x) - b: `sub.d $f0, $f2, $f0`",
         (("01002246", "sub.d $f0, $f0, $f2"),),
         (("01102046", "sub.d $f0, $f2, $f0"),),
         claim="calls"),
    Copy("callee-saved-f20-clobbered",
         "the sum's reload from the frame put into f20 instead of f0 (which still holds "
         "it): the result is right, a callee-saved FP register is changed",
         (("0800a0d7", "ldc1 $f0, 8($sp)"),),
         (("0800b4d7", "ldc1 $f20, 8($sp)"),),
         claim="abi"),
    Copy("bias-index-misaligned",
         "the sign scaled by 4 instead of 8 as the bias table's index: for a negative x "
         "ldc1 reads the 8 bytes at 4 past the table's start, misaligned, half of each bias",
         (("c0100600", "sll $v0, $a2, 3"),),
         (("80100600", "sll $v0, $a2, 2"),),
         claim="abi"),
)
