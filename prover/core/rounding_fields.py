# SPDX-License-Identifier: MIT
"""The rounding-direction fields of the floating-point control registers, read
both ways.

Each instruction set numbers the four directions (RISC-V five) in a small
field of a control register (MXCSR's and the x87 control word's rounding
field, FPCR.RMode, FPSCR.RMode, FPSCR.RN, FCSR.RM, frm, FPC's BFP rounding
mode), each its own way.  A model states its numbering once, as a dict of
field value -> Z3 rounding mode, and reads it with these.
"""

import z3


def field_of(rounding, modes, field_name):
    """The value of the field numbered as modes (value -> Z3 rounding mode) that
    names rounding, one of Z3's rounding modes; field_name names the field in
    the error for a mode that it cannot name."""
    for value, mode in modes.items():
        if z3.eq(z3.simplify(mode), z3.simplify(rounding)):
            return value
    raise ValueError(f"no {field_name} for {rounding}")


def mode_of(field_, modes):
    """The rounding mode that a field term numbered as modes names: modes' mode for
    a constant; otherwise a term choosing among them by the field's value, the
    mode of the highest value where no lower one matches."""
    field_ = z3.simplify(field_)
    if z3.is_bv_value(field_):
        return modes[field_.as_long()]
    *lower, (_, chosen) = sorted(modes.items(), key=lambda item: item[0])
    for value, mode in reversed(lower):
        chosen = z3.If(field_ == value, mode, chosen)
    return chosen
