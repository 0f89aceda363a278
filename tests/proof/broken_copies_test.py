#!/usr/bin/python3
# SPDX-License-Identifier: MIT
"""The broken-copy driver's run can fail: copies whose table entry says
what the run does not show.

    broken_copies_test.py PACKAGES

PACKAGES is where unpack_packages.sh unpacked the Debian packages (one
folder per architecture).  Each case takes a copy of a table as it is and
changes one thing the table says of it; the prover still refutes the copy,
and the run must then not confirm it:

- armel's clobbered-register copy said to clobber r7 (it changes r6): the
  caller that watches r4-r11 sees r7 as it was;
- the same copy run by call_llrint.c, which watches no register: a
  clobbered register cannot be confirmed by it, whether the program
  returns or the broken register stops it;
- amd64's copy whose result is its load base said not to move: the native
  run, at another base than the counterexample's, returns another value;
- i386's copy that raises denormal or invalid (x copied through the x87
  unit), run by a call_llrint.c blind to the flag it raises: the run sees
  the flags the contract allows, which confirm no refutation of the flags
  claim.
"""

import argparse
import dataclasses
import io
import pathlib
import sys
import tempfile
import types
import unittest

sys.path.insert(0, str(pathlib.Path(__file__).resolve().parents[2]))

from prover.core import instruction_sets  # noqa: E402
from prover.core import broken_copies  # noqa: E402
from prover.core import machine_code_proof  # noqa: E402

PACKAGES = None
LIBRARIES = {"armel": "usr/lib/arm-linux-gnueabi/libllrint.so.1",
             "amd64": "usr/lib/x86_64-linux-gnu/libllrint.so.1",
             "i386": "usr/lib/i386-linux-gnu/libllrint.so.1"}


class BlindToTheFault(broken_copies.CallLlrint):
    """call_llrint.c as if it saw only the flags that the contract allows
    there: blind to the one the copy raises (denormal for a subnormal, as
    <fenv.h> is, or invalid for a signalling NaN), whichever argument the
    counterexample names."""

    def call(self, x_bits, direction):
        call = super().call(x_bits, direction)
        allowed = machine_code_proof.expected_flags(x_bits, direction)
        return dataclasses.replace(call, flags=allowed)


def run_changed(architecture_name, copy_name, caller=None, **change):
    """(confirmed, report) of the table's copy with its entry changed, run
    by the table's caller or by the one given."""
    entry, architecture = instruction_sets.of_architecture(architecture_name)
    table = entry.module(architecture.broken_copies)
    copy = next(c for c in table.COPIES if c.name == copy_name)
    if caller is not None:
        table = types.SimpleNamespace(DISASSEMBLER=table.DISASSEMBLER, CALLER=caller)
    root = PACKAGES / architecture_name
    out = io.StringIO()
    with tempfile.TemporaryDirectory() as folder:
        confirmed = broken_copies.refute(
            dataclasses.replace(copy, **change), architecture, table,
            (root / LIBRARIES[architecture_name]).read_bytes(), None,
            root / "libllrint.so.1.debug", pathlib.Path(folder), out)
    return confirmed, out.getvalue()


class UnconfirmedCopies(unittest.TestCase):
    def test_the_run_shows_what_the_entry_says(self):
        cases = (
            ("armel", "callee-saved-clobbered", None, {"clobbers": "r7"},
             "NOT CONFIRMED: r7 is as before the call\n"),
            ("armel", "callee-saved-clobbered", broken_copies.CallLlrint, {},
             "NOT CONFIRMED by the run (call_llrint)"),
            ("amd64", "result-from-load-base", None, {"moves": False},
             "; the prover said 0x"),
            ("i386", "argument-copied-through-x87", BlindToTheFault, {},
             "NOT CONFIRMED: the run raised the flags the contract allows\n"),
        )
        for architecture, name, caller, change, shown in cases:
            with self.subTest(architecture=architecture, copy=name, change=change):
                confirmed, report = run_changed(architecture, name, caller, **change)
                self.assertIn("refuted: ", report)
                self.assertFalse(confirmed, report)
                self.assertIn(shown, report)


def main():
    global PACKAGES
    parser = argparse.ArgumentParser(description=__doc__,
                                     formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("packages", help="where the Debian packages are unpacked")
    arguments, rest = parser.parse_known_args()
    PACKAGES = pathlib.Path(arguments.packages)
    unittest.main(argv=[sys.argv[0], *rest])


if __name__ == "__main__":
    main()
