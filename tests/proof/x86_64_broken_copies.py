#!/usr/bin/python3
# SPDX-License-Identifier: MIT
"""The machine-code proof can fail on x86-64: broken copies of the shipped library.

Each copy is the amd64 package's libllrint.so.1 with one instruction
changed, found by its bytes (with the instruction before it where the
instruction alone is short): a pattern that does not occur exactly once in
the file stops the run, naming it, so that a rebuilt library with other
code makes the copy be brought up to date, never skipped.  For each copy

- prove_machine_code must refute a claim, and prints the counterexample;
- the copy is then loaded with ctypes (its llrint checked to lie in the
  copy's own mapping) and called natively on the counterexample's argument
  with MXCSR's rounding field set to its direction (x86_64_native): it must
  return what the prover said the machine returns there.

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
sys.path.insert(0, str(HERE))

import prove_llrint  # noqa: E402
import prove_machine_code  # noqa: E402
import x86_64_native  # noqa: E402

LIBRARY = "usr/lib/x86_64-linux-gnu/libllrint.so.1"


@dataclass(frozen=True)
class Copy:
    name: str
    fault: str
    old: str  # hex bytes, found exactly once in the file
    new: str  # the same length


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
)


class StaleCopy(Exception):
    pass


def make_copy(copy, blob):
    old, new = bytes.fromhex(copy.old), bytes.fromhex(copy.new)
    if len(old) != len(new):
        raise StaleCopy(f"{copy.name}: the replacement changes the length")
    found = blob.count(old)
    if found != 1:
        raise StaleCopy(f"{copy.name}: the bytes {copy.old} occur {found} times in "
                        f"{LIBRARY}, expected once; bring the copy up to date with the code")
    return blob.replace(old, new)


def run_natively(path, x_bits, direction, workdir):
    """(result, MXCSR after) of the copy's own llrint, called on this processor."""
    library = ctypes.CDLL(str(path))
    address = ctypes.cast(library.llrint, ctypes.c_void_p).value
    if not x86_64_native.mapped_from(address, path):
        raise RuntimeError(f"llrint of {path} resolved outside the copy, at 0x{address:x}")
    return x86_64_native.call_in_direction(address, x_bits, direction, workdir)


def refute(copy, blob, workdir, out=sys.stdout):
    """True when the prover refutes the copy and this processor confirms it."""
    path = workdir / f"libllrint-{copy.name}.so.1"
    path.write_bytes(make_copy(copy, blob))
    text = io.StringIO()
    report = prove_machine_code.prove_file(path, out=text, stop_at_first=True)
    seconds = sum(sum(per_claim.values()) for per_claim in report.times.values())
    print(text.getvalue(), end="", file=out)
    if not report.counterexamples:
        print(f"NOT REFUTED: {copy.name} passes the proof ({seconds:.1f} s)", file=out)
        return False
    found = report.counterexamples[0]
    got, mxcsr = run_natively(path, found.x_bits, found.direction, workdir)
    said = prove_llrint.integer_text(prove_llrint.signed(found.returned))
    print(f"refuted ('{found.claim}', {found.direction}) in {seconds:.1f} s of Z3; run on "
          f"this processor: returns {prove_llrint.integer_text(prove_llrint.signed(got))} "
          f"(0x{got:016X}), MXCSR 0x{mxcsr:04X}; the prover said {said}", file=out)
    if got != found.returned:
        print(f"NOT CONFIRMED: {copy.name} returns 0x{got:016X} natively, the prover said "
              f"0x{found.returned:016X}", file=out)
        return False
    return True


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
