# SPDX-License-Identifier: MIT
"""The claims on a program's floating-point operations, shared by the provers.

An operation has .kind ("add" or "sub"), .guard (a Bool: it runs),
.operands (two 64-bit encodings), .result (the 64-bit encoding it yields)
and .where (text naming it).  The list is in an order consistent with every
path: operations of one path in program order, and operations of different
paths under disjoint guards (Operation, from the IR prover and from
symbolic_machine alike).

  call_contract  add(b, x) then sub(that result, b), b = +-2^52 with x's
                 sign, exactly when 0.5 <= |x| < 2^52, and nothing else; an
                 instruction's addition may take them as (x, b);
  flag_contract  as IEEE operations they raise inexact exactly when the
                 contract says, and never overflow, underflow or invalid.
"""

from dataclasses import dataclass

import z3

from prover.core import llrint_contract as contract


@dataclass
class Operation:
    """One floating-point operation of the program: add or sub."""
    kind: str
    guard: object  # Bool: it runs
    operands: tuple  # bit-vectors of 64
    result: object
    where: str  # the IR line or the instruction
    # A processor's own instruction: its addition is the IEEE addition of
    # the two operands in either order.  A call of a routine (and an IR
    # operation) is taken in the order its contract and the source give.
    instruction: bool = False
    # The value the operation rounds to in the proof's direction, where it
    # rounds once: the IEEE binary64 value whose encoding .result is, any
    # NaN for a NaN (symbolic_machine.float_operation, SSE2), or x87's, its
    # 53-bit significand in the unit's wider exponent range; None where a
    # model rounds otherwise.
    ieee_value: object = None


def to_float(bits):
    return z3.fpBVToFP(bits, contract.FLOAT64)


def any_of(conditions):
    return z3.Or(conditions) if conditions else z3.BoolVal(False)


def count_of(guards):
    return z3.Sum([z3.If(guard, 1, 0) for guard in guards]) if guards else z3.IntVal(0)


def call_contract(operations, x):
    """add(b, x) then sub(its result, b) in the rounding range, nothing elsewhere."""
    _, rounded, _ = contract.classes(x)
    b = contract.bias(x)
    guards = [op.guard for op in operations]
    claims = [z3.If(rounded, count_of(guards) == 2, count_of(guards) == 0)]
    positions = [count_of(guards[:i]) for i in range(len(operations))]
    first_result = z3.BitVecVal(0, 64)
    for op, position in reversed(list(zip(operations, positions))):
        first_result = z3.If(z3.And(op.guard, position == 0), op.result, first_result)
    for op, position in zip(operations, positions):
        # IEEE addition is commutative in its value and its flags for the
        # finite operands it has here, and an instruction is nothing but that
        # addition; a routine's arguments stay in its contract's order.
        orders = [(b, x), (x, b)] if op.instruction else [(b, x)]
        is_first = z3.And(z3.BoolVal(op.kind == "add"),
                          z3.Or([z3.And(op.operands[0] == first, op.operands[1] == second)
                                 for first, second in orders]))
        is_second = z3.And(z3.BoolVal(op.kind == "sub"), op.operands[0] == first_result,
                           op.operands[1] == b)
        claims.append(z3.Implies(z3.And(op.guard, position == 0), is_first))
        claims.append(z3.Implies(z3.And(op.guard, position == 1), is_second))
    return z3.And(claims)


def ieee_flags(op):
    """inexact, and overflow/underflow/invalid together, of one IEEE operation."""
    a, b = (to_float(v) for v in op.operands)
    apply = z3.fpAdd if op.kind == "add" else z3.fpSub
    up, down = apply(z3.RTP(), a, b), apply(z3.RTN(), a, b)
    # An operation is exact exactly when rounding up and rounding down agree.
    inexact = z3.Not(z3.Or(z3.fpEQ(up, down), z3.And(z3.fpIsNaN(up), z3.fpIsNaN(down))))
    finite = z3.And(z3.Not(z3.fpIsInf(a)), z3.Not(z3.fpIsInf(b)))
    result = to_float(op.result)
    other = z3.Or(z3.And(finite, z3.fpIsInf(result)),  # overflow
                  z3.fpIsSubnormal(result),  # underflow (tiny)
                  z3.And(z3.fpIsNaN(result), z3.Not(z3.fpIsNaN(a)), z3.Not(z3.fpIsNaN(b))),
                  z3.fpIsNaN(a), z3.fpIsNaN(b))  # invalid, or a NaN passed on
    return inexact, other


def flag_contract(operations, x, rounding):
    raised, others = [], []
    for op in operations:
        inexact, other = ieee_flags(op)
        raised.append(z3.And(op.guard, inexact))
        others.append(z3.And(op.guard, other))
    return z3.And(any_of(raised) == contract.inexact(x, rounding), z3.Not(any_of(others)))
