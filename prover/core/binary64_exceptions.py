# SPDX-License-Identifier: MIT
"""The IEEE 754 exceptions of one binary64 addition or subtraction, as Z3 terms.

    add_exceptions(kind, a_bits, b_bits, rounding) -> Exceptions

kind is "add" or "sub", a_bits and b_bits the operands' 64-bit encodings,
rounding the direction (a Z3 rounding mode).  The conditions, with every
exception untrapped:

  signalling  either operand a signalling NaN (the quiet bit, fraction bit
              51, clear);
  cancelling  infinities whose magnitudes subtract (opposite signs for an
              addition, the same for a subtraction): inf - inf;
  invalid     signalling or cancelling;
  overflow    finite operands whose sum, rounded in the direction with an
              unbounded exponent, lies beyond the largest double (13
              exponent bits and the same 53 significand bits: no sum of
              two doubles leaves that range, so it rounds as with an
              unbounded exponent);
  inexact     the rounded result is not the exact sum: rounding up and
              rounding down disagree (overflow included; never when an
              operand is a NaN or infinite);
  nan_operand either operand a NaN.

Underflow never arises (a sum of doubles that is tiny is exact), nor
divide-by-zero.  Each model maps these to its machine's flag bits (and adds
what its machine has besides, such as x87's denormal operand or POWER's
result class).
"""

from dataclasses import dataclass

import z3

FLOAT64 = z3.Float64()
LARGEST_DOUBLE = 0x7FEFFFFFFFFFFFFF


@dataclass(frozen=True)
class Exceptions:
    signalling: z3.BoolRef
    cancelling: z3.BoolRef
    invalid: z3.BoolRef
    overflow: z3.BoolRef
    inexact: z3.BoolRef
    nan_operand: z3.BoolRef


def signalling_nan(bits, value):
    """value, the double of bits, is a NaN with the quiet bit clear."""
    return z3.And(z3.fpIsNaN(value), z3.Extract(51, 51, bits) == 0)


def add_exceptions(kind, a_bits, b_bits, rounding, is_signalling=signalling_nan):
    """is_signalling(bits, value) says which NaNs signal (legacy MIPS NaNs are
    the other way round)."""
    a, b = z3.fpBVToFP(a_bits, FLOAT64), z3.fpBVToFP(b_bits, FLOAT64)
    apply = z3.fpAdd if kind == "add" else z3.fpSub
    nan_operand = z3.Or(z3.fpIsNaN(a), z3.fpIsNaN(b))
    signalling = z3.Or(is_signalling(a_bits, a), is_signalling(b_bits, b))
    same_sign = z3.fpIsNegative(a) == z3.fpIsNegative(b)
    cancelling = z3.And(z3.fpIsInf(a), z3.fpIsInf(b),
                        same_sign if kind == "sub" else z3.Not(same_sign))
    wide = z3.FPSort(13, 53)
    unbounded = apply(rounding, z3.fpFPToFP(z3.RNE(), a, wide), z3.fpFPToFP(z3.RNE(), b, wide))
    largest = z3.fpFPToFP(z3.RNE(), z3.fpBVToFP(z3.BitVecVal(LARGEST_DOUBLE, 64), FLOAT64), wide)
    finite = z3.And(z3.Not(nan_operand), z3.Not(z3.fpIsInf(a)), z3.Not(z3.fpIsInf(b)))
    overflow = z3.And(finite, z3.fpGT(z3.fpAbs(unbounded), largest))
    up, down = apply(z3.RTP(), a, b), apply(z3.RTN(), a, b)
    inexact = z3.And(finite, z3.Not(z3.fpEQ(up, down)))
    return Exceptions(signalling, cancelling, z3.Or(signalling, cancelling), overflow, inexact,
                      nan_operand)


def flag_bits(width, *pairs):
    """The OR of value for each (condition, value) whose condition holds, width bits."""
    term = z3.BitVecVal(0, width)
    for condition, value in pairs:
        term = term | z3.If(condition, z3.BitVecVal(value, width), z3.BitVecVal(0, width))
    return term
