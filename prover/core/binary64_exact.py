# SPDX-License-Identifier: MIT
"""IEEE 754 binary64 addition and subtraction, computed exactly with Fractions.

    operate(kind, a, b, direction) -> the encoding of a + b ("add") or a - b
                                      ("sub"), a and b encodings, rounded in
                                      "to-nearest", "upward", "downward" or
                                      "toward-zero"
    value_of(bits) -> ("nan", sign, None), ("inf", sign, None) or
                      ("finite", sign, Fraction)
    extended(bits) -> the x87 80-bit encoding of the double's value (a NaN
                      quieted, as an x87 load makes it): the states of the
                      x87 checks

This is the expected result of a support routine that a run in Unicorn
hooks (core.function_runs): the exact sum of the two values as a
Fraction, rounded once to binary64 by the rule of the direction, with the
standard's special cases: a NaN operand gives a NaN; infinities of opposite
signs that meet give a NaN; an exact zero sum of nonzero or opposite-signed
operands is +0, or -0 when rounding downward, while the sum of two zeros of
one sign is that zero; a magnitude that rounds to 2^1024 or more overflows
to the infinity or to the largest finite double, as the direction says.
Nothing here calls a C library or a conversion function.

A NaN result is the default quiet NaN, 0x7FF8000000000000: the standard
does not fix a payload, and the proof takes any NaN (the runs compare a NaN
result of the model by its being a NaN).
"""

from fractions import Fraction

FRACTION_BITS = 52
EXPONENT_BIAS = 1023
MIN_NORMAL_EXPONENT = -1022
MAX_EXPONENT = 1023
QUIET_NAN = 0x7FF8000000000000
INFINITY = 0x7FF0000000000000
LARGEST = 0x7FEFFFFFFFFFFFFF
SIGN = 1 << 63

DIRECTIONS = ("to-nearest", "upward", "downward", "toward-zero")


def value_of(bits):
    sign = bits >> 63
    exponent = bits >> FRACTION_BITS & 0x7FF
    fraction = bits & ((1 << FRACTION_BITS) - 1)
    if exponent == 0x7FF:
        return ("nan" if fraction else "inf"), sign, None
    if exponent == 0:  # zero or subnormal: no implicit one
        magnitude = Fraction(fraction, 1 << (FRACTION_BITS - MIN_NORMAL_EXPONENT))
    else:
        magnitude = Fraction((1 << FRACTION_BITS) | fraction) * Fraction(2) ** (
            exponent - EXPONENT_BIAS - FRACTION_BITS)
    return "finite", sign, -magnitude if sign else magnitude


def is_nan(bits):
    return value_of(bits)[0] == "nan"


def extended(bits):
    """The canonical 80-bit encoding of the double: sign, 15 exponent bits (bias
    16383), an explicit integer bit, 63 fraction bits.  Every double is a value
    of that format; a subnormal double is normal there."""
    sign = (bits >> 63) << 79
    exponent = bits >> FRACTION_BITS & 0x7FF
    fraction = bits & ((1 << FRACTION_BITS) - 1)
    if exponent == 0x7FF:  # an infinity, or a NaN with the quiet bit set
        quiet = 1 << 62 if fraction else 0
        return sign | 0x7FFF << 64 | 1 << 63 | quiet | fraction << 11
    if exponent == 0 and fraction == 0:
        return sign
    if exponent == 0:  # subnormal: fraction * 2^-1074, its top bit made the integer bit
        width = fraction.bit_length()
        return sign | (width - 1 - 1074 + 16383) << 64 | fraction << (64 - width)
    return sign | (exponent - EXPONENT_BIAS + 16383) << 64 | 1 << 63 | fraction << 11


def floor_log2(magnitude):
    """e with 2^e <= magnitude < 2^(e+1), for a positive Fraction."""
    e = magnitude.numerator.bit_length() - magnitude.denominator.bit_length()
    if Fraction(2) ** e > magnitude:
        e -= 1
    elif Fraction(2) ** (e + 1) <= magnitude:
        e += 1
    return e


def away_from_zero(direction, negative, remainder, even):
    """Whether rounding moves the magnitude up, given what the cut-off leaves."""
    if remainder == 0:
        return False
    if direction == "to-nearest":
        half = Fraction(1, 2)
        return remainder > half or (remainder == half and not even)
    if direction == "upward":
        return not negative
    if direction == "downward":
        return negative
    if direction == "toward-zero":
        return False
    raise ValueError(f"rounding direction {direction}")


def overflowed(direction, negative):
    """The result of a magnitude beyond the largest double."""
    to_infinity = {"to-nearest": True, "upward": not negative, "downward": negative,
                   "toward-zero": False}[direction]
    return (SIGN if negative else 0) | (INFINITY if to_infinity else LARGEST)


def rounded(value, direction):
    """The encoding of a nonzero Fraction rounded once to binary64."""
    negative = value < 0
    magnitude = -value if negative else value
    # The spacing of doubles at this magnitude; subnormals share the smallest.
    exponent = max(floor_log2(magnitude), MIN_NORMAL_EXPONENT)
    quantum = Fraction(2) ** (exponent - FRACTION_BITS)
    units = magnitude / quantum
    whole = units.numerator // units.denominator
    if away_from_zero(direction, negative, units - whole, whole % 2 == 0):
        whole += 1
    if whole == 1 << (FRACTION_BITS + 1):  # carried into the next binade
        whole, exponent = whole >> 1, exponent + 1
    if exponent > MAX_EXPONENT:
        return overflowed(direction, negative)
    sign = SIGN if negative else 0
    if whole < 1 << FRACTION_BITS:  # subnormal (or rounded up to the smallest normal above)
        return sign | whole
    biased = exponent + EXPONENT_BIAS
    return sign | biased << FRACTION_BITS | (whole - (1 << FRACTION_BITS))


def operate(kind, a, b, direction):
    if direction not in DIRECTIONS:
        raise ValueError(f"rounding direction {direction}")
    if kind == "sub":
        b ^= SIGN  # a - b is a + (-b), NaNs included
    elif kind != "add":
        raise ValueError(f"operation {kind}")
    (a_class, a_sign, a_value), (b_class, b_sign, b_value) = value_of(a), value_of(b)
    if "nan" in (a_class, b_class):
        return QUIET_NAN
    if a_class == "inf" and b_class == "inf":
        return a if a_sign == b_sign else QUIET_NAN
    if a_class == "inf":
        return a
    if b_class == "inf":
        return b
    total = a_value + b_value
    if total == 0:
        if a_value == 0 and b_value == 0 and a_sign == b_sign:
            return a  # (+0) + (+0) and (-0) + (-0)
        return SIGN if direction == "downward" else 0
    return rounded(total, direction)
