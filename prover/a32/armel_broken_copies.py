#!/usr/bin/python3
# SPDX-License-Identifier: MIT
"""The machine-code proof can fail on armel: broken copies of the shipped library.

Each copy is the armel package's libllrint.so.1 with one instruction
changed.  The instruction is found by its encoding (with its neighbours
where it alone occurs more than once), and both the old and the new words
must disassemble as the table says: a pattern that does not occur exactly
once in the file, or that reads as other instructions, stops the run and
names the copy, so that a rebuilt library makes the table be brought up to
date, never skipped.  For each copy

- prove_machine_code must refute the claim the fault breaks, to nearest
  (the counterexample is printed);
- the counterexample is run on the copy under qemu-arm:
  armel_call_checked.c, built with -fno-builtin and linked against the copy
  alone, calls the copy's llrint (it reports the library that holds the
  symbol, which must be the copy) with r4-r11 loaded with patterns, and
  must return what the prover said the machine returns, not what the
  contract says; a copy that breaks a callee-saved register must be seen
  to break it there.  A copy whose result depends on where it is loaded
  runs at another base than the counterexample's: it must return what the
  machine returns at the base the run reports (llrint's address less its
  link address), and that must not be llrint's result.

The library's own __adddf3 and __subdf3 (from libgcc, linked into it) round
to nearest whatever fesetround says, so a counterexample in another
direction would describe a machine those routines do not make: the claim
is refuted to nearest, where the run confirms it.  Each copy's fault is one
that shows to nearest.

    armel_broken_copies.py ROOT

ROOT is where the armel packages are unpacked (dpkg-deb -x, as
unpack_packages.sh does; the debugging file names the local routines).
Exit status 0 when every copy is refuted and confirmed, 1 otherwise.
"""

import argparse
import io
import pathlib
import struct
import subprocess
import sys
import tempfile
from dataclasses import dataclass

import capstone

HERE = pathlib.Path(__file__).resolve().parent

from prover import ROOT
from prover.core import elf_image  # noqa: E402
from prover.core import printing  # noqa: E402
from prover.core import machine_code_proof as prove_machine_code  # noqa: E402

LIBRARY = "usr/lib/arm-linux-gnueabi/libllrint.so.1"
DEBUG_DIR = "usr/lib/debug/.build-id"
QEMU = ["qemu-arm", "-L", "/usr/arm-linux-gnueabi"]
COMPILER = "arm-linux-gnueabi-gcc"
RUN_DIRECTION = "to-nearest"


@dataclass(frozen=True)
class Copy:
    name: str
    fault: str
    old: tuple  # ((word, capstone's text), ...), found exactly once in the file
    new: tuple  # as many words
    claim: str = "result"  # the claim that the fault must break
    clobbers: str = None  # a callee-saved register the run under qemu must see changed
    moves: bool = False  # its result depends on where the file is loaded


COPIES = (
    Copy("below-half-inverted",
         "the below-half test inverted: bcc for bcs after cmp r2, r1, lsl #1, so every "
         "argument from one half up returns 0 and the small ones go on",
         ((0xE1520081, "cmp r2, r1, lsl #1"), (0x2A000033, "bhs #0x4e8")),
         ((0xE1520081, "cmp r2, r1, lsl #1"), (0x3A000033, "blo #0x4e8"))),
    Copy("integral-shift-off-by-one",
         "the integral class's left shift counted from 52 instead of 53: sub ip, r0, #0x34",
         ((0xE240C035, "sub ip, r0, #0x35"),),
         ((0xE240C034, "sub ip, r0, #0x34"),)),
    Copy("sign-from-low-word",
         "the sign taken from the low word: lsr r4, r0, #0x1f for lsr r4, r1, #0x1f",
         ((0xE1A04FA1, "lsr r4, r1, #0x1f"),),
         ((0xE1A04FA0, "lsr r4, r0, #0x1f"),)),
    Copy("negation-drops-borrow",
         "the 64-bit negation without the borrow: rsb for rsc on the high word",
         ((0xE2700000, "rsbs r0, r0, #0"), (0xE2E11000, "rsc r1, r1, #0"),
          (0xE8BD80D0, "pop {r4, r6, r7, pc}")),
         ((0xE2700000, "rsbs r0, r0, #0"), (0xE2611000, "rsb r1, r1, #0"),
          (0xE8BD80D0, "pop {r4, r6, r7, pc}"))),
    Copy("subtraction-operand-swapped",
         "the bias passed to __subdf3 as its high word twice: mov r2, r7 for mov r2, r6",
         ((0xE1A02006, "mov r2, r6"), (0xE1A03007, "mov r3, r7"), (0xEB00001B, "bl #0x514")),
         ((0xE1A02007, "mov r2, r7"), (0xE1A03007, "mov r3, r7"), (0xEB00001B, "bl #0x514"))),
    Copy("callee-saved-clobbered",
         "r5 saved in r6's place: push {r4, r5, r7, lr}, while the pops restore r4, r6, r7, "
         "so r6 comes back as the caller's r5",
         ((0xE92D40D0, "push {r4, r6, r7, lr}"),),
         ((0xE92D40B0, "push {r4, r5, r7, lr}"),), claim="abi", clobbers="r6"),
    Copy("result-from-load-base",
         "below one half, the result's words are the top byte of where the code runs: "
         "and r0, pc, #0xff000000 for mov r0, #0 (0 where the file is linked, at 0)",
         ((0xE3A00000, "mov r0, #0"), (0xE1A01000, "mov r1, r0"), (0xE12FFF1E, "bx lr")),
         ((0xE20F04FF, "and r0, pc, #0xff000000"), (0xE1A01000, "mov r1, r0"),
          (0xE12FFF1E, "bx lr")), moves=True),
    Copy("table-read-misaligned",
         "the bias indexed by sign * 4: lsl r2, r4, #2, for a negative x an LDRD at offset "
         "4 of the table, not 8-byte aligned, reading half of each bias",
         ((0xE1A02184, "lsl r2, r4, #3"),),
         ((0xE1A02104, "lsl r2, r4, #2"),), claim="abi"),
)


class StaleCopy(Exception):
    pass


def words(pairs):
    return b"".join(struct.pack("<I", word) for word, _ in pairs)


def address_of(blob, offset):
    """The address of a file offset inside the library's code."""
    for section in elf_image.ElfFile(blob, LIBRARY).sections:
        if (section.flags & elf_image.SHF_EXECINSTR
                and section.offset <= offset < section.offset + section.size):
            return section.address + offset - section.offset
    raise StaleCopy(f"the offset 0x{offset:x} is in no code section of {LIBRARY}")


def make_copy(copy, blob):
    """The file with the copy's words replaced, checked against the disassembly."""
    old, new = words(copy.old), words(copy.new)
    if len(copy.old) != len(copy.new):
        raise StaleCopy(f"{copy.name}: the replacement changes the length")
    found = blob.count(old)
    if found != 1:
        raise StaleCopy(f"{copy.name}: the words {old.hex()} occur {found} times in {LIBRARY}, "
                        "expected once; bring the copy up to date with the code")
    at = address_of(blob, blob.index(old))
    disassembler = capstone.Cs(capstone.CS_ARCH_ARM, capstone.CS_MODE_ARM)
    for pairs, data in ((copy.old, old), (copy.new, new)):
        # At the words' address, so that branch targets read as in the file.
        texts = [f"{i.mnemonic} {i.op_str}" for i in disassembler.disasm(data, at)]
        if texts != [text for _, text in pairs]:
            raise StaleCopy(f"{copy.name}: at 0x{at:x} the words read {texts}, not "
                            f"{[text for _, text in pairs]}")
    return blob.replace(old, new)


def debug_file(root, blob):
    """The debugging file of the library, by its build-id."""
    elf = elf_image.ElfFile(blob, LIBRARY)
    build_id = elf.build_id().hex()
    path = root / DEBUG_DIR / build_id[:2] / f"{build_id[2:]}.debug"
    if not path.exists():
        raise StaleCopy(f"no debugging file {path}: unpack libllrint1-dbgsym")
    return path


def build_caller(copy_path, workdir):
    caller = workdir / "call_checked"
    subprocess.run([COMPILER, "-std=c11", "-O2", "-fno-builtin", "-Wall", "-Wextra", "-Werror",
                    "-I", str(ROOT / "include"), str(HERE / "armel_call_checked.c"),
                    "-o", str(caller), str(copy_path), f"-Wl,-rpath,{copy_path.parent}"],
                   check=True)
    return caller


def run_under_qemu(caller, x_bits):
    """(result, library that held llrint, llrint's address, changed registers) of
    one call."""
    line = subprocess.run([*QEMU, str(caller), f"{x_bits:016X}"], check=True,
                          capture_output=True, text=True).stdout.split()
    return int(line[0], 16), line[1], int(line[2], 16), [] if line[3:] == ["none"] else line[3:]


def refute(copy, blob, debug, workdir, out=sys.stdout):
    """True when the prover refutes the copy's claim and qemu confirms what it said."""
    folder = workdir / copy.name
    folder.mkdir()
    path = folder / "libllrint.so.1"  # the soname, found through the caller's run path
    path.write_bytes(make_copy(copy, blob))
    text = io.StringIO()
    # The library's own routines round to nearest only: that is the direction
    # a run can confirm, so it is the one the claim must be refuted in.
    found, seconds = prove_machine_code.first_refutation(path, copy.claim, debug_file=debug,
                                                         out=text, directions=[RUN_DIRECTION])
    print(text.getvalue(), end="", file=out)
    counterexamples = [found] if found else []
    refuted = sorted({found.claim for found in counterexamples})
    caller = build_caller(path, folder)
    confirmed, ran_the_claim = True, False
    for found in counterexamples:
        got, library, address, changed = run_under_qemu(caller, found.x_bits)
        said, where = found.returned, ""
        if copy.moves:
            # Loaded elsewhere than the counterexample's base: what the
            # machine returns at the base the run found, which must be wrong.
            said, base = prove_machine_code.returned_at(path, found.x_bits, found.direction,
                                                        address, debug_file=debug)
            where = f", loaded at base 0x{base:x}"
            if got == prove_machine_code.expected_value(found.x_bits, found.direction):
                print(f"    NOT CONFIRMED: llrint's own result at base 0x{base:x}", file=out)
                confirmed = False
        agrees = got == said and pathlib.Path(library) == path
        print(f"    under qemu-arm ({found.claim}, {found.direction}, x = 0x{found.x_bits:016X}"
              f"{where}): returns {printing.integer_text(printing.signed(got))} "
              f"(0x{got:016X}) from {library}, callee-saved changed: "
              f"{', '.join(changed) or 'none'}"
              f"{'' if agrees else f'; the prover said {said} from {path}'}", file=out)
        confirmed = confirmed and agrees
        if found.claim == copy.claim:
            ran_the_claim = True
            if copy.clobbers and copy.clobbers not in changed:
                print(f"    NOT CONFIRMED: {copy.clobbers} is as before the call", file=out)
                confirmed = False
    if copy.claim not in refuted:
        print(f"NOT REFUTED: {copy.name} keeps the claim '{copy.claim}' "
              f"(refuted: {', '.join(refuted) or 'none'}; {seconds:.1f} s of Z3)", file=out)
        return False
    if not ran_the_claim:
        print(f"NOT CONFIRMED: no counterexample to '{copy.claim}' {RUN_DIRECTION} to run",
              file=out)
        confirmed = False
    print(f"refuted: {', '.join(refuted)}, in {seconds:.1f} s of Z3; "
          f"{'confirmed' if confirmed else 'NOT CONFIRMED'} under qemu-arm", file=out)
    return confirmed


def main():
    parser = argparse.ArgumentParser(description=__doc__,
                                     formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("root", help="where the armel packages are unpacked")
    root = pathlib.Path(parser.parse_args().root)
    blob = (root / LIBRARY).read_bytes()
    failures = []
    with tempfile.TemporaryDirectory() as directory:
        try:
            debug = debug_file(root, blob)
        except StaleCopy as error:
            print(f"FAILED: {error}")
            return 1
        for copy in COPIES:
            print(f"== {copy.name}: {copy.fault}")
            try:
                if not refute(copy, blob, debug, pathlib.Path(directory)):
                    failures.append(copy.name)
            except (StaleCopy, prove_machine_code.NotModelled, elf_image.ElfError,
                    subprocess.CalledProcessError) as error:
                print(f"FAILED: {error}")
                failures.append(copy.name)
    if failures:
        print(f"FAILED: not refuted and confirmed: {', '.join(failures)}")
        return 1
    print(f"all {len(COPIES)} broken armel copies refuted, each confirmed under qemu-arm")
    return 0


if __name__ == "__main__":
    sys.exit(main())
