#!/usr/bin/python3
# SPDX-License-Identifier: MIT
"""t32.model's VADD.F64 and VSUB.F64 checked against qemu-arm: results and FPSCR.

    python3 -m prover.t32.vfp_qemu [--random N] [--seed S]

The instruction check compares the model with Unicorn, which is QEMU 5's
code generator; this check runs the two instructions under Debian's
qemu-user (`qemu-arm -L /usr/arm-linux-gnueabihf`, another QEMU), in a
small C program built here with arm-linux-gnueabihf-gcc: for each line
"add|sub RMODE A B" it writes FPSCR (RMode, every other bit clear), runs the
instruction on the two encodings, reads FPSCR back (vmrs) and prints the
result's encoding and FPSCR.  The operands: every pair of a list of special
encodings (zeros, subnormals, the extremes, infinities, quiet and signalling
NaNs, 0.5 and its neighbours, ties, 2^52 and its neighbours, +-2^52 the
bias), and N seeded random pairs weighted to the bias with an argument in
the rounding range, the largest doubles, and tiny operands; each in the
four directions.

For each, the model's side is t32.model: the machine's IEEE operation
(symbolic_machine.Machine.float_operation, a NaN result any NaN) for the
result, and vfp_exceptions for the cumulative bits; the result is also
compared with binary64_exact, exact rational arithmetic rounded once.
FPSCR's control bits must come back as they were written.

Exit status 0 when every case agrees; 1 with the first cases that differ;
2 when the cross compiler or qemu-arm is missing.
"""

import argparse
import pathlib
import random
import shutil
import subprocess
import sys
import tempfile

import z3

from prover.core import binary64_exact
from prover.core.instruction_check import INTERESTING_DOUBLES
from prover.t32 import model

COMPILER = "arm-linux-gnueabihf-gcc"
QEMU = ("qemu-arm", "-L", "/usr/arm-linux-gnueabihf")

PROGRAM = r"""
#include <stdint.h>
#include <stdio.h>
#include <string.h>

int main(void)
{
    char kind[8];
    unsigned rmode;
    unsigned long long a, b;
    while (scanf("%7s %u %llx %llx", kind, &rmode, &a, &b) == 4) {
        double x, y, r;
        uint32_t fpscr = rmode << 22, after, clear = 0;
        uint64_t bits;
        memcpy(&x, &a, 8);
        memcpy(&y, &b, 8);
        __asm__ volatile("vmsr fpscr, %0" : : "r"(fpscr));
        if (kind[0] == 'a')
            __asm__ volatile("vadd.f64 %P0, %P1, %P2" : "=w"(r) : "w"(x), "w"(y));
        else
            __asm__ volatile("vsub.f64 %P0, %P1, %P2" : "=w"(r) : "w"(x), "w"(y));
        __asm__ volatile("vmrs %0, fpscr" : "=r"(after));
        __asm__ volatile("vmsr fpscr, %0" : : "r"(clear));
        memcpy(&bits, &r, 8);
        printf("%016llx %08x\n", (unsigned long long)bits, (unsigned)after);
    }
    return 0;
}
"""

BIAS = (0x4330000000000000, 0xC330000000000000)
SPECIAL = INTERESTING_DOUBLES + BIAS
RMODES = {"to-nearest": 0, "upward": 1, "downward": 2, "toward-zero": 3}  # the ARM ARM's


def random_pairs(rng, count):
    pairs = []
    for _ in range(count):
        kind = rng.random()
        sign = rng.getrandbits(1) << 63
        if kind < 0.5:  # the bias and an argument in [0.5, 2^52)
            b = rng.choice(BIAS)
            pairs.append((b, sign | rng.randrange(0x3FE, 0x433) << 52 | rng.getrandbits(52)))
        elif kind < 0.65:  # near the largest: overflow or not
            a = sign | 0x7FEFFFFFFFFFFF00 | rng.getrandbits(8)
            pairs.append((a, a ^ (rng.random() < 0.3) << 63))
        elif kind < 0.8:  # tiny operands
            pairs.append(tuple(rng.getrandbits(1) << 63 | rng.randrange(3) << 52
                               | rng.getrandbits(52) for _ in range(2)))
        else:
            pairs.append((rng.getrandbits(64), rng.getrandbits(64)))
    return pairs


def build(directory):
    source = directory / "vfp_operation.c"
    source.write_text(PROGRAM)
    program = directory / "vfp_operation"
    subprocess.run([COMPILER, "-O1", "-fno-builtin", "-mfpu=vfpv3-d16", "-mfloat-abi=hard",
                    str(source), "-o", str(program)], check=True)
    return program


def model_side(kind, rmode, a, b):
    """(result encoding or None for any NaN, cumulative bits) of the model."""
    rounding = model.ROUNDING_OF_RMODE[rmode]
    a_term, b_term = z3.BitVecVal(a, 64), z3.BitVecVal(b, 64)
    apply = z3.fpAdd if kind == "add" else z3.fpSub
    exact = z3.simplify(apply(rounding, model.to_float(a_term), model.to_float(b_term)))
    result = None if z3.is_true(z3.simplify(z3.fpIsNaN(exact))) else \
        z3.simplify(z3.fpToIEEEBV(exact)).as_long()
    flags = z3.simplify(model.vfp_exceptions(kind, a_term, b_term, rounding)).as_long()
    return result, flags


def main():
    parser = argparse.ArgumentParser(description=__doc__,
                                     formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--random", type=int, default=2000)
    parser.add_argument("--seed", type=int, default=20261224)
    args = parser.parse_args()
    if not shutil.which(COMPILER) or not shutil.which(QEMU[0]):
        print(f"NOT RUN: {COMPILER} or {QEMU[0]} is missing")
        return 2
    rng = random.Random(args.seed)
    pairs = [(a, b) for a in SPECIAL for b in SPECIAL] + random_pairs(rng, args.random)
    cases = [(kind, direction, a, b) for a, b in pairs for kind in ("add", "sub")
             for direction in RMODES]
    with tempfile.TemporaryDirectory() as name:
        program = build(pathlib.Path(name))
        lines = "".join(f"{kind} {RMODES[d]} {a:016x} {b:016x}\n" for kind, d, a, b in cases)
        ran = subprocess.run([*QEMU, str(program)], input=lines, capture_output=True,
                             text=True, check=True)
    outputs = ran.stdout.split("\n")[:len(cases)]
    differ = 0
    raised = {name: 0 for name in ("IOC", "OFC", "IXC", "UFC", "IDC", "DZC")}
    bits = {"IOC": model.FPSCR_IOC, "DZC": model.FPSCR_DZC, "OFC": model.FPSCR_OFC,
            "UFC": model.FPSCR_UFC, "IXC": model.FPSCR_IXC, "IDC": model.FPSCR_IDC}
    for (kind, direction, a, b), line in zip(cases, outputs):
        result_text, fpscr_text = line.split()
        emulated, fpscr = int(result_text, 16), int(fpscr_text, 16)
        expected, flags = model_side(kind, RMODES[direction], a, b)
        exact = binary64_exact.operate(kind, a, b, direction)
        found = []
        if expected is None:
            if not binary64_exact.is_nan(emulated) or not binary64_exact.is_nan(exact):
                found.append(f"result 0x{emulated:016x}: the model and exact arithmetic "
                             "give a NaN")
        elif not emulated == expected == exact:
            found.append(f"result: qemu 0x{emulated:016x}, model 0x{expected:016x}, "
                         f"exactly 0x{exact:016x}")
        if fpscr & model.FPSCR_FLAGS != flags:
            found.append(f"cumulative bits: qemu 0x{fpscr & model.FPSCR_FLAGS:02x}, "
                         f"model 0x{flags:02x}")
        if fpscr & ~model.FPSCR_FLAGS != RMODES[direction] << 22:
            found.append(f"FPSCR's control bits changed: 0x{fpscr:08x}")
        for flag, bit in bits.items():
            raised[flag] += bool(fpscr & bit)
        if found:
            differ += 1
            if differ <= 10:
                print(f"DIFFERENCE: {kind}(0x{a:016x}, 0x{b:016x}) {direction}: "
                      + "; ".join(found))
    print(f"== VADD.F64/VSUB.F64 under {QEMU[0]}: {len(cases)} cases "
          f"({len(pairs)} operand pairs, seed {args.seed}, four directions); raised: "
          + ", ".join(f"{flag} {count}" for flag, count in raised.items()))
    if differ or len(outputs) != len(cases):
        print(f"== FAILED: {differ} case(s) differ, {len(outputs)} of {len(cases)} ran")
        return 1
    print("== every case agrees with arm_t32_model and with exact arithmetic")
    return 0


if __name__ == "__main__":
    sys.exit(main())
