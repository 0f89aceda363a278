# SPDX-License-Identifier: MIT
"""How the provers print what they found: an argument as the case table
writes it (tests/llrint_cases.h), a result, and the table of Z3's
seconds.  A counterexample's row for the case table comes from the contract
alone, so that it can be pasted into the table as the test that shows the
fault.
"""

import math
import struct

import z3

from prover.core import llrint_contract as contract


def hex_double(bits):
    """The argument as C's %a prints it (without the exponent's plus sign)."""
    value = struct.unpack("<d", struct.pack("<Q", bits))[0]
    if math.isnan(value):
        return f"from_bits(0x{bits:016X})"
    if math.isinf(value):
        return ("-" if value < 0 else "") + "__builtin_inf()"
    sign = "-" if bits >> 63 else ""
    exponent, fraction = (bits >> 52) & 0x7FF, bits & ((1 << 52) - 1)
    if exponent == 0 and fraction == 0:
        return sign + "0.0"
    lead, power = (0, -1022) if exponent == 0 else (1, exponent - 1023)
    digits = f"{fraction:013x}".rstrip("0")
    return f"{sign}0x{lead}{'.' + digits if digits else ''}p{power}"


def integer_text(value):
    if value == contract.INT64_MAX:
        return "max"
    if value == contract.INT64_MIN:
        return "min"
    return str(value)


def signed(bits):
    return bits - (1 << 64) if bits >> 63 else bits


def case_row(bits):
    """The row of the case table for this argument, from the contract alone."""
    argument = z3.BitVecVal(bits, 64)
    results = []
    for rounding in contract.DIRECTIONS.values():
        value = z3.simplify(contract.expected(argument, rounding)).as_long()
        results.append(integer_text(signed(value)))
    inexact = z3.is_true(z3.simplify(contract.inexact(argument, z3.RNE())))
    return f"{{{hex_double(bits)}, {', '.join(results)}, {'inexact' if inexact else 'no_flags'}}},"


def report_times(target, times, out, claims, same=()):
    """The table of Z3 seconds; a (direction, claim) in same was not asked here
    (the same question was proved on another file) and reads "same"."""
    print(f"Z3 time for {target} (seconds):", file=out)
    print(f"    {'direction':<12}" + "".join(f"{c:>9}" for c in claims) + f"{'total':>9}",
          file=out)
    for direction, per_claim in times.items():
        total = sum(per_claim.values())
        cells = ("same" if (direction, c) in same else f"{per_claim.get(c, 0):.2f}"
                 for c in claims)
        print(f"    {direction:<12}" + "".join(f"{cell:>9}" for cell in cells)
              + f"{total:9.2f}", file=out)
    grand = sum(sum(per_claim.values()) for per_claim in times.values())
    print(f"    {'all':<12}{'':>{9 * len(claims)}}{grand:9.2f}", file=out)


def verdict(what, difference, failed, agreed, out):
    """A check's last line for the file what, and its exit status: where it
    found a difference (its text, or True), the text and "FAILED, <failed>",
    1; otherwise "<agreed>", 0."""
    if difference:
        if isinstance(difference, str):
            print(difference, file=out)
        print(f"== {what}: FAILED, {failed}", file=out)
        return 1
    print(f"== {what}: {agreed}", file=out)
    return 0
