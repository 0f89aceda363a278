# SPDX-License-Identifier: MIT
"""Broken copies of the i686 llrint with SSE2 doubles: one instruction changed in each."""
import capstone

from prover.core.broken_copies import Copy

# What shows the bytes replaced: capstone's (architecture, mode), or a function
# (bytes, address) -> texts.
DISASSEMBLER = (capstone.CS_ARCH_X86, capstone.CS_MODE_32)

COPIES = (
    Copy("below-half-inverted",
         "the below-half test inverted: jbe becomes ja, so |x| < 0.5 goes on to the "
         "rounding and the rest returns 0",
         (("3dffffbf7f", "cmp eax, 0x7fbfffff"), ("0f8600010000", "jbe 0x140")),
         (("3dffffbf7f", "cmp eax, 0x7fbfffff"), ("0f8700010000", "ja 0x140")),
         claim="result"),
    Copy("subtraction-into-bias",
         "subsd xmm1, xmm0 for subsd xmm0, xmm1: the difference goes to the bias's "
         "register and the sum b + x is what is taken apart",
         (("660f28ca", "movapd xmm1, xmm2"), ("f20f5cc1", "subsd xmm0, xmm1")),
         (("660f28ca", "movapd xmm1, xmm2"), ("f20f5cc8", "subsd xmm1, xmm0")),
         claim="calls"),
    Copy("sign-from-low-word",
         "the high word read from [esp] instead of [esp + 4]: sign and class come from "
         "the low word",
         (("8b542404", "mov edx, dword ptr [esp + 4]"),
          ("89742420", "mov dword ptr [esp + 0x20], esi")),
         (("8b542400", "mov edx, dword ptr [esp]"),
          ("89742420", "mov dword ptr [esp + 0x20], esi")),
         claim="result"),
    Copy("bias-index-scaled-by-4",
         "the bias table indexed with scale 4 for 8: a negative x reads 4 bytes into "
         "the table, a misaligned load of half of each bias",
         (("f20f1094d500000000", "movsd xmm2, qword ptr [ebp + edx*8]"),),
         (("f20f10949500000000", "movsd xmm2, qword ptr [ebp + edx*4]"),),
         claim="abi"),
    Copy("frame-not-released",
         "add esp, 0x28 for add esp, 0x2c before the ret: the return pops the saved ebp "
         "as its address",
         (("8b6c2428", "mov ebp, dword ptr [esp + 0x28]"), ("83c42c", "add esp, 0x2c"),
          ("c3", "ret")),
         (("8b6c2428", "mov ebp, dword ptr [esp + 0x28]"), ("83c428", "add esp, 0x28"),
          ("c3", "ret")),
         claim="abi"),
    Copy("exponent-shift-off-by-one",
         "the rounded value's exponent taken with shr 0x14 for shr 0x15: the shift count "
         "of the magnitude is wrong",
         (("c1ed15", "shr ebp, 0x15"), ("89de", "mov esi, ebx")),
         (("c1ed14", "shr ebp, 0x14"), ("89de", "mov esi, ebx")),
         claim="result"),
)
