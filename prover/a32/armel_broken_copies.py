# SPDX-License-Identifier: MIT
"""Broken copies of the armel llrint: one instruction changed in each.

The shared object only (the debugging file names its local routines): its
copies are called under qemu-arm by armel_call_checked.c, which watches
r4-r11 and sp.  The library's own __adddf3 and __subdf3 (from libgcc,
linked into it) round to nearest whatever fesetround says, so a
counterexample in another direction would describe a machine those routines
do not make: the claim is refuted to nearest, where the run confirms it.
Each copy's fault is one that shows to nearest.
"""
import pathlib
import subprocess

import capstone

from prover import ROOT
from prover.core.broken_copies import Call, Copy, StaleCopy, runner, toolchain_settings

HERE = pathlib.Path(__file__).resolve().parent

# What shows the bytes replaced: capstone's (architecture, mode), or a function
# (bytes, address) -> texts.
DISASSEMBLER = (capstone.CS_ARCH_ARM, capstone.CS_MODE_ARM)


class CallChecked:
    """armel_call_checked.c, built with -fno-builtin and linked against the
    copy alone (no libm), run under the toolchain's qemu-arm: it calls the
    copy's llrint with r4-r11 loaded with patterns and reports the library
    and address of the llrint it called and the registers the call changed."""

    where = "under qemu-arm"
    directions = ("to-nearest",)  # what the library's own routines round in

    def __init__(self, architecture, copy_path, folder, member):
        if member is not None:
            raise StaleCopy("the armel copies are called from the shared object, not an archive")
        self.settings = toolchain_settings(architecture.toolchain)
        self.path = copy_path
        self.program = folder / "call_checked"
        compiler = f"{self.settings['LLRINT_TRIPLE'][0]}-gcc"
        subprocess.run([compiler, "-std=c11", "-O2", "-fno-builtin", "-Wall", "-Wextra",
                        "-Werror", "-I", str(ROOT / "include"),
                        str(HERE / "armel_call_checked.c"), "-o", str(self.program),
                        str(copy_path), f"-Wl,-rpath,{copy_path.parent}"], check=True)

    def call(self, x_bits, direction):
        assert direction in self.directions
        line = subprocess.run([*runner(self.settings), str(self.program), f"{x_bits:016X}"],
                              check=True, capture_output=True, text=True).stdout.split()
        library, changed = line[1], () if line[3:] == ["none"] else tuple(line[3:])
        return Call(int(line[0], 16), library, pathlib.Path(library) == self.path,
                    int(line[2], 16), changed)


CALLER = CallChecked

COPIES = (
    Copy("below-half-inverted",
         "the below-half test inverted: bcc for bcs after cmp r2, r1, lsl #1, so every "
         "argument from one half up returns 0 and the small ones go on",
         (("810052e1", "cmp r2, r1, lsl #1"), ("3300002a", "bhs #0x4e8")),
         (("810052e1", "cmp r2, r1, lsl #1"), ("3300003a", "blo #0x4e8"))),
    Copy("integral-shift-off-by-one",
         "the integral class's left shift counted from 52 instead of 53: sub ip, r0, #0x34",
         (("35c040e2", "sub ip, r0, #0x35"),),
         (("34c040e2", "sub ip, r0, #0x34"),)),
    Copy("sign-from-low-word",
         "the sign taken from the low word: lsr r4, r0, #0x1f for lsr r4, r1, #0x1f",
         (("a14fa0e1", "lsr r4, r1, #0x1f"),),
         (("a04fa0e1", "lsr r4, r0, #0x1f"),)),
    Copy("negation-drops-borrow",
         "the 64-bit negation without the borrow: rsb for rsc on the high word",
         (("000070e2", "rsbs r0, r0, #0"), ("0010e1e2", "rsc r1, r1, #0"),
          ("d080bde8", "pop {r4, r6, r7, pc}")),
         (("000070e2", "rsbs r0, r0, #0"), ("001061e2", "rsb r1, r1, #0"),
          ("d080bde8", "pop {r4, r6, r7, pc}"))),
    Copy("subtraction-operand-swapped",
         "the bias passed to __subdf3 as its high word twice: mov r2, r7 for mov r2, r6",
         (("0620a0e1", "mov r2, r6"), ("0730a0e1", "mov r3, r7"), ("1b0000eb", "bl #0x514")),
         (("0720a0e1", "mov r2, r7"), ("0730a0e1", "mov r3, r7"), ("1b0000eb", "bl #0x514"))),
    Copy("callee-saved-clobbered",
         "r5 saved in r6's place: push {r4, r5, r7, lr}, while the pops restore r4, r6, r7, "
         "so r6 comes back as the caller's r5",
         (("d0402de9", "push {r4, r6, r7, lr}"),),
         (("b0402de9", "push {r4, r5, r7, lr}"),), claim="abi", clobbers="r6"),
    Copy("result-from-load-base",
         "below one half, the result's words are the top byte of where the code runs: "
         "and r0, pc, #0xff000000 for mov r0, #0 (0 where the file is linked, at 0)",
         (("0000a0e3", "mov r0, #0"), ("0010a0e1", "mov r1, r0"), ("1eff2fe1", "bx lr")),
         (("ff040fe2", "and r0, pc, #0xff000000"), ("0010a0e1", "mov r1, r0"),
          ("1eff2fe1", "bx lr")), moves=True),
    Copy("table-read-misaligned",
         "the bias indexed by sign * 4: lsl r2, r4, #2, for a negative x an LDRD at offset "
         "4 of the table, not 8-byte aligned, reading half of each bias",
         (("8421a0e1", "lsl r2, r4, #3"),),
         (("0421a0e1", "lsl r2, r4, #2"),), claim="abi"),
)
