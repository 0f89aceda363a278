#!/usr/bin/python3
# SPDX-License-Identifier: MIT
"""z.model's adb, sdb and sr checked against qemu-s390x, a second emulator.

    python3 -m prover.z.qemu_check PATH [--member NAME] [--debug-file FILE] [--seed S] [--self-test]

PATH names the s390x file as prover.machine_code takes it; the model's
adb, sdb and sr are the ones llrint's exploration decodes there.  Unicorn
(z.emulator) already compares every instruction form with the model,
FPC's flags included; this check adds QEMU 7.2's s390x code generator
(Debian's qemu-user), three major versions after Unicorn 2.0.1's QEMU 5.0,
for what matters most and for what Unicorn gets wrong:

- adb and sdb at the operand pairs that decide a result, the cc and FPC's
  flags (zeros of both signs, subnormals, the extremes, infinities, quiet
  and signalling NaNs, 0.5 and its neighbours, ties, the bias 2^52 and its
  neighbours, each against each) and at the additions llrint makes (+-2^52
  with an argument of the rounding range), in the four BFP rounding modes,
  from FPCs with random flags, DXC, DFP rounding mode and the masks of
  divide-by-zero and quantum (never recognised by an addition: no trap);
- sr at the operand pairs around the signed overflow, among them
  0 - 0x80000000, whose cc Unicorn 2.0.1 gets wrong (1 for the
  architecture's 3) and z.emulator therefore leaves out.

s390x_operations.c, built static by the cross compiler of the CMake
toolchain file (cmake/s390x-linux-gnu.cmake, as broken_copies reads it),
runs each case in one qemu-s390x process: FPC set by sfpc, the instruction
(with registers of the compiler's choosing: the operation is the same),
the cc by ipm and FPC by efpc.  The model's side is its step() on a
concrete state at the instruction's address in the file; a NaN result of
the model is any NaN, so there qemu's must be one.

--self-test: the model as it is must agree, and each of a few wrong models
(inexact not raised, an invalid inf - inf not raised, a NaN's cc read as
0, the overflow of sr at a first operand of 0 missed) must be caught.

Exit status 0 when every case agrees (with --self-test: and every fault is
caught), 1 otherwise, 2 when the model cannot run on the file.
"""

import argparse
import pathlib
import random
import subprocess
import sys
import tempfile

import z3

from prover.core import broken_copies  # the toolchain file's compiler and emulator
from prover.core import elf_image
from prover.core import instruction_sets
from prover.core import llrint_contract as contract
from prover.core.instruction_check import INTERESTING_DOUBLES, faults_caught, flag_dropped, patch
from prover.core.symbolic_machine import Machine, NotModelled, State
from prover.z import model as s390x_model
from prover.z.emulator import random_fpc

HERE = pathlib.Path(__file__).resolve().parent

FUNCTION = "llrint"
FLAGS_BYTE = 0x00FF0000
MORE_DOUBLES = (0x3FF0000000000000, 0xBFF0000000000000, 0x3FE8000000000000,
                0x4330000000000000, 0xC330000000000000, 0x432FFFFFFFFFFFFF,
                0x4330000000000002, 0x0000000000000002, 0x0010000000000001)
WORDS = (0, 1, 2, 0x7FFFFFFF, 0x80000000, 0x80000001, 0xFFFFFFFF, 0xFFFFFFFE, 0x40000000)


def cases(rng):
    """(op, a, b, fpc or None, direction): the pairs that decide, then llrint's additions."""
    directions = list(contract.DIRECTIONS)
    doubles = INTERESTING_DOUBLES + MORE_DOUBLES
    found = []
    for op in ("adb", "sdb"):
        for k, a in enumerate(doubles):
            for j, b in enumerate(doubles):
                direction = directions[(k + j) % 4]
                found.append((op, a, b, random_fpc(rng, direction), direction))
        for _ in range(60):
            sign = rng.getrandbits(1) << 63
            x = sign | rng.randrange(0x3FE, 0x433) << 52 | rng.getrandbits(52)
            bias = sign | 0x4330000000000000
            for direction in directions:
                a, b = (bias, x) if op == "adb" else (bias | rng.getrandbits(1), bias)
                found.append((op, a, b, random_fpc(rng, direction), direction))
    for a in WORDS:
        for b in WORDS:
            found.append(("sr", a | rng.getrandbits(32) << 32, b | rng.getrandbits(32) << 32,
                          None, "to-nearest"))
    return found


# ---- qemu-s390x's side ----

def build(folder):
    settings = broken_copies.toolchain_settings(instruction_sets.toolchain("s390x"))
    program = folder / "s390x_operations"
    subprocess.run([f"{settings['LLRINT_TRIPLE'][0]}-gcc", "-std=c11", "-O2", "-static",
                    "-Wall", "-Wextra", "-Werror", str(HERE / "s390x_operations.c"), "-o",
                    str(program)], check=True)
    return broken_copies.runner(settings), program


def emulated(table):
    """[(result, fpc, cc)] of each case, from one run of qemu-s390x."""
    lines = []
    for op, a, b, fpc, _ in table:
        if op == "sr":
            lines.append(f"sr {a & 0xFFFFFFFF:x} {b & 0xFFFFFFFF:x}")
        else:
            lines.append(f"{op} {a:016x} {b:016x} {fpc:08x}")
    with tempfile.TemporaryDirectory() as directory:
        runner, program = build(pathlib.Path(directory))
        done = subprocess.run([*runner, str(program)], input="\n".join(lines) + "\n",
                              capture_output=True, text=True, check=True)
    outputs = [tuple(int(word, 16) if k < 2 else int(word) for k, word in
                     enumerate(line.split())) for line in done.stdout.splitlines()]
    if len(outputs) != len(table):
        raise RuntimeError(f"qemu-s390x gave {len(outputs)} lines for {len(table)} cases")
    return outputs


# ---- The model's side ----

class ModelSide:
    def __init__(self, image):
        self.machines = {direction: Machine(image, s390x_model.Model(), FUNCTION, rounding, base=0)
                         for direction, rounding in contract.DIRECTIONS.items()}
        explored = self.machines["to-nearest"]
        explored.explore()
        self.instructions = {}
        for insn in explored.isa.decoded.values():
            self.instructions.setdefault(insn.name, insn)
        missing = {"adb", "sdb", "sr"} - set(self.instructions)
        if missing:
            raise NotModelled(FUNCTION, f"no {', '.join(sorted(missing))} in llrint here")

    def run(self, op, a, b, fpc, direction):
        """(the step's state after, the facts it assumed) from a concrete state."""
        machine = self.machines[direction]
        insn = self.instructions[op]
        regs = {name: z3.BitVecVal(0, 64) for name in s390x_model.GENERAL + s390x_model.FLOATING}
        regs["cc"] = z3.BitVecVal(0, 2)
        regs["fpc_control"] = z3.BitVecVal((fpc or 0) & ~FLAGS_BYTE, 32)
        regs["fpc_flags"] = z3.BitVecVal((fpc or 0) >> 16 & 0xFF, 8)
        frame = {}
        if op == "sr":
            regs[f"r{insn.r1}"] = z3.BitVecVal(a, 64)
            regs[f"r{insn.r2}"] = z3.BitVecVal(b, 64)
        else:
            if insn.b2 != 15 or insn.x2:
                raise NotModelled(s390x_model.describe(insn), "an operand not at r15 + d")
            regs[f"f{insn.r1}"] = z3.BitVecVal(a, 64)
            regs["r15"] = machine.sp0 - 184
            offset = insn.d2 - 184
            frame = {offset + k: z3.BitVecVal(byte, 8)
                     for k, byte in enumerate(b.to_bytes(8, "big"))}
        state = State(insn.address, regs, {}, frame)
        assumed = len(machine.assumptions)
        try:
            (after,) = machine.isa.step(machine, state)
        finally:
            facts = machine.assumptions[assumed:]
            del machine.assumptions[assumed:]
        return insn, after, facts


def value(term):
    term = z3.simplify(term)
    return term.as_long() if z3.is_bv_value(term) else None


def difference(model, case, output):
    op, a, b, fpc, direction = case
    insn, after, facts = model.run(op, a, b, fpc, direction)
    result, fpc_after, cc = output
    r = after.registers
    lines = []
    if op == "sr":
        got = value(z3.Extract(31, 0, r[f"r{insn.r1}"]))
        if got != result:
            lines.append(f"result: qemu 0x{result:08x}, model {got}")
    else:
        term = r[f"f{insn.r1}"]
        got = value(term)
        if got is None:
            solver = z3.Solver()
            solver.add(facts)
            solver.add(term == result)
            if solver.check() != z3.sat:
                lines.append(f"result: qemu 0x{result:016x}, model any NaN")
        elif got != result:
            lines.append(f"result: qemu 0x{result:016x}, model 0x{got:016x}")
        model_fpc = value(r["fpc_control"]) | value(r["fpc_flags"]) << 16
        if model_fpc != fpc_after:
            lines.append(f"FPC: qemu 0x{fpc_after:08x}, model 0x{model_fpc:08x}")
    if value(r["cc"]) != cc:
        lines.append(f"cc: qemu {cc}, model {value(r['cc'])}")
    if not lines:
        return None
    fpc_text = f" FPC 0x{fpc:08x}" if fpc is not None else ""
    return (f"DIFFERENCE: {op} 0x{a:x}, 0x{b:x}{fpc_text} ({direction}): " + "; ".join(lines))


def check(model, table, outputs, stop_at_first=False):
    """The number of cases that differ, and the first difference's text (with
    stop_at_first, the cases up to that one only)."""
    failures, first = 0, None
    for case, output in zip(table, outputs):
        found = difference(model, case, output)
        if found:
            failures += 1
            first = first or found
            if stop_at_first:
                break
    return failures, first


def mutations():

    def no_invalid_for_infinities(original):
        def bfp_exceptions(kind, a, b, rounding):
            raised = original(kind, a, b, rounding)
            infinities = z3.And(z3.fpIsInf(s390x_model.to_float(a)),
                                z3.fpIsInf(s390x_model.to_float(b)))
            return z3.If(infinities, raised & ~s390x_model.FPC_INVALID & 0xFF, raised)
        return bfp_exceptions

    def nan_cc_zero(original):
        def bfp_cc(kind, a, b, rounding):
            cc = original(kind, a, b, rounding)
            return z3.If(cc == 3, s390x_model.cc_value(0), cc)
        return bfp_cc

    def overflow_from_positive_only(original):
        # QEMU 5.0's test: a1 > 0, so 0 - 0x80000000 is not an overflow.
        def do_sr(self_):
            first = self_.low(self_.insn.r1)
            original(self_)
            wrong = z3.And(first == 0, self_.low(self_.insn.r2) == 0x80000000)
            self_.set_cc(z3.If(wrong, s390x_model.cc_value(1), self_.r["cc"]))
        return do_sr

    return [
        ("an inexact adb/sdb leaves FPC's inexact flag clear",
         lambda: patch(s390x_model, "bfp_exceptions", flag_dropped(s390x_model.FPC_INEXACT))),
        ("infinities that cancel raise no invalid",
         lambda: patch(s390x_model, "bfp_exceptions", no_invalid_for_infinities)),
        ("a NaN result's cc read as 0", lambda: patch(s390x_model, "bfp_cc", nan_cc_zero)),
        ("sr's overflow missed for a first operand of 0 (Unicorn 2.0.1's cc)",
         lambda: patch(s390x_model.Step, "do_sr", overflow_from_positive_only)),
    ]


def main():
    parser = argparse.ArgumentParser(description=__doc__,
                                     formatter_class=argparse.RawDescriptionHelpFormatter)
    elf_image.add_file_arguments(parser)
    parser.add_argument("--seed", type=int, default=20261224)
    parser.add_argument("--self-test", action="store_true",
                        help="check that wrong models are caught")
    args = parser.parse_args()
    what = elf_image.file_label(args.path, args.member)
    try:
        image = elf_image.load_image(args.path, args.member, args.debug_file)
        if image.machine != elf_image.EM_S390:
            raise NotModelled(what, f"{image.machine_name} code, not s390x")
        model = ModelSide(image)
    except (NotModelled, elf_image.ElfError) as error:
        print(f"NOT MODELLED: {error}")
        return 2
    table = cases(random.Random(args.seed))
    outputs = emulated(table)
    print(f"== {what}: adb, sdb and sr of s390x_model against qemu-s390x, {len(table)} cases")
    failures, first = check(model, table, outputs)
    if failures:
        print(first)
        print(f"== {what}: FAILED, {failures} case(s) differ")
        return 1
    print(f"== {what}: every case agrees with qemu-s390x")
    if not args.self_test:
        return 0

    def difference(_):
        failures, first = check(model, table, outputs, stop_at_first=True)
        return first if failures else None
    return faults_caught(mutations(), difference, sys.stdout)


if __name__ == "__main__":
    sys.exit(main())
