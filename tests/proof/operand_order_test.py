#!/usr/bin/python3
# SPDX-License-Identifier: MIT
"""The calls claim on the order of the addition's operands.

An addition that is the processor's own instruction may take llrint's
operands as (b, x) or (x, b): the same IEEE addition, value and flags.  A
routine's call (armel's __adddf3) keeps its contract's order, the bias
first, and the subtraction is t - b wherever it runs.  Each row builds the
two operations of the rounding range as a program would record them and
asks Z3 for an argument that breaks the claim: none for the sound rows, one
for each fault.

    python3 tests/proof/operand_order_test.py
"""

import pathlib
import sys
import unittest

import z3

sys.path.insert(0, str(pathlib.Path(__file__).resolve().parents[2]))

from prover.core import llrint_contract as contract  # noqa: E402
from prover.core.operation_claims import Operation, call_contract, to_float  # noqa: E402


def operations(first, second, instruction):
    """add(first(x, b)) then sub(second(t, b)), both only in the rounding range."""
    x = z3.BitVec("x", 64)
    b = contract.bias(x)
    _, rounded, _ = contract.classes(x)
    a, c = first(x, b)
    t = z3.fpToIEEEBV(z3.fpAdd(z3.RNE(), to_float(a), to_float(c)))
    d, e = second(t, b)
    result = z3.fpToIEEEBV(z3.fpSub(z3.RNE(), to_float(d), to_float(e)))
    return x, [Operation("add", rounded, (a, c), t, "add", instruction),
               Operation("sub", rounded, (d, e), result, "sub", instruction)]


BIAS_FIRST = lambda x, b: (b, x)  # noqa: E731
X_FIRST = lambda x, b: (x, b)  # noqa: E731
X_TWICE = lambda x, b: (x, x)  # noqa: E731
T_MINUS_B = lambda t, b: (t, b)  # noqa: E731
B_MINUS_T = lambda t, b: (b, t)  # noqa: E731

ROWS = (
    # (what, addition's operands, subtraction's operands, an instruction, holds)
    ("an instruction's add(b, x)", BIAS_FIRST, T_MINUS_B, True, True),
    ("an instruction's add(x, b)", X_FIRST, T_MINUS_B, True, True),
    ("a routine's add(b, x)", BIAS_FIRST, T_MINUS_B, False, True),
    ("a routine's add(x, b)", X_FIRST, T_MINUS_B, False, False),
    ("an instruction's add(x, x)", X_TWICE, T_MINUS_B, True, False),
    ("an instruction's sub(b, t)", X_FIRST, B_MINUS_T, True, False),
)


class OperandOrder(unittest.TestCase):
    def test_rows(self):
        for what, first, second, instruction, holds in ROWS:
            with self.subTest(what):
                x, ops = operations(first, second, instruction)
                solver = z3.Solver()
                solver.add(z3.Not(call_contract(ops, x)))
                self.assertEqual(solver.check(), z3.unsat if holds else z3.sat)


if __name__ == "__main__":
    unittest.main()
