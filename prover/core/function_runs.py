#!/usr/bin/python3
# SPDX-License-Identifier: MIT
"""llrint run whole in Unicorn and by the model, on the same concrete arguments.

    python3 -m prover.core.function_runs PATH [--member NAME] [--debug-file FILE]
                             [--cases FILE] [--random N] [--seed S] [--self-test]

PATH, --member and --debug-file name the file as prover.machine_code takes
it.  The arguments are the first column of the case table
(tests/llrint_cases.h: every class bound, both zeros, the smallest
subnormal, the ties, 2^52 - 0.5, 2^63, the infinities, NaNs of both signs)
and --random encodings drawn with --seed, most of them in the rounding
range [0.5, 2^52), the rest ties, neighbours of the class bounds, integral
values and any 64 bits.

Unicorn runs the file as the prover's image holds it (core.emulation: the
loaded sections at the image's addresses, relocations applied, undefined
symbols in slots that return), with x passed by the calling convention,
random values in every other register and flag, a stack, and the return
address set to a stop address; it runs until the function returns there.
The model's side is symbolic_machine: the paths that the prover explores in
the direction, evaluated at x = the argument.  Exactly one path's
condition must hold there, and its returned value and its calls, with their
arguments evaluated, are what Unicorn must show.

armel, hooked: a code hook at each support routine's entry (an object's
undefined __adddf3/__subdf3, or the shared object's own local routines, whose
first word is then a return) gives the IEEE result of the operation in the
run's direction (binary64_exact: Fractions, rounded once) in r0:r1 and puts
random values in the rest of what the routine may change (r2, r3, r12, the
flags), in each of the four directions.  The calls are recorded where
llrint makes them: a routine's entry reached from an instruction of llrint
with lr just after it (so that __subdf3 falling into __adddf3 is one call).
The model's call results must also be binary64_exact's: Z3's fpAdd against
Fractions.  libgcc's 64-bit shifts that an object calls (Thumb-1 at -Os)
are hooked at their slots too: the value in r0:r1 shifted by r2 as their
contract says, not recorded as calls.  armel, the file's own routines: the shared object's
__adddf3/__subdf3 run in Unicorn too; they round to nearest, so this run is
compared with the model in to-nearest only.  The callee-saved registers and
the stack pointer must also be as at entry when Unicorn's run returns.

Cortex-M (t32.cortex_m_emulator's run_modes): as armel, in Thumb state on
Unicorn's model of the file's core, the routines hooked in the four
directions; in a firmware image, which links libgcc's own __aeabi_dadd and
__aeabi_dsub (and on ARMv6-M their __clzsi2), those run too, to nearest.

armhf (t32.model): t32.emulator's run_modes, FPSCR's
RMode set for each of the four directions, FPSCR's cumulative bits compared
at the return too.

arm64 (a64.emulator's run_modes): FPCR.RMode is set for each of the four
directions; x0 is compared, and x19-x29, sp, d8-d15 and FPCR must be as at
entry, FPSR the entry's with IXC added exactly for a fractional x in
[0.5, 2^52).

x86-64: MXCSR's rounding field is set for each of the four directions
(every exception masked, as a caller's MXCSR is), and rax is compared; the
callee-saved registers, rsp (8 above the entry's, ret having popped the
return address) and MXCSR's control bits must be as at entry.  IA-32:
x86.ia32_emulator's run_modes, x on the stack, edx:eax compared, the x87 control
word, TOP and the tag word as at entry too.

riscv64 (riscv.emulator.RiscvRuns): frm is set for each direction and a0
is compared; s0-s11, fs0-fs11, gp, tp, sp and frm must be as at entry, and
fflags the caller's with NX added exactly for a fractional x in the
rounding range (exact arithmetic).

s390x (z.emulator's run_modes): FPC's BFP rounding mode is set for each
of the four directions, r2 is compared; r6-r13, r15, f8-f15 and FPC's
control bits must be as at entry, and FPC's flags the caller's with
inexact added exactly for a fractional argument of [0.5, 2^52).

MIPS (mips.emulator's run_modes): llrint called from C under qemu-user,
FCSR written before the call (RM the direction) and read after it, and
for mipsel also in Unicorn's MIPS32: the result and FCSR at the return as
the model's path gives them from the caller's FCSR (under Unicorn its
control bits only), and there s0-s8, sp and f20-f30 as at entry.

ppc64el (power.qemu's run_modes): under qemu-ppc64le, llrint called from
C with FPSCR set around the call (r3 and FPSCR's status bits compared), and
copied whole into a harness and run from random registers through either
entry, every register, FPSCR and the stack window compared at the return
(these on the case table and the first 200 random arguments: a runner's
random_runs).

--self-test: the emulator module's run_mutations(), wrong models of the
model that its runs must catch (ppc64el: neg as a one's complement).

No expected value here comes from Unicorn or from a C library: Unicorn runs
the code, the model and binary64_exact say what it must give.

Exit status 0 when every run agrees; 1 with the argument, the direction, and
both sides' results and calls otherwise; 2 when the model cannot run on the
file.
"""

import argparse
import io
import pathlib
import random
import re
import struct
import sys

import z3
from unicorn import UcError

from prover import ROOT
from prover.core import binary64_exact
from prover.core import elf_image
from prover.core import instruction_sets
from prover.core import llrint_contract as contract
from prover.core import printing
from prover.core.emulation import EmulatorStopped
from prover.core.symbolic_machine import SOFT_FLOAT_ROUTINES, Machine, NotModelled
from prover.core.term_values import Substitution, python_value

HERE = pathlib.Path(__file__).resolve().parent

FUNCTION = "llrint"
CASES = ROOT / "tests" / "llrint_cases.h"
MASK64 = (1 << 64) - 1


# ---- The arguments ----

def double_bits(value):
    return struct.unpack("<Q", struct.pack("<d", value))[0]


def parse_argument(text):
    """The encoding of a case table's argument, as the C++ source writes it."""
    text = text.strip()
    found = re.fullmatch(r"from_bits\((0x[0-9A-Fa-f]+)\)", text)
    if found:
        return int(found.group(1), 16)
    found = re.fullmatch(r"(-?)__builtin_inf\(\)", text)
    if found:
        return double_bits(float("-inf" if found.group(1) else "inf"))
    if re.fullmatch(r"-?0x[0-9a-fA-F.]+p[-+]?\d+", text):
        return double_bits(float.fromhex(text))
    if re.fullmatch(r"-?\d+\.\d*", text):
        return double_bits(float(text))
    raise ValueError(f"a case table argument not read: {text}")


def case_arguments(path):
    """The first field of each row of `cases[]` in the case table."""
    source = pathlib.Path(path).read_text()
    table = re.search(r"(?:inline )?constexpr Case cases\[\] = \{(.*?)\n\};", source, re.S)
    if not table:
        raise ValueError(f"{path}: no `constexpr Case cases[] = {{ ... }};`")
    arguments = []
    for line in table.group(1).splitlines():
        row = re.match(r"\s*\{(.*)", line)
        if row:
            # The argument is the text before the first comma outside parentheses.
            depth, end = 0, None
            for k, ch in enumerate(row.group(1)):
                depth += ch == "(" or ch == "<"
                depth -= ch == ")" or ch == ">"
                if ch == "," and depth == 0:
                    end = k
                    break
            arguments.append(parse_argument(row.group(1)[:end]))
    if not arguments:
        raise ValueError(f"{path}: the case table has no rows")
    return arguments


# Encodings at the class bounds, whose neighbours the random sample visits.
BOUNDS = (0x0000000000000000, 0x3FE0000000000000, 0x4330000000000000, 0x43E0000000000000,
          0x7FF0000000000000)


def random_arguments(rng, count):
    """Encodings weighted to the rounding range [0.5, 2^52), either sign."""
    found = []
    for _ in range(count):
        sign = rng.getrandbits(1) << 63
        kind = rng.random()
        if kind < 0.55:  # biased exponents 0x3FE (0.5) to 0x432 (2^51 up to 2^52)
            found.append(sign | rng.randrange(0x3FE, 0x433) << 52 | rng.getrandbits(52))
        elif kind < 0.70:  # a tie k + 0.5, exact in a double for k < 2^51
            whole = rng.getrandbits(rng.randrange(1, 52))
            found.append(sign | double_bits(whole + 0.5))
        elif kind < 0.82:  # a neighbour of a class bound, a few encodings away
            found.append(sign | (rng.choice(BOUNDS) + rng.randrange(-3, 4)) & (MASK64 >> 1))
        elif kind < 0.92:  # integral, 2^52 to 2^63 and a little beyond
            found.append(sign | rng.randrange(0x433, 0x440) << 52 | rng.getrandbits(52))
        else:
            found.append(rng.getrandbits(64))
    return found


# ---- The model's side ----

class ModelRuns:
    """The explored paths of one direction, evaluated at concrete arguments."""

    def __init__(self, image, module, direction):
        self.machine = Machine(image, module.Model(), FUNCTION, contract.DIRECTIONS[direction])
        self.isa = self.machine.isa
        self.exploration = self.machine.explore()
        self.x = self.exploration.argument
        self.last = None  # (x_bits, more, their Substitution)

    def evaluate(self, term, x_bits, more=()):
        """The term's value at x = x_bits (and the pairs of more: an initial
        register's constant and its value), or None when it stays open (a
        fresh term: a NaN result, or something the model leaves unknown)."""
        if self.last is None or self.last[0] != x_bits or self.last[1] is not more:
            self.last = (x_bits, more,
                         Substitution([(self.x, z3.BitVecVal(x_bits, 64)), *more]))
        return python_value(self.last[2](term))

    def path(self, x_bits, more=()):
        """The one explored path whose condition holds at x = x_bits (and more)."""
        taken = []
        for path in self.exploration.paths:
            holds = self.evaluate(path.condition, x_bits, more)
            if holds is None:
                raise AssertionError(f"path condition not decided at x: {path.condition}")
            if holds:
                taken.append(path)
        if len(taken) != 1:
            raise AssertionError(f"{len(taken)} paths hold at x = 0x{x_bits:016x}")
        return taken[0]

    def run(self, x_bits, more=()):
        """(result, [(name, (a, b), call result)]) of the one path that x takes,
        more as evaluate's."""
        path = self.path(x_bits, more)
        calls = [(call.name, tuple(self.evaluate(a, x_bits, more) for a in call.arguments),
                  self.evaluate(call.result, x_bits, more)) for call in path.calls]
        return self.evaluate(self.isa.result(path.state), x_bits, more), calls


# ---- Comparing ----

def call_text(calls):
    if not calls:
        return "no call"
    return ", ".join(f"{name}(0x{args[0]:016x}, 0x{args[1]:016x})" for name, args, *_ in calls)


def compare(x_bits, direction, mode, emulated, modelled, hooked, emulator="Unicorn"):
    """The lines of what differs between a run in the emulator and the model's path."""
    result, calls, broken = emulated
    model_result, model_calls = modelled
    found = list(broken)
    if result is not None and result != model_result:
        found.append(f"result: {emulator} 0x{result:016x}, model "
                     f"{'unknown' if model_result is None else f'0x{model_result:016x}'}")
    if [(n, a) for n, a, _ in calls] != [(n, a) for n, a, _ in model_calls]:
        found.append(f"calls: {emulator} {call_text(calls)}; model {call_text(model_calls)}")
    elif hooked:
        for name, args, model_value in model_calls:
            exact = binary64_exact.operate(SOFT_FLOAT_ROUTINES[name], *args, direction)
            same = (binary64_exact.is_nan(exact) if model_value is None
                    else model_value == exact)
            if not same:
                found.append(f"{name}(0x{args[0]:016x}, 0x{args[1]:016x}) {direction}: "
                             f"the model's result {model_value}, exactly 0x{exact:016x}")
    if not found:
        return None
    return (f"DIFFERENCE ({mode}, {direction}) at x = {printing.hex_double(x_bits)}, "
            f"encoding 0x{x_bits:016X}:\n" + "".join(f"    {line}\n" for line in found)
            + f"    case table row: {printing.case_row(x_bits)}")


class EmulatorRuns:
    """What a runner of an instruction set's run_modes starts from: the file,
    its instruction set's model, llrint's symbol and the emulator with the
    file mapped (an emulation.Emulation).  Its run(rng, x_bits, direction)
    gives (result, calls, broken convention lines) of one call; a result of
    None is not compared (the runner compared it among the broken lines)."""

    # How many of the random arguments the runner takes (after the case
    # table's): None for all; fewer for a runner whose runs are slow.
    random_runs = None

    def __init__(self, image, isa, emulation):
        self.image, self.isa, self.emulation = image, isa, emulation
        self.function = image.function(FUNCTION)

    def initial_values(self):
        """What the last run gave the model's initial terms besides x: pairs
        (term, value) for ModelRuns.run, where the path taken depends on them."""
        return ()


def return_differences(pc, stop, kept, entry, read, in_state=True):
    """What a run broke of the calling convention, at its end: it stopped at pc,
    not at stop, the return address (in_state False: not in the caller's
    state, ARM's or Thumb's), or a register of kept (those the convention
    keeps) is not as entry[name] was at entry; read(name) is its value now."""
    broken = []
    if pc != stop or not in_state:
        broken.append(f"stopped at 0x{pc:x}, not at the return address 0x{stop:x}")
    for name in kept:
        if read(name) != entry[name]:
            broken.append(f"{name} 0x{read(name):x} at the return, 0x{entry[name]:x} at entry")
    return broken


def run_all(image, models, emulator, arguments, table, rng, out):
    """Every mode and direction for this file; the number of differences.
    models: ModelRuns by direction; emulator: the instruction set's module of
    run_modes(image, models); the first table arguments are the case table's."""
    modes = emulator.run_modes(image, models)
    failures = 0
    for mode, runner, directions, with_hooks in modes:
        emulator_name = getattr(runner, "emulator", "Unicorn")
        taken = (arguments if runner.random_runs is None
                 else arguments[:table + runner.random_runs])
        for direction in directions:
            agreed = 0
            for x_bits in taken:
                try:
                    emulated = runner.run(rng, x_bits, direction)
                except (UcError, EmulatorStopped) as error:
                    emulated = (None, [], [f"{emulator_name} stops: {error}"])
                modelled = models[direction].run(x_bits, runner.initial_values())
                difference = compare(x_bits, direction, mode, emulated, modelled, with_hooks,
                                     emulator_name)
                if difference:
                    failures += 1
                    if failures <= 10:
                        print(difference, file=out)
                else:
                    agreed += 1
            print(f"  {mode}, {direction}: {agreed} of {len(taken)} arguments agree",
                  file=out)
    return failures


def models_of(image, module):
    return {direction: ModelRuns(image, module, direction) for direction in contract.DIRECTIONS}


def self_test(image, module, emulator, rng, out):
    """Every wrong model of the emulator module's run_mutations(): (what, apply,
    arguments), apply() patching the model and giving its undo; the runs on
    those arguments must differ from the wrong model's paths.  The exit status."""
    mutations = getattr(emulator, "run_mutations", lambda: [])()
    if not mutations:
        print(f"NO WRONG MODELS: {emulator.__name__} has no run_mutations()", file=out)
        return 2
    missed = 0
    for what, apply, arguments in mutations:
        undo = apply()
        try:
            models = models_of(image, module)
        finally:
            undo()
        text = io.StringIO()
        failures = run_all(image, models, emulator, arguments, len(arguments), rng, text)
        if failures:
            print(f"caught: {what} ({failures} runs differ)\n    "
                  + text.getvalue().splitlines()[0], file=out)
        else:
            missed += 1
            print(f"MISSED: {what}: every run agrees with the wrong model", file=out)
    return printing.verdict("self-test", missed > 0, f"{missed} wrong model(s) not caught",
                            "every wrong model is caught", out)


def main():
    parser = argparse.ArgumentParser(description=__doc__,
                                     formatter_class=argparse.RawDescriptionHelpFormatter)
    elf_image.add_file_arguments(parser)
    parser.add_argument("--cases", default=str(CASES), help="the case table (C++ source)")
    parser.add_argument("--random", type=int, default=2000, help="random arguments")
    parser.add_argument("--seed", type=int, default=20261224)
    parser.add_argument("--self-test", action="store_true",
                        help="check that the emulator's wrong models are caught by the runs")
    args = parser.parse_args()
    out = sys.stdout
    rng = random.Random(args.seed)
    table = case_arguments(args.cases)
    arguments = table + random_arguments(rng, args.random)
    what = elf_image.file_label(args.path, args.member)
    try:
        image = elf_image.load_image(args.path, args.member, args.debug_file)
        entry = instruction_sets.of_file(image)
        module = entry.model_module()
        if args.self_test:
            return self_test(image, module, entry.emulator_module(), rng, out)
        print(f"== {what}: {FUNCTION} run whole in the emulator (each mode below) and by the "
              f"model, {len(table)} arguments of the case table and {args.random} random ones "
              f"(seed {args.seed})", file=out)
        failures = run_all(image, models_of(image, module), entry.emulator_module(),
                           arguments, len(table), rng, out)
    except (NotModelled, elf_image.ElfError) as error:
        print(f"NOT MODELLED: {error}", file=out)
        return 2
    return verdict(what, failures, out)


def verdict(what, failures, out):
    """Prints the last line, of the file what; the exit status: 1 when failures
    runs differ, 0 otherwise."""
    return printing.verdict(what, failures > 0, f"{failures} run(s) differ",
                            "every run agrees with the model", out)


if __name__ == "__main__":
    sys.exit(main())
