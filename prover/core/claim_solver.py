# SPDX-License-Identifier: MIT
"""How every prover here asks Z3 whether a claim can be broken.

A claim is proved when its negation, with the model's assumptions, is
unsatisfiable; a satisfying assignment is a counterexample.  The IR prover,
the machine-code prover and the support-routine prover all ask the same
way, so that a proof means the same thing in each.
"""

import time

import z3

# Bit-blasting after fpa2bv, with the propagation and elimination steps
# first: about twice as fast on these claims as Z3's default for QF_FPBV.  Its
# "unsat" is a proof; where it finds no proof it answers "unknown" rather
# than give a model.  Then Z3's own tactic for QF_FPBV, which keeps what a
# model needs, looks for the counterexample (on a broken x87 copy in a few
# seconds where Z3's default solver takes minutes), and the default solver
# last.
TACTIC = ("simplify", "fpa2bv", "simplify", "propagate-values", "solve-eqs", "elim-uncnstr",
          "simplify", "bit-blast", "aig", "sat")


def constants(term):
    """The uninterpreted constants that occur in term (by their ids)."""
    found, seen, pending = set(), set(), [term]
    while pending:
        node = pending.pop()
        if node.get_id() in seen:
            continue
        seen.add(node.get_id())
        if z3.is_const(node) and node.decl().kind() == z3.Z3_OP_UNINTERPRETED:
            found.add(node.get_id())
        pending.extend(node.children())
    return found


def relevant(assumptions, formula):
    """The assumptions that bear on formula: those that share a constant with it
    or with another relevant one.  The rest are about other unknowns only; a
    question without them asks as much or more (they could only make it
    vacuous), and the same claim of two files poses the same question whatever
    else the files' assumptions say (where each is loaded, say)."""
    reached, kept, rest = constants(formula), [], [(a, constants(a)) for a in assumptions]
    grew = True
    while grew:
        grew = False
        for item in list(rest):
            if item[1] & reached:
                kept.append(item[0])
                reached |= item[1]
                rest.remove(item)
                grew = True
    return [a for a in assumptions if any(a is k for k in kept)]


def refute(formula, assumptions, what):
    """(seconds, None) when formula holds under assumptions, (seconds, model)
    for a counterexample; an answer of neither kind stops with what it was."""
    start = time.perf_counter()
    for solver in (z3.Then(*TACTIC).solver(), z3.Tactic("qffpbv").solver(), z3.Solver()):
        solver.add(assumptions)
        solver.add(z3.Not(formula))
        verdict = solver.check()
        if verdict == z3.unsat:
            return time.perf_counter() - start, None
        # The tactic decides unsat only; for a model Z3's own solver runs.
        if verdict == z3.sat:
            return time.perf_counter() - start, solver.model()
    raise RuntimeError(f"Z3 gave no answer ({verdict}) for {what}")
