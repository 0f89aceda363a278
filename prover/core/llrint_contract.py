# SPDX-License-Identifier: MIT
"""What llrint documents, in Z3's IEEE floating-point theory.

Written from the library's contract, not from its code: the classes are
decided on the value (fp.abs, fp.isNaN), the rounding is fp.roundToIntegral
and the conversion fp.to_sbv of an integral value, so that nothing here
repeats the integer tricks of the implementation.
"""

import z3

FLOAT64 = z3.Float64()

INT64_MAX = (1 << 63) - 1
INT64_MIN = -(1 << 63)

DIRECTIONS = {
    "to-nearest": z3.RNE(),
    "upward": z3.RTP(),
    "downward": z3.RTN(),
    "toward-zero": z3.RTZ(),
}


def double(value):
    return z3.FPVal(value, FLOAT64)


def classes(bits):
    """The value's class bounds, as Bools: below one half, rounded, saturated."""
    x = z3.fpBVToFP(bits, FLOAT64)
    magnitude = z3.fpAbs(x)
    saturated = z3.Or(z3.fpIsNaN(x), z3.fpGEQ(magnitude, double(2.0 ** 63)))
    below_half = z3.And(z3.Not(saturated), z3.fpLT(magnitude, double(0.5)))
    rounded = z3.And(z3.fpGEQ(magnitude, double(0.5)), z3.fpLT(magnitude, double(2.0 ** 52)))
    return below_half, rounded, saturated


def sign_bit(bits):
    return z3.Extract(63, 63, bits) == 1


def expected(bits, rounding):
    """The documented result (a 64-bit bit-vector) for the argument's encoding."""
    x = z3.fpBVToFP(bits, FLOAT64)
    # |x| < 2^63 here, so the integral value fits and the conversion is exact.
    converted = z3.fpToSBV(z3.RTZ(), z3.fpRoundToIntegral(rounding, x), z3.BitVecSort(64))
    return by_class(bits, converted, converted)


def by_class(bits, rounded_value, integral_value):
    """The documented result with the value for 0.5 <= |x| < 2^52 and the one
    for 2^52 <= |x| < 2^63 given: 0 below one half, and saturated by the
    sign bit from 2^63 on, for infinities and NaNs."""
    below_half, rounded, saturated = classes(bits)
    limit = z3.If(sign_bit(bits), z3.BitVecVal(INT64_MIN % (1 << 64), 64),
                  z3.BitVecVal(INT64_MAX, 64))
    converted = (rounded_value if rounded_value.eq(integral_value)
                 else z3.If(rounded, rounded_value, integral_value))
    return z3.If(saturated, limit, z3.If(below_half, z3.BitVecVal(0, 64), converted))


def inexact(bits, rounding):
    """The documented flag: only a fractional argument in [0.5, 2^52) raises it."""
    x = z3.fpBVToFP(bits, FLOAT64)
    _, rounded, _ = classes(bits)
    return z3.And(rounded, z3.Not(z3.fpEQ(z3.fpRoundToIntegral(rounding, x), x)))


def bias(bits):
    """+-2^52 with the argument's sign: the first operand of the addition."""
    return z3.If(sign_bit(bits), z3.BitVecVal(0xC330000000000000, 64),
                 z3.BitVecVal(0x4330000000000000, 64))
