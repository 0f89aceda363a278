# SPDX-License-Identifier: MIT
"""Terms evaluated at concrete values, fast enough for many runs.

A check that compares the model with an emulator evaluates hundreds of the
model's terms per state, each with the same constants replaced by the same
values.  z3.substitute builds its arrays of pairs and checks every pair's
sorts on each call; a Substitution builds and checks them once and then
only substitutes and simplifies.
"""

import z3
from z3.z3 import _to_expr_ref


class Substitution:
    """term -> the simplified term with each pair's first term replaced by its second."""

    def __init__(self, pairs):
        self.pairs = list(pairs)  # kept, so that the terms outlive the arrays
        for old, new in self.pairs:
            if not old.sort().eq(new.sort()):
                raise TypeError(f"{old} and {new} are of different sorts")
        self.count = len(self.pairs)
        self.ctx = self.pairs[0][0].ctx if self.pairs else z3.main_ctx()
        self.old, self.new = (z3.Ast * self.count)(), (z3.Ast * self.count)()
        for k, (old, new) in enumerate(self.pairs):
            self.old[k], self.new[k] = old.as_ast(), new.as_ast()

    def __call__(self, term):
        replaced = z3.Z3_substitute(self.ctx.ref(), term.as_ast(), self.count, self.old, self.new)
        return z3.simplify(_to_expr_ref(replaced, self.ctx))


def python_value(term):
    """The int or bool a simplified term is, or None when it is not a constant."""
    if z3.is_bv_value(term):
        return term.as_long()
    if z3.is_true(term):
        return True
    if z3.is_false(term):
        return False
    return None
