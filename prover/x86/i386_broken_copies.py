# SPDX-License-Identifier: MIT
"""Broken copies of the i386 llrint (x87): one instruction changed in each.

The same bytes are in the shared object and in the archive's object, so
the table serves both.
"""
import capstone

from prover.core.broken_copies import Copy

# What shows the bytes replaced: capstone's (architecture, mode), or a function
# (bytes, address) -> texts.
DISASSEMBLER = (capstone.CS_ARCH_X86, capstone.CS_MODE_32)

COPIES = (
    Copy("half-bound-too-low",
         "the below-half bound compared at 0.25's word (0x7f9fffff for 0x7fbfffff): "
         "0.25 <= |x| < 0.5 passes it, and less 0.5's word wraps into the saturating class",
         (("3dffffbf7f", "cmp eax, 0x7fbfffff"),),
         (("3dffff9f7f", "cmp eax, 0x7f9fffff"),),
         claim="result"),
    Copy("extended-precision-add",
         "the addition's control word keeps 64-bit precision (or 0x3 for 0x2): the sum "
         "rounds to 64 bits and the store to double rounds again, 0.5 + 2^-53 gives 0",
         (("80e4fc", "and ah, 0xfc"), ("80cc02", "or ah, 2"),
          ("6689442430", "mov word ptr [esp + 0x30], ax"),
          ("d96c2430", "fldcw word ptr [esp + 0x30]"), ("dd442420", "fld qword ptr [esp + 0x20]")),
         (("80e4fc", "and ah, 0xfc"), ("80cc03", "or ah, 3"),
          ("6689442430", "mov word ptr [esp + 0x30], ax"),
          ("d96c2430", "fldcw word ptr [esp + 0x30]"), ("dd442420", "fld qword ptr [esp + 0x20]")),
         claim="result"),
    Copy("add-toward-zero",
         "the addition's control word also sets the rounding field (or 0xe for 0x2): the "
         "addition truncates whatever the caller's direction",
         (("80e4fc", "and ah, 0xfc"), ("80cc02", "or ah, 2"),
          ("6689442430", "mov word ptr [esp + 0x30], ax"),
          ("d96c2430", "fldcw word ptr [esp + 0x30]"), ("dd442420", "fld qword ptr [esp + 0x20]")),
         (("80e4fc", "and ah, 0xfc"), ("80cc0e", "or ah, 0xe"),
          ("6689442430", "mov word ptr [esp + 0x30], ax"),
          ("d96c2430", "fldcw word ptr [esp + 0x30]"), ("dd442420", "fld qword ptr [esp + 0x20]")),
         claim="result"),
    Copy("subtraction-reversed",
         "fsubr for fsub: st(0) = b - (b + x), the subtraction's operands swapped",
         (("dc642420", "fsub qword ptr [esp + 0x20]"),),
         (("dc6c2420", "fsubr qword ptr [esp + 0x20]"),),
         claim="calls"),
    Copy("control-word-not-restored",
         "fnstcw for the last fldcw: the saved word is not loaded but overwritten with the "
         "modified one, and the caller is left with 53-bit precision",
         (("d96c241e", "fldcw word ptr [esp + 0x1e]"),),
         (("d97c241e", "fnstcw word ptr [esp + 0x1e]"),),
         claim="abi"),
    Copy("x87-stack-left-full",
         "fst for the fstp that stores the difference for its integer words: the rounded "
         "value stays on the x87 stack after the return",
         (("dd1c24", "fstp qword ptr [esp]"),),
         (("dd1424", "fst qword ptr [esp]"),),
         claim="abi"),
    Copy("callee-saved-clobbered",
         "pop ebp for pop esi on the saturating return: esi is not restored and ebp is "
         "overwritten",
         (("8d8affffff7f", "lea ecx, [edx + 0x7fffffff]"), ("89d8", "mov eax, ebx"),
          ("89ca", "mov edx, ecx"), ("5b", "pop ebx"), ("5e", "pop esi")),
         (("8d8affffff7f", "lea ecx, [edx + 0x7fffffff]"), ("89d8", "mov eax, ebx"),
          ("89ca", "mov edx, ecx"), ("5b", "pop ebx"), ("5d", "pop ebp")),
         claim="abi"),
    Copy("argument-copied-through-x87",
         "x's words copied to the addition's operand slot by fld and fstp, as an "
         "unoptimised build passes x by value, instead of two integer stores: the load "
         "raises invalid for a signalling NaN and denormal for a subnormal, which take no "
         "arithmetic",
         (("89742410", "mov dword ptr [esp + 0x10], esi"),
          ("89542414", "mov dword ptr [esp + 0x14], edx")),
         (("dd442448", "fld qword ptr [esp + 0x48]"), ("dd5c2410", "fstp qword ptr [esp + 0x10]")),
         claim="flags"),
    Copy("exponent-shift-off-by-one",
         "the rounded value's exponent taken with shr 0x14 for shr 0x15: the shift count "
         "of the magnitude is wrong",
         (("c1ee15", "shr esi, 0x15"), ("29f1", "sub ecx, esi")),
         (("c1ee14", "shr esi, 0x14"), ("29f1", "sub ecx, esi")),
         claim="result"),
)
