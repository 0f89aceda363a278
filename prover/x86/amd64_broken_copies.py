#!/usr/bin/python3
# SPDX-License-Identifier: MIT
"""The machine-code proof can fail on x86-64: broken copies of the shipped library.

Each copy is the amd64 package's libllrint.so.1 with one instruction
changed, found by its bytes (with the instruction before it where the
instruction alone is short): a pattern that does not occur exactly once in
the file stops the run, naming it, so that a rebuilt library with other
code makes the copy be brought up to date, never skipped.  For each copy

- prove_machine_code must refute the claim that the copy names (result, or
  abi for a clobbered callee-saved register and a misaligned read), checked
  in each direction in turn, to nearest first, until one refutes it; the
  counterexample is printed;
- the copy is then loaded with ctypes (its llrint checked to lie in the
  copy's own mapping) and called natively on each counterexample's argument
  with MXCSR's rounding field set to its direction (x86_64_native): it must
  return what the prover said the machine returns there, and a register that
  the copy clobbers must be seen changed.  A copy whose result depends on
  where it is loaded runs at another base than the counterexample's: it
  must return what the machine returns at the base it was loaded at (the
  proof's model explored there), which must not be llrint's result.

    x86_64_broken_copies.py ROOT

ROOT is where the amd64 packages are unpacked (dpkg-deb -x, as
unpack_packages.sh does).  Exit status 0 when every copy is refuted and
confirmed, 1 otherwise.
"""

import argparse
import ctypes
import io
import pathlib
import sys
import tempfile
from dataclasses import dataclass

HERE = pathlib.Path(__file__).resolve().parent

from prover.core import printing  # noqa: E402
from prover.core import machine_code_proof as prove_machine_code  # noqa: E402
from prover.x86 import x86_64_native  # noqa: E402

LIBRARY = "usr/lib/x86_64-linux-gnu/libllrint.so.1"


@dataclass(frozen=True)
class Copy:
    name: str
    fault: str
    old: str  # hex bytes, found exactly once in the file
    new: str  # the same length
    claim: str = "result"  # the claim that the fault must break
    clobbers: str = None  # a callee-saved register the native run must see changed
    further: tuple = ()  # more (old, new) byte patterns of the same copy
    moves: bool = False  # its result depends on where the file is loaded


COPIES = (
    Copy("half-bound-signed",
         "the half bound compared as signed: jbe -> jle after cmp ecx, 0x7fbfffff, so every "
         "magnitude from 2 up counts as 'below one half'",
         "81f9ffffbf7f 0f869a000000", "81f9ffffbf7f 0f8e9a000000"),
    Copy("integral-shift-off-by-one",
         "the integral class's shift count from 0x434 instead of 0x433 (sub ecx, 0x433)",
         "81e933040000", "81e934040000"),
    Copy("low-word-from-high",
         "the integral class's low word taken from the high word: mov r8d, esi for "
         "mov r8d, edx",
         "4189d0", "4189f0"),
    Copy("subsd-operands-swapped",
         "the subtraction's operands swapped: subsd xmm1, xmm0 (b - t, into xmm1) for "
         "subsd xmm0, xmm1 (t - b)",
         "660f28ca f20f5cc1", "660f28ca f20f5cc8"),
    Copy("sign-select-inverted",
         "the rounded class's sign selection inverted: cmove for cmovne after test edi, edi",
         "85ff 480f45c2", "85ff 480f44c2"),
    Copy("callee-saved-clobbered",
         "the saturated low word computed into rbx, which the caller owns: lea ebx, "
         "[rdi - 1] for lea edx, [rdi - 1] (rdx then still holds x, so the result is wrong "
         "but still a function of x, and the native run can be compared)",
         "8d87ffffff7f 8d57ff", "8d87ffffff7f 8d5fff", claim="abi", clobbers="rbx"),
    Copy("result-from-load-base",
         "below one half, the result is where the file is loaded: jbe to the padding after "
         "the saturated path's ret, where lea rax, [rip - 0x11bf] (address 0 of the file, "
         "0 only where it is linked) and ret now lie",
         "81f9ffffbf7f 0f869a000000", "81f9ffffbf7f 0f869b000000",
         further=(("c3 0f1f840000000000 81e6ffff0f00", "c3 488d0541eeffff c3 81e6ffff0f00"),),
         moves=True),
    Copy("table-read-misaligned",
         "the bias read with a scale of 4: movsd xmm2, [rax + rcx*4], for a negative x an "
         "8-byte read at offset 4 of the table",
         "f20f1014c8", "f20f101488", claim="abi"),
)


class StaleCopy(Exception):
    pass


def make_copy(copy, blob):
    for old_text, new_text in ((copy.old, copy.new),) + copy.further:
        old, new = bytes.fromhex(old_text), bytes.fromhex(new_text)
        if len(old) != len(new):
            raise StaleCopy(f"{copy.name}: the replacement changes the length")
        found = blob.count(old)
        if found != 1:
            raise StaleCopy(f"{copy.name}: the bytes {old_text} occur {found} times in "
                            f"{LIBRARY}, expected once; bring the copy up to date with the code")
        blob = blob.replace(old, new)
    return blob


def run_natively(path, x_bits, direction, workdir):
    """(result, MXCSR after, callee-saved registers changed, llrint's address) of
    the copy's own llrint, called on this processor."""
    library = ctypes.CDLL(str(path))
    address = ctypes.cast(library.llrint, ctypes.c_void_p).value
    if not x86_64_native.mapped_from(address, path):
        raise RuntimeError(f"llrint of {path} resolved outside the copy, at 0x{address:x}")
    return x86_64_native.call_in_direction(address, x_bits, direction, workdir) + (address,)


def refute(copy, blob, workdir, out=sys.stdout):
    """True when the prover refutes the copy's claim and this processor confirms it.

    The claim the fault is meant to break is checked in each direction in
    turn until one refutes it (prove_machine_code.first_refutation); the
    counterexample is then run natively and must return what the prover said.
    """
    path = workdir / f"libllrint-{copy.name}.so.1"
    path.write_bytes(make_copy(copy, blob))
    text = io.StringIO()
    found, seconds = prove_machine_code.first_refutation(path, copy.claim, out=text)
    print(text.getvalue(), end="", file=out)
    counterexamples = [found] if found else []
    refuted = sorted({found.claim for found in counterexamples})
    confirmed = True
    for found in counterexamples:
        got, mxcsr, changed, address = run_natively(path, found.x_bits, found.direction,
                                                    workdir)
        said, where = found.returned, ""
        if copy.moves:
            # Loaded elsewhere than the counterexample's base: what the
            # machine returns at the base the run found.
            said, base = prove_machine_code.returned_at(path, found.x_bits, found.direction,
                                                        address)
            where = f", loaded at base 0x{base:x}"
            if got == prove_machine_code.expected_value(found.x_bits, found.direction):
                print(f"    NOT CONFIRMED: llrint's own result at base 0x{base:x}", file=out)
                confirmed = False
        agrees = got == said
        print(f"    natively ({found.claim}, {found.direction}, x = 0x{found.x_bits:016X}"
              f"{where}): returns {printing.integer_text(printing.signed(got))} "
              f"(0x{got:016X}), MXCSR 0x{mxcsr:04X}, callee-saved changed: "
              f"{', '.join(changed) or 'none'}"
              f"{'' if agrees else f'; the prover said {said}'}", file=out)
        if not agrees:
            confirmed = False
        if found.claim == copy.claim and copy.clobbers and copy.clobbers not in changed:
            print(f"    NOT CONFIRMED: {copy.clobbers} is as before the call natively",
                  file=out)
            confirmed = False
    if copy.claim not in refuted:
        print(f"NOT REFUTED: {copy.name} keeps the claim '{copy.claim}' "
              f"(refuted: {', '.join(refuted) or 'none'}; {seconds:.1f} s of Z3)", file=out)
        return False
    print(f"refuted: {', '.join(refuted)}, in {seconds:.1f} s of Z3; "
          f"{'confirmed' if confirmed else 'NOT CONFIRMED'} on this processor", file=out)
    return confirmed


def main():
    parser = argparse.ArgumentParser(description=__doc__,
                                     formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("root", help="where the amd64 packages are unpacked")
    args = parser.parse_args()
    blob = (pathlib.Path(args.root) / LIBRARY).read_bytes()
    failures = []
    with tempfile.TemporaryDirectory() as directory:
        for copy in COPIES:
            print(f"== {copy.name}: {copy.fault}")
            try:
                if not refute(copy, blob, pathlib.Path(directory)):
                    failures.append(copy.name)
            except (StaleCopy, prove_machine_code.NotModelled,
                    prove_machine_code.elf_image.ElfError) as error:
                print(f"FAILED: {error}")
                failures.append(copy.name)
    if failures:
        print(f"FAILED: not refuted and confirmed: {', '.join(failures)}")
        return 1
    print(f"all {len(COPIES)} broken x86-64 copies refuted and confirmed on this processor")
    return 0


if __name__ == "__main__":
    sys.exit(main())
