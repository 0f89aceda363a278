# SPDX-License-Identifier: MIT
"""The result claim cut at the rounding: the file's integer assembly proved
apart from the arithmetic, which every file shares.

Asked whole, the result claim makes Z3 find again for every file that
(b + x) - b is x rounded to an integer: two IEEE adders and the contract's
rounding in one circuit, 5 to 40 seconds a direction.  The cut asks it in
two parts.

  lemma  (once a direction, the same question for every file) for x in the
         rounding range, 0.5 <= |x| < 2^52, neither d = (b + x) - b nor the
         sum is a NaN, d has the SHAPE below, and the contract's value is
         fpToSBV(d); for x in the integral range, 2^52 <= |x| < 2^63, the
         contract's value is fpToSBV(x) (no rounding there);
  cut    (each file) with the IEEE value of every subtraction the machine
         performs replaced by one unknown double d of that shape, what it
         returns is fpToSBV(d) in the rounding range, fpToSBV(x) in the
         integral range, and the contract's value elsewhere (expected).

SHAPE: d is +-0, or an integer with 1 <= |d| <= 2^52 and x's sign (written
on d's bits: the fraction bits below the binary point are zero).

With the calls claim they give the result claim, and only with it: the cut
is asked once the file's calls claim is proved in that direction.  For x
in the rounding range a run performs exactly add(b, x), or (x, b) for an
instruction (the same IEEE sum: addition is commutative on these finite
operands), then sub(that sum, b), so the subtraction's value is the
lemma's d; a subtraction that the run does not perform lies only in
branches of the paths the run does not take, so choosing d for it changes
nothing.  For x outside the range no operation runs, and d = +0 has the
shape.  Hence for every x, with d as the run computes it (or +0), the cut
gives what the machine returns and the lemma equates it to the contract's
value.

A file is cut only where the model built every operation as
symbolic_machine's float_operation does, rounded in the proof's direction
(Operation.ieee_value: the result is that value's encoding, any NaN for a
NaN); the calls claim names the operands, not how the sum was rounded, so
an addition rounded otherwise (RISC-V's static rm) leaves the file asked
whole, as does one whose operations x87 rounds in its own precision.
A refuted cut whose model is a counterexample of the whole question is
reported as that; otherwise (d chosen as no run computes it) the question
goes whole to Z3, as without the cut.
"""

import z3

from prover.core import llrint_contract as contract
from prover.core.binary64_exceptions import add_exceptions
from prover.core.claim_solver import refute
from prover.core.operation_claims import Operation, ieee_flags
from prover.core.proof_cache import question_digest

FRACTION_BITS = 52
EXPONENT_BIAS = 1023


def integer_value(value):
    """An integral double's value as a 64-bit integer."""
    return z3.fpToSBV(z3.RTZ(), value, z3.BitVecSort(64))


def shape(x, d):
    """d (a double) is +-0, or an integer of x's sign with 1 <= |d| <= 2^52."""
    bits = z3.fpToIEEEBV(d)
    exponent = z3.Extract(62, 52, bits)
    fraction = z3.Extract(51, 0, bits)
    # With |d| = 1.f * 2^k, k = exponent - 1023 from 0 to 52, the fraction
    # bits below the binary point are the low 52 - k: f shifted k places up
    # keeps nothing of them in its low 52 bits.
    places = z3.ZeroExt(64 - 11, exponent - EXPONENT_BIAS)
    below_point = (z3.ZeroExt(64 - FRACTION_BITS, fraction) << places) \
        & z3.BitVecVal((1 << FRACTION_BITS) - 1, 64)
    top = EXPONENT_BIAS + FRACTION_BITS
    integer = z3.And(z3.UGE(exponent, EXPONENT_BIAS), z3.ULE(exponent, top),
                     z3.Implies(exponent == top, fraction == 0), below_point == 0,
                     z3.fpIsNegative(d) == contract.sign_bit(x))
    return z3.And(z3.Not(z3.fpIsNaN(d)), z3.Or(z3.fpIsZero(d), integer))


def by_class_after_cut(x, d):
    """What the cut asks the machine to return: fpToSBV(d) in the rounding
    range, fpToSBV(x) in the integral range, the contract's value elsewhere."""
    return contract.by_class(x, integer_value(d),
                             integer_value(z3.fpBVToFP(x, contract.FLOAT64)))


def lemma(x, rounding, shape_of=None):
    """The file-independent half of the result's cut (see the module's
    docstring); shape_of (x, d) -> Bool in place of shape, for a test."""
    _, rounded, _ = contract.classes(x)
    b = z3.fpBVToFP(contract.bias(x), contract.FLOAT64)
    total = z3.fpAdd(rounding, b, z3.fpBVToFP(x, contract.FLOAT64))
    d = z3.fpSub(rounding, total, b)
    return z3.And(
        z3.Implies(rounded, z3.And(z3.Not(z3.fpIsNaN(total)), z3.Not(z3.fpIsNaN(d)),
                                   (shape_of or shape)(x, d))),
        contract.expected(x, rounding) == by_class_after_cut(x, d))


def canonical_operations(x, rounding):
    """add(b, x) and sub(that sum, b) as the call contract has them, IEEE
    operations in the direction (no NaN arises from them: lemma)."""
    b = contract.bias(x)
    total = z3.fpAdd(rounding, z3.fpBVToFP(b, contract.FLOAT64), z3.fpBVToFP(x, contract.FLOAT64))
    total_bits = z3.fpToIEEEBV(total)
    difference = z3.fpSub(rounding, total, z3.fpBVToFP(b, contract.FLOAT64))
    return [Operation("add", z3.BoolVal(True), (b, x), total_bits, "the sum"),
            Operation("sub", z3.BoolVal(True), (total_bits, b), z3.fpToIEEEBV(difference),
                      "the difference")]


def flags_lemma(x, rounding):
    """In the rounding range the call contract's two operations raise inexact
    exactly when the contract says, and nothing else.  (Outside it the
    contract's inexact is false by its definition, and no operation runs.)"""
    _, rounded, _ = contract.classes(x)
    (inexact_sum, other_sum), (inexact_difference, other_difference) = (
        ieee_flags(op) for op in canonical_operations(x, rounding))
    return z3.Implies(rounded, z3.And(
        z3.Or(inexact_sum, inexact_difference) == contract.inexact(x, rounding),
        z3.Not(other_sum), z3.Not(other_difference)))


# x87 with its precision field at 53 bits: a double's significand and the
# unit's 15-bit exponent.
X87_DOUBLE = z3.FPSort(15, 53)


def x87_lemma(x, rounding):
    """In the rounding range x87's sum and difference, rounded to 53 bits with
    its wider exponent, are the binary64 ones: the values lie far inside the
    double's range, so the wider exponent never rounds otherwise."""
    _, rounded, _ = contract.classes(x)

    def wide(value):
        return z3.fpFPToFP(z3.RNE(), value, X87_DOUBLE)

    b, xv = (z3.fpBVToFP(v, contract.FLOAT64) for v in (contract.bias(x), x))
    total = z3.fpAdd(rounding, b, xv)
    wide_total = z3.fpAdd(rounding, wide(b), wide(xv))
    return z3.Implies(rounded, z3.And(
        wide_total == wide(total),
        z3.fpSub(rounding, wide_total, wide(b)) == wide(z3.fpSub(rounding, total, b))))


def status_flags_lemma(x, rounding, inexact_of=None):
    """What the cut of the machine's status flags (status_flags_question) takes
    of the contract's two operations, as binary64_exceptions words them: in
    the rounding range the sum is a normal double and the same whichever
    operand comes first, neither operation overflows, the addition's inexact
    is the same in either order; and for every x, inexact raised by either
    in the rounding range is the contract's inexact.  inexact_of (the two
    operations' Exceptions) -> Bool in place of the inexact of either, for a
    test."""
    _, rounded, _ = contract.classes(x)
    b_bits = contract.bias(x)
    b, xv = (z3.fpBVToFP(v, contract.FLOAT64) for v in (b_bits, x))
    total = z3.fpAdd(rounding, b, xv)
    added = add_exceptions("add", b_bits, x, rounding)
    swapped = add_exceptions("add", x, b_bits, rounding)
    subtracted = add_exceptions("sub", z3.fpToIEEEBV(total), b_bits, rounding)
    return z3.And(
        z3.Implies(rounded, z3.And(z3.fpIsNormal(total), z3.fpAdd(rounding, xv, b) == total,
                                   z3.Not(added.overflow), z3.Not(swapped.overflow),
                                   z3.Not(subtracted.overflow),
                                   added.inexact == swapped.inexact)),
        z3.And(rounded, (inexact_of or either_inexact)(added, subtracted))
        == contract.inexact(x, rounding))


def either_inexact(added, subtracted):
    return z3.Or(added.inexact, subtracted.inexact)


LEMMAS = {"result": lemma, "flags": flags_lemma, "result, x87": x87_lemma,
          "status flags": status_flags_lemma}
_proved = set()  # (claim, direction) whose lemma this program has proved


def prove_lemma(claim, direction, cache):
    """Seconds of Z3 spent on the claim's lemma in direction (0 when this
    program or, by the cache, another of the run proved it); a lemma that
    fails is a fault of this prover and stops it."""
    if (claim, direction) in _proved:
        return 0.0
    x = z3.BitVec("x", 64)
    formula = LEMMAS[claim](x, contract.DIRECTIONS[direction])
    what = f"the rounding cut's lemma ({claim}), {direction}"
    key = (cache.key("lemma", "rounding cut", claim, direction, question_digest([formula]))
           if cache.enabled else None)
    seconds = 0.0
    with cache.turn(key):
        if not (key and cache.lookup(key)):
            seconds, model = refute(formula, [], what)
            if model is not None:
                raise RuntimeError(f"{what} fails for "
                                   f"x = 0x{model.eval(x, model_completion=True).as_long():016X}")
            if key:
                cache.store(key, {"lemma": what, "seconds": round(seconds, 2)})
    _proved.add((claim, direction))
    return seconds


def flags_lemmas(operations):
    """The lemmas from which, with the calls claim, the flags claim's part on
    the operations (flag_contract) follows, or None where it does not: every
    operation is rounded once in the proof's direction, so under its guard
    its flags are those of the contract's operation of its kind (with the
    operands in either order for an addition: the same flags; for x87, whose
    recorded result is the double its register holds, the x87 lemma makes
    that the IEEE one), and the calls claim puts exactly one of each kind on
    a run in the rounding range and none elsewhere.  The machine's own
    status flags are still asked of the file."""
    lemmas = operation_lemmas(operations)
    return None if lemmas is None else ["flags"] + lemmas[1:]


# The lemmas that make an operation's value, by the sort it is rounded to,
# the binary64 one of the lemma: none beyond the result's for binary64.
SORTS = {contract.FLOAT64: [], X87_DOUBLE: ["result, x87"]}


def operation_lemmas(operations):
    """["result", and the lemmas that the operations' sorts need], or None
    unless there are operations, each rounded once in the proof's direction
    to a sort of SORTS (Operation.ieee_value)."""
    # Every operation, the additions too: the subtraction is the lemma's only
    # where the sum it takes was rounded in the proof's direction (the calls
    # claim names the operands, not their rounding; RISC-V's rm field may
    # round one instruction otherwise).
    if not operations or any(op.ieee_value is None or op.ieee_value.sort() not in SORTS
                             for op in operations):
        return None
    lemmas = ["result"]
    for op in operations:
        lemmas += [name for name in SORTS[op.ieee_value.sort()] if name not in lemmas]
    return lemmas


def question(operations, returned, x):
    """(formula, assumptions, the lemmas it rests on) of the cut for a program
    whose operations (operation_claims.Operation, in the order of
    call_contract) and returned value are terms over x, or None where the
    cut does not apply."""
    lemmas = operation_lemmas(operations)
    if lemmas is None:
        return None
    d = z3.FP("rounded_difference", contract.FLOAT64)
    pairs = {}
    for op in operations:
        value = op.ieee_value
        if op.kind != "sub":
            continue
        # x87 keeps the difference in its own exponent range: d, widened.
        kept = d if value.sort() == contract.FLOAT64 else z3.fpFPToFP(z3.RNE(), d, value.sort())
        # The registers hold the terms as z3.simplify left them (a subtraction
        # becomes the addition of the negated operand): both forms are the value.
        for form in (value, z3.simplify(value)):
            pairs[form.get_id()] = (form, kept)
    returned = z3.substitute(returned, *pairs.values())
    # A value the substitution did not reach (a form simplify made otherwise)
    # leaves arithmetic behind: asked whole, that costs less than the cut.
    if holds_arithmetic(returned):
        return None
    return returned == by_class_after_cut(x, d), [shape(x, d)], lemmas


def status_flags_question(operations, status_flags, x, rounding):
    """(formula, assumptions, the lemmas it rests on) of the machine's own
    status flags cut at the rounding, or None where the cut does not apply:
    status_flags(inexact) is the claim on them with the contract's inexact
    given, operations are the file's (in call_contract's order).

    Each operation's flags are what binary64_exceptions makes of its operands
    in the proof's direction.  In the question the IEEE value of every
    addition is one unknown double s, that of every subtraction the result
    cut's d, each operation's inexact and overflow conditions an unknown of
    its kind, and so are its values rounded up and down; the contract's
    inexact is that of either unknown, in the rounding range.  The
    assumptions say what status_flags_lemma proves of the contract's
    operations: s is a normal double, d has the SHAPE, and nothing
    overflows, in the rounding range.  Why that gives the claim is
    the result cut's argument: with the calls claim, the operations a run in
    the rounding range performs are the contract's two (the addition's
    operands in either order), so its unknowns take their values; outside
    it none runs.  A model that builds its flags otherwise, or rounds an
    operation otherwise, leaves arithmetic in the question, which then goes
    whole to Z3."""
    if operation_lemmas(operations) != ["result"]:
        return None
    total = z3.FP("rounded_sum", contract.FLOAT64)
    d = z3.FP("rounded_difference", contract.FLOAT64)
    raised = {kind: (z3.Bool(f"{kind}_raises_inexact"), z3.Bool(f"{kind}_overflows"))
              for kind in ("add", "sub")}
    # The values rounded up and down, which a machine may keep beside the
    # flags (POWER's FR): unknowns the claim must not need.
    bounds = {kind: tuple(z3.FP(f"{kind}_rounded_{way}", contract.FLOAT64)
                          for way in ("up", "down"))
              for kind in ("add", "sub")}
    pairs = {}
    for op in operations:
        exceptions = add_exceptions(op.kind, op.operands[0], op.operands[1], rounding)
        inexact, overflow = raised[op.kind]
        apply = z3.fpAdd if op.kind == "add" else z3.fpSub
        a, b = (z3.fpBVToFP(v, contract.FLOAT64) for v in op.operands)
        up, down = apply(z3.RTP(), a, b), apply(z3.RTN(), a, b)
        # The value first: rounded up or down in a directed proof it is one
        # of those terms, and stays the value.
        for term, unknown in ((op.ieee_value, total if op.kind == "add" else d),
                              (exceptions.inexact, inexact), (exceptions.overflow, overflow),
                              (up, bounds[op.kind][0]), (down, bounds[op.kind][1])):
            # A model may have simplified the term: both forms are its value.
            for form in (term, z3.simplify(term)):
                pairs.setdefault(form.get_id(), (form, unknown))
    _, rounded, _ = contract.classes(x)
    inexact = z3.And(rounded, z3.Or(raised["add"][0], raised["sub"][0]))
    formula = z3.substitute(status_flags(inexact), *pairs.values())
    if holds_arithmetic(formula):
        return None
    assumptions = [z3.Implies(rounded, z3.And(z3.fpIsNormal(total), z3.Not(raised["add"][1]),
                                              z3.Not(raised["sub"][1]))),
                   shape(x, d)]
    return formula, assumptions, ["result", "status flags"]


ARITHMETIC = frozenset((z3.Z3_OP_FPA_ADD, z3.Z3_OP_FPA_SUB, z3.Z3_OP_FPA_MUL, z3.Z3_OP_FPA_DIV,
                        z3.Z3_OP_FPA_FMA, z3.Z3_OP_FPA_ROUND_TO_INTEGRAL))


def holds_arithmetic(term):
    seen, pending = set(), [term]
    while pending:
        node = pending.pop()
        if node.get_id() in seen:
            continue
        seen.add(node.get_id())
        if z3.is_app(node) and node.decl().kind() in ARITHMETIC:
            return True
        pending.extend(node.children())
    return False
