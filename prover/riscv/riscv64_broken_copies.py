# SPDX-License-Identifier: MIT
"""Broken copies of the riscv64 llrint: one instruction changed in each.

The bytes are those of llrint.cpp.o in the riscv64 build's libllrint.a
(relocatable: its .text at address 0, the texts as objdump -M
no-aliases,numeric prints them there).  The copies keep every relocated
field as it was: a branch keeps its target (R_RISCV_BRANCH rewrites only the
offset), and the table's auipc/addi pair is not touched.
"""
from prover.core.broken_copies import Copy
from prover.riscv import decoder

# What shows the bytes replaced: capstone's (architecture, mode), or a function
# (bytes, address) -> texts.
DISASSEMBLER = decoder.objdump_texts

COPIES = (
    Copy("below-half-inverted",
         "the below-half test inverted: bgeu for bltu sends |x| < 0.5 on to the "
         "arithmetic and every |x| >= 0.5 to the return of 0",
         (("63efc50a", "bltu x11,x12,0xd0"),),
         (("63ffc50a", "bgeu x11,x12,0xd0"),),
         claim="result"),
    Copy("addition-rounds-to-nearest",
         "the addition's rounding mode static (rm = rne) instead of dyn: it rounds to "
         "nearest whatever frm the caller set, wrong in the other three directions",
         (("d3f7d702", "fadd.d f15,f15,f13"),),
         (("d387d702", "fadd.d f15,f15,f13,rne"),),
         claim="result"),
    Copy("subtraction-swapped",
         "the operands of the subtraction swapped: b - (b + x) instead of (b + x) - b",
         (("d3f7e70a", "fsub.d f15,f15,f14"),),
         (("d377f70a", "fsub.d f15,f14,f15"),),
         claim="calls"),
    Copy("caller-flags-cleared",
         "the redundant reloads before the subtraction replaced by a write of 0 to "
         "fflags: the caller's flags and the addition's inexact are lost",
         (("a227", "c.fldsp f15,8(x2)"), ("4227", "c.fldsp f14,16(x2)")),
         (("73501000", "csrrwi x0,fflags,0"),),
         claim="flags"),
    Copy("rounding-mode-not-restored",
         "the redundant reloads before the subtraction replaced by a write of RTZ to "
         "frm, never put back: the caller's rounding mode is changed under it",
         (("a227", "c.fldsp f15,8(x2)"), ("4227", "c.fldsp f14,16(x2)")),
         (("73d02000", "csrrwi x0,frm,1"),),
         claim="abi"),
    Copy("callee-saved-fs1-clobbered",
         "the redundant reload of the sum goes to fs1 (f9) instead of fa5 (f15): "
         "the result is the same, but a callee-saved register is changed",
         (("3ea4", "c.fsdsp f15,8(x2)"), ("a227", "c.fldsp f15,8(x2)")),
         (("3ea4", "c.fsdsp f15,8(x2)"), ("a224", "c.fldsp f9,8(x2)")),
         claim="abi"),
    Copy("bias-load-misaligned",
         "the table index scaled by 4 instead of 8 (c.srli by 30 for 29): a negative x "
         "reads the bias 4 bytes into the table, misaligned and not -2^52",
         (("7582", "c.srli x12,0x1d"), ("97070000", "auipc x15,0x0")),
         (("7982", "c.srli x12,0x1e"), ("97070000", "auipc x15,0x0")),
         claim="abi"),
)
