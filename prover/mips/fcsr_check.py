#!/usr/bin/python3
# SPDX-License-Identifier: MIT
"""mips.model's ADD.D and SUB.D, result and FCSR, against the processor.

    python3 -m prover.mips.fcsr_check mips64el|mipsel [--self-test]

Unicorn 2.0.1 cannot serve here: its MIPS64 engine stops at the first
instruction, and its MIPS32 FPU keeps no flags and no cause in FCSR (an
inexact ADD.D leaves FCSR as written).  So mips_fcsr_run.c, built by the
architecture's cross compiler (cmake/TRIPLE.cmake, as broken_copies reads
it), runs each operation under the toolchain's qemu-user: FCSR written with
ctc1, the instruction, FCSR read with cfc1.  Each case is an operation, an
FCSR before (RM in each of the four values, flags, cause and condition bits
at random, enables and FS clear as the model assumes) and two operands: the
bias +-2^52 with arguments of every class of llrint (fractions, ties,
integers, the class bounds), signed zeros, infinities, legacy quiet and
signalling NaNs, the largest double, subnormals, and seeded random
encodings.  The model's result (mips.model: the IEEE operation in FCSR.RM's
direction; any NaN for a NaN) and its FCSR (control bits as written, the
cause field this operation's exceptions, the flags the old ones with them
ORed in) must be the processor's, bit for bit.

--self-test runs the check with wrong models as well (the legacy NaN
encoding read the IEEE 2008 way, the cause field ORed instead of written,
RM's values 2 and 3 swapped, inexact not raised on overflow), each of which
must be caught.  Exit status 0 when the check (and every wrong model's
failing) holds, 1 otherwise, 2 when the toolchain or emulator is missing.
"""

import argparse
import io
import pathlib
import random
import struct
import subprocess
import sys
import tempfile

import z3

from prover.core import broken_copies  # the toolchain files, read once there
from prover.core import instruction_sets
from prover.mips import model

HERE = pathlib.Path(__file__).resolve().parent

ARCHITECTURES = instruction_sets.architecture_names("mips")
SEED = 0x4D495053
RANDOM_PAIRS = 120

# FCSR bits that a caller may hold and the check varies: FCC0 (23) and
# FCC1-7 (31..25); the flags and the cause.
FCC_BITS = 0xFE800000


def bits_of(value):
    return struct.unpack("<Q", struct.pack("<d", value))[0]


def operand_pairs(rng):
    """(a, b) encodings: the operations llrint makes, then the edges, then random."""
    bias = (bits_of(2.0 ** 52), bits_of(-2.0 ** 52))
    xs = [0.5, 0.75, 1.0, 1.5, 2.5, 3.5, 2.0 ** 52 - 0.5, 2.0 ** 52 - 1, 0.5 + 2.0 ** -53,
          4503599627370495.5, 12345.678, 1e15 + 0.25]
    pairs = []
    for x in xs:
        for sign in (1, -1):
            b = bias[0] if sign > 0 else bias[1]
            pairs.append((b, bits_of(sign * x)))
    specials = [0x0000000000000000, 0x8000000000000000, 0x7FF0000000000000, 0xFFF0000000000000,
                0x7FF4000000000000,  # legacy quiet NaN (bit 51 clear)
                0x7FF8000000000000,  # legacy signalling NaN (bit 51 set)
                0xFFF0000000000001, 0x7FEFFFFFFFFFFFFF, 0xFFEFFFFFFFFFFFFF,
                0x0000000000000001, 0x800FFFFFFFFFFFFF, 0x0010000000000000,
                bits_of(1.0), bits_of(-1.0), bits_of(2.0 ** -60)]
    pairs += [(a, b) for a in specials for b in specials]
    pairs += [(rng.getrandbits(64), rng.getrandbits(64)) for _ in range(RANDOM_PAIRS)]
    return pairs


def cases(rng):
    for a, b in operand_pairs(rng):
        for rm in range(4):
            for kind in ("add", "sub"):
                before = (rm | rng.getrandbits(32) & (model.FCSR_FLAGS | model.FCSR_CAUSE
                                                      | FCC_BITS))
                # A cause bit with its enable set would trap; the enables are clear,
                # but the unimplemented-operation cause (bit 17) always traps.
                before &= ~0x00020000
                yield kind, before, a, b


# ---- The model's side ----

class Variant:
    """The model's operation and FCSR update, or a wrong one (--self-test)."""

    def __init__(self, name="the model", nan2008_reading=False, cause_ored=False,
                 rm_swapped=False, no_inexact_on_overflow=False):
        self.name = name
        self.nan2008_reading, self.cause_ored = nan2008_reading, cause_ored
        self.rm_swapped, self.no_inexact_on_overflow = rm_swapped, no_inexact_on_overflow

    def predict(self, kind, before, a, b):
        """(result or None for any NaN, FCSR after)."""
        rm = before & model.FCSR_RM
        if self.rm_swapped and rm >= 2:
            rm ^= 1
        rounding = model.ROUNDING_OF_RM[rm]
        a_bits, b_bits = z3.BitVecVal(a, 64), z3.BitVecVal(b, 64)
        exact = (z3.fpAdd if kind == "add" else z3.fpSub)(rounding, model.to_float(a_bits),
                                                          model.to_float(b_bits))
        if z3.is_true(z3.simplify(z3.fpIsNaN(exact))):
            result = None
        else:
            result = z3.simplify(z3.fpToIEEEBV(exact)).as_long()
        raised = z3.simplify(model.fp_exceptions(kind, a_bits, b_bits, rounding,
                                                 z3.BoolVal(self.nan2008_reading))).as_long()
        if self.no_inexact_on_overflow and raised & model.FLAG_O:
            raised &= ~model.FLAG_I
        control = before & model.FCSR_CONTROL
        cause = raised << model.CAUSE_SHIFT
        if self.cause_ored:
            cause |= before & model.FCSR_CAUSE
        return result, control | (before & model.FCSR_FLAGS) | raised | cause


WRONG = (Variant("legacy NaNs read the IEEE 2008 way", nan2008_reading=True),
         Variant("the cause field ORed, not written", cause_ored=True),
         Variant("RM 2 and 3 swapped", rm_swapped=True),
         Variant("no inexact on overflow", no_inexact_on_overflow=True))


def is_nan(bits):
    return bits >> 52 & 0x7FF == 0x7FF and bits & ((1 << 52) - 1) != 0


def compare(variant, table, observed, out, stop_at_first=False):
    """The number of cases where the variant and the processor differ (with
    stop_at_first, up to the first such case, which it prints)."""
    wrong = 0
    for (kind, before, a, b), (result, after) in zip(table, observed):
        expected, fcsr = variant.predict(kind, before, a, b)
        same = (is_nan(result) if expected is None else result == expected) and after == fcsr
        if not same:
            wrong += 1
            if wrong <= 3:
                print(f"    {variant.name}: {kind} FCSR 0x{before:08x} a 0x{a:016x} "
                      f"b 0x{b:016x}: the processor gives 0x{result:016x} FCSR 0x{after:08x},"
                      f" the model {'any NaN' if expected is None else f'0x{expected:016x}'}"
                      f" FCSR 0x{fcsr:08x}", file=out)
            if stop_at_first:
                break
    return wrong


# ---- The processor's side ----

def processor(architecture, table, folder):
    settings = broken_copies.toolchain_settings(instruction_sets.toolchain(architecture))
    program = folder / "mips_fcsr_run"
    subprocess.run([f"{settings['LLRINT_TRIPLE'][0]}-gcc", "-std=c11", "-O2", "-Wall",
                    "-Wextra", "-Werror", str(HERE / "mips_fcsr_run.c"), "-o", str(program)],
                   check=True)
    lines = "".join(f"{kind} {before:x} {a:016x} {b:016x}\n" for kind, before, a, b in table)
    done = subprocess.run([*broken_copies.runner(settings), str(program)], input=lines,
                          capture_output=True, text=True, check=True)
    observed = [tuple(int(word, 16) for word in line.split())
                for line in done.stdout.splitlines()]
    if len(observed) != len(table):
        raise RuntimeError(f"{len(observed)} results for {len(table)} cases")
    return observed


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("architecture", choices=ARCHITECTURES)
    parser.add_argument("--self-test", action="store_true")
    args = parser.parse_args()
    table = list(cases(random.Random(SEED)))
    try:
        with tempfile.TemporaryDirectory() as folder:
            observed = processor(args.architecture, table, pathlib.Path(folder))
    except (OSError, subprocess.CalledProcessError, KeyError) as error:
        print(f"NOT RUN: {error}")
        return 2
    wrong = compare(Variant(), table, observed, sys.stdout)
    print(f"{args.architecture}: {len(table)} ADD.D/SUB.D cases under qemu, "
          f"{wrong} differ from the model")
    ok = wrong == 0
    if args.self_test:
        for variant in WRONG:
            text = io.StringIO()
            caught = compare(variant, table, observed, text, stop_at_first=True)
            # The first case that shows it, without the variant's name again.
            first = text.getvalue().strip().split(": ", 1)[-1]
            print(f"  wrong model, {variant.name}: "
                  f"{'caught: ' + first if caught else 'NOT CAUGHT'}")
            ok = ok and caught > 0
    return 0 if ok else 1


if __name__ == "__main__":
    sys.exit(main())
