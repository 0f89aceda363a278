# SPDX-License-Identifier: MIT
"""Broken copies of the amd64 llrint: one instruction changed in each (two
places for the copy whose result is where the file is loaded).

The shared object only: its copies are loaded with ctypes and called on
this processor, which watches the callee-saved registers and MXCSR.
"""
import ctypes

import capstone

from prover.core.broken_copies import Call, Copy, StaleCopy
from prover.x86 import x86_64_native

# What shows the bytes replaced: capstone's (architecture, mode), or a function
# (bytes, address) -> texts.
DISASSEMBLER = (capstone.CS_ARCH_X86, capstone.CS_MODE_64)


class NativeCall:
    """The copy loaded with ctypes (its llrint checked to lie in the copy's
    own mapping) and called natively with MXCSR's rounding field set to the
    direction (x86_64_native), the callee-saved registers watched."""

    where = "natively"
    directions = None  # every direction, to nearest first

    def __init__(self, architecture, copy_path, folder, member):
        if member is not None:
            raise StaleCopy("the amd64 copies are called from the shared object, not an archive")
        self.path, self.folder = copy_path, folder

    def call(self, x_bits, direction):
        library = ctypes.CDLL(str(self.path))
        address = ctypes.cast(library.llrint, ctypes.c_void_p).value
        result, mxcsr, changed = x86_64_native.call_in_direction(address, x_bits, direction,
                                                                 self.folder)
        return Call(result, str(self.path), x86_64_native.mapped_from(address, self.path),
                    address, tuple(changed), f"MXCSR 0x{mxcsr:04X}")


CALLER = NativeCall

COPIES = (
    Copy("half-bound-signed",
         "the half bound compared as signed: jbe -> jle after cmp ecx, 0x7fbfffff, so every "
         "magnitude from 2 up counts as 'below one half'",
         (("81f9ffffbf7f", "cmp ecx, 0x7fbfffff"), ("0f869a000000", "jbe 0x11b7")),
         (("81f9ffffbf7f", "cmp ecx, 0x7fbfffff"), ("0f8e9a000000", "jle 0x11b7"))),
    Copy("integral-shift-off-by-one",
         "the integral class's shift count from 0x434 instead of 0x433 (sub ecx, 0x433)",
         (("81e933040000", "sub ecx, 0x433"),),
         (("81e934040000", "sub ecx, 0x434"),)),
    Copy("low-word-from-high",
         "the integral class's low word taken from the high word: mov r8d, esi for "
         "mov r8d, edx",
         (("4189d0", "mov r8d, edx"),),
         (("4189f0", "mov r8d, esi"),)),
    Copy("subsd-operands-swapped",
         "the subtraction's operands swapped: subsd xmm1, xmm0 (b - t, into xmm1) for "
         "subsd xmm0, xmm1 (t - b)",
         (("660f28ca", "movapd xmm1, xmm2"), ("f20f5cc1", "subsd xmm0, xmm1")),
         (("660f28ca", "movapd xmm1, xmm2"), ("f20f5cc8", "subsd xmm1, xmm0"))),
    Copy("sign-select-inverted",
         "the rounded class's sign selection inverted: cmove for cmovne after test edi, edi",
         (("85ff", "test edi, edi"), ("480f45c2", "cmovne rax, rdx")),
         (("85ff", "test edi, edi"), ("480f44c2", "cmove rax, rdx"))),
    Copy("callee-saved-clobbered",
         "the saturated low word computed into rbx, which the caller owns: lea ebx, "
         "[rdi - 1] for lea edx, [rdi - 1] (rdx then still holds x, so the result is wrong "
         "but still a function of x, and the native run can be compared)",
         (("8d87ffffff7f", "lea eax, [rdi + 0x7fffffff]"), ("8d57ff", "lea edx, [rdi - 1]")),
         (("8d87ffffff7f", "lea eax, [rdi + 0x7fffffff]"), ("8d5fff", "lea ebx, [rdi - 1]")),
         claim="abi", clobbers="rbx"),
    Copy("result-from-load-base",
         "below one half, the result is where the file is loaded: jbe to the padding after "
         "the saturated path's ret, where lea rax, [rip - 0x11bf] (address 0 of the file, "
         "0 only where it is linked) and ret now lie",
         (("81f9ffffbf7f", "cmp ecx, 0x7fbfffff"), ("0f869a000000", "jbe 0x11b7")),
         (("81f9ffffbf7f", "cmp ecx, 0x7fbfffff"), ("0f869b000000", "jbe 0x11b8")),
         further=(((("c3", "ret"), ("0f1f840000000000", "nop dword ptr [rax + rax]"),
                    ("81e6ffff0f00", "and esi, 0xfffff")),
                   (("c3", "ret"), ("488d0541eeffff", "lea rax, [rip - 0x11bf]"),
                    ("c3", "ret"), ("81e6ffff0f00", "and esi, 0xfffff"))),),
         moves=True),
    Copy("table-read-misaligned",
         "the bias read with a scale of 4: movsd xmm2, [rax + rcx*4], for a negative x an "
         "8-byte read at offset 4 of the table",
         (("f20f1014c8", "movsd xmm2, qword ptr [rax + rcx*8]"),),
         (("f20f101488", "movsd xmm2, qword ptr [rax + rcx*4]"),), claim="abi"),
)
