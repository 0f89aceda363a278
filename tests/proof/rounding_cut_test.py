#!/usr/bin/python3
# SPDX-License-Identifier: MIT
"""The cuts at the rounding (prover.core.rounding_cut) must fail where they
claim too much, and a cut that fails must not stand for a proof.

- Lemmas that say more than IEEE arithmetic gives, each refuted by Z3 in the
  direction where it breaks (a difference of 2^52, a +0 for a negative x, a
  zero result, the difference raising inexact).
- A file's result claim with the cut's shape too weak (the sign condition
  dropped): the cut is refuted by a difference no run computes, that model
  is no counterexample of the whole question, and the whole question is
  asked and proves the claim.  The same for the machine's status flags with
  the cut's overflow assumption dropped.

    python3 tests/proof/rounding_cut_test.py OBJECT_OR_ARCHIVE [--member NAME]
"""

import argparse
import io
import pathlib
import sys
import unittest

import z3

sys.path.insert(0, str(pathlib.Path(__file__).resolve().parents[2]))

from prover.core import llrint_contract as contract  # noqa: E402
from prover.core import machine_code_proof  # noqa: E402
from prover.core import rounding_cut  # noqa: E402
from prover.core.claim_solver import refute  # noqa: E402
from prover.core.proof_cache import Cache  # noqa: E402

FILE = {}
SHAPE = rounding_cut.shape


def at_most_2_51(x, d):
    return z3.And(rounding_cut.shape(x, d),
                  z3.fpLEQ(z3.fpAbs(d), contract.double(2.0 ** 51)))


def zero_of_x_sign(x, d):
    return z3.And(rounding_cut.shape(x, d),
                  z3.Or(z3.Not(z3.fpIsZero(d)), z3.fpIsNegative(d) == contract.sign_bit(x)))


def never_zero(x, d):
    return z3.And(rounding_cut.shape(x, d), z3.Not(z3.fpIsZero(d)))


def difference_inexact(x, rounding):
    _, rounded, _ = contract.classes(x)
    _, difference = rounding_cut.canonical_operations(x, rounding)
    inexact, _ = rounding_cut.ieee_flags(difference)
    return z3.Implies(rounded, inexact == contract.inexact(x, rounding))


ROWS = (
    # (what, lemma, direction where it breaks)
    ("|d| <= 2^51", lambda x, r: rounding_cut.lemma(x, r, at_most_2_51), "to-nearest"),
    ("a zero d has x's sign", lambda x, r: rounding_cut.lemma(x, r, zero_of_x_sign), "upward"),
    ("d is never zero", lambda x, r: rounding_cut.lemma(x, r, never_zero), "downward"),
    ("the difference raises inexact", difference_inexact, "toward-zero"),
    ("the status flags' inexact is the difference's alone",
     lambda x, r: rounding_cut.status_flags_lemma(x, r, lambda added, subtracted:
                                                  subtracted.inexact), "upward"),
)


def without_sign(x, d):
    bits = z3.fpToIEEEBV(d)
    return SHAPE(z3.Concat(z3.Extract(63, 63, bits), z3.Extract(62, 0, x)), d)


class Lemmas(unittest.TestCase):
    def test_overclaiming_lemmas_are_refuted(self):
        for what, lemma, direction in ROWS:
            with self.subTest(what):
                x = z3.BitVec("x", 64)
                _, model = refute(lemma(x, contract.DIRECTIONS[direction]), [], what)
                self.assertIsNotNone(model, f"'{what}' was proved in {direction}")


def overflow_free(question):
    """The status flags' cut with its first assumption (a normal sum, no
    overflow) dropped: the machine's overflow flag is then any value."""
    def weakened(*arguments):
        formula, assumptions, lemmas = question(*arguments)
        return formula, assumptions[1:], lemmas
    return weakened


class WeakCut(unittest.TestCase):
    def asked_with(self, module, name, weakened, direction, claim):
        """The questions put to Z3 when proving claim in direction with
        module.name replaced by weakened(module.name); no counterexample."""
        asked = []
        ask, original = machine_code_proof.ask, getattr(module, name)

        def recording_ask(cache, claim_asked, *rest):
            asked.append(claim_asked)
            return ask(cache, claim_asked, *rest)

        machine_code_proof.ask = recording_ask
        setattr(module, name, weakened(original))
        try:
            report = machine_code_proof.prove_file(
                FILE["path"], FILE["member"], directions=[direction], out=io.StringIO(),
                claims=(claim,), cache=Cache(None))
        finally:
            machine_code_proof.ask = ask
            setattr(module, name, original)
        self.assertEqual(report.counterexamples, [])
        return asked

    def test_a_refuted_cut_falls_back_to_the_whole_question(self):
        asked = self.asked_with(rounding_cut, "shape", lambda _: without_sign, "toward-zero",
                                "result")
        self.assertEqual(asked, ["calls", "result cut at the rounding", "result"])

    def test_a_refuted_status_flags_cut_falls_back_to_the_whole_question(self):
        asked = self.asked_with(rounding_cut, "status_flags_question", overflow_free, "upward",
                                "flags")
        self.assertEqual(asked, ["calls", "status flags cut at the rounding",
                                 "flags: the machine's status flags"])


if __name__ == "__main__":
    parser = argparse.ArgumentParser()
    parser.add_argument("path")
    parser.add_argument("--member")
    args, rest = parser.parse_known_args()
    FILE.update(path=args.path, member=args.member)
    unittest.main(argv=[sys.argv[0], *rest])
