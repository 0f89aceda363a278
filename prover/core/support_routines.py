#!/usr/bin/python3
# SPDX-License-Identifier: MIT
"""Proves a file's own soft-float addition and subtraction on every argument llrint gives them.

The instruction set's part is a Platform (a32.support_routines: armel's
A32 __adddf3 and __subdf3 in libllrint.so.1; t32.cortex_m_support_routines:
libgcc's Thumb-2 __aeabi_dadd and __aeabi_dsub in a Cortex-M firmware
image); this module is the rest, the same for both, and main(platform) its
command:

    python3 -m prover.a32.support_routines PATH [--debug-file FILE] [--refute-broken]
    python3 -m prover.t32.cortex_m_support_routines PATH [--refute-broken]

The routines are found by following llrint's calls: llrint is explored
with symbolic_machine and the file's model (machine_code_proof.model_for),
each call recorded by its target instead of being modelled; every path that
calls makes the same two calls, and the first is the addition, the second
the subtraction (core.machine_code_proof's calls claim proves them add(b, x)
and sub(t, b)), which take the platform's names
(symbolic_machine.platform_routines).  Names are checked, not used: the
names that the symbols (of --debug-file, or of the file itself where the
platform's files carry them) give those two targets must include the
routines', and the instructions run must lie inside those symbols.

A routine's code is the bytes from its entry to the end of its executable
section, or to llrint's code if that comes first; a branch anywhere else
stops the machine.  The two share code: the subtraction at its entry flips
the sign of the second operand and runs on into the addition's body, which
is proved again from there.

Each routine runs from its entry on the arguments llrint passes, for a
symbolic x with 0.5 <= |x| < 2^52 (llrint_contract.classes) and
b = +-2^52 with x's sign (llrint_contract.bias), doubles in r0:r1 and r2:r3,
low word first:

  the addition     (b, x);
  the subtraction  (t, b) for every t of x's sign with 2^52 <= |t| <= 2^53:
                   the sums b + x rounded to nearest that the proof of the
                   addition shows it returns lie there (sums_lemma, proved
                   with the routines), and each double there is one of them
                   (sum_argument names its x), so the questions hold t as a
                   variable, not an adder's circuit.

Every other register and flag is a fresh unknown, lr is the return
address, sp is 8-byte aligned (llrint calls with an even number of words
pushed from an aligned sp), and the frame holds nothing written (a byte
read before it is written is any value).  Two claims are proved for all
such x, each on every path under that path's condition, with the solver
strategy of claim_solver.refute (unsat of the negation).  The paths'
conditions cover every x: a fork drops only an outcome the solver proves
infeasible.

  result  r1:r0 is fpToIEEEBV(fpAdd(RNE, b, x)), or of fpSub(RNE, t, b): the
          IEEE binary64 result rounded to nearest, ties to even (never a
          NaN here);
  abi     it returns to the lr at entry with sp as at entry and r4-r11 as
          at entry, every memory access is aligned and inside its frame or
          the file's read-only bytes (core.machine_code_proof.Outcome.abi_parts),
          and it makes no call it does not enter (a function of the file
          itself, such as ARMv6-M's __clzsi2, is entered through the core's
          frame and proved with the routine: Entering); no branch leaves
          the routine but the return or such a call (the machine stops at
          any other).

The composition.  core.machine_code_proof proves llrint with each call an
IEEE binary64 operation rounded in the proof's direction, across which
r0-r3, r12, lr and the flags are unknown and r4-r11 and sp are kept, and
execution resumes after the `bl`, the frame below sp gone.  Its calls claim
shows that llrint calls the addition on (b, x) and the subtraction on
(that sum, b), for 0.5 <= |x| < 2^52 only.  Here each routine, on exactly
those arguments, returns that operation's result to nearest, returns to
lr, keeps sp and r4-r11, and touches memory only in its own frame below
sp.  So every instruction that runs from the call of llrint to its return
is proved for every double, to nearest, with nothing modelled but the
processor.

Assumptions: the processor executes the routines as the file's model
models them (checked against Unicorn form by form by core.instruction_check,
to which the platform's routine_instructions gives the instructions these
proofs decode).  These routines round to nearest, ties to even, and know
no other direction: llrint's proofs in the directed directions hold only
through routines that honour the direction.  They keep no floating-point
status, so llrint's flags claim is about the IEEE operations, not about
state these routines keep.

--refute-broken first shows that sums_lemma can fail: with 2^52 or 2^53
left out of the set of t, it is refuted.  Then it proves copies of the
file with one instruction of the routines changed (the platform's BROKEN)
and exits 0 only when each one is refuted by a counterexample that Unicorn
confirms: the routine run there, on the platform's core, on the
counterexample's arguments returns the model's wrong result, or breaks
the convention, while binary64_exact (Fractions) gives the IEEE result Z3
gave.

Output: per routine its entry, paths, instructions decoded, the addresses
run, the longest path, and Z3 seconds per claim; a counterexample prints
the argument pair in hex, the llrint argument x it comes from, what the
routine returned and the IEEE result.  Exit status: 0 proved, 1 a
counterexample, 2 something not modelled or the routines not found.
"""

import argparse
import sys
import time
from dataclasses import dataclass, replace
from fractions import Fraction

import z3

from prover.core import binary64_exact
from prover.core import elf_image
from prover.core import llrint_contract as contract
from prover.core import printing
from prover.core.claim_solver import refute
from prover.core.emulation import Emulation
from prover.core.machine_code_proof import Outcome, model_for
from prover.core.operation_claims import to_float
from prover.core.symbolic_machine import SOFT_FLOAT_ROUTINES, Call, Machine, NotModelled
from prover.core.symbolic_machine import platform_routines

CALLER = "llrint"
OPERATION_NAMES = {"add": "addition", "sub": "subtraction"}
CLAIMS = ("result", "abi")
# The two doubles' registers, (low word, high word) each.
ARGUMENT_REGISTERS = (("r0", "r1"), ("r2", "r3"))
ROUNDING = z3.RNE()

# Recognisable values of the registers that a run in Unicorn must keep.
UNICORN_ENTRY = {f"r{k}": 0x01010101 * k for k in range(4, 13)}


class Platform:
    """What one instruction set's routines need beyond this module.

    name          the routines' platform, in words
    code          what the routines are, for the report ("A32", "Thumb-2")
    thumb         the routines are Thumb code (their Function's bit 0)
    step          the bytes between two places where an instruction may start
    names_in_file the platform's files name the routines in their own symbols
    broken        (what, the instruction's bytes, the bytes put in their place
                  at the first place in the routines' code, from the lower
                  entry up) of each broken copy
    """

    name = code = None
    thumb = False
    step = 4
    names_in_file = False
    broken = ()

    def broken_of(self, image):
        """The broken copies for the file's code: broken, unless a platform
        whose files hold other code says otherwise."""
        return self.broken

    def code_of(self, image):
        """What the image's routines are: code, unless the platform tells them apart."""
        return self.code

    def check_file(self, image):
        """Raise NotFound unless the file is this platform's."""
        raise NotImplementedError

    def tables(self, image):
        """core.emulation's tables of the processor that runs the routines."""
        raise NotImplementedError

    def start(self, emulation, routine, entry):
        """Run the routine in Unicorn from `entry`'s registers (lr set here)."""
        raise NotImplementedError

    def returned(self, emulation):
        """Unicorn stopped at the return address, in the caller's state."""
        raise NotImplementedError


class NotFound(Exception):
    """The routines are not where llrint's calls lead, or the names disagree."""


# ---- The file as the machine sees it ----

class CallsByTarget:
    """The image, with every call target named by its address and nothing else.

    A routine of the stripped file has no name, and a call inside a routine
    must not be modelled as the operation its name says: each target is
    "routine at 0x...", and the machine records the call (Recording).
    """

    def __init__(self, image, routine=None):
        self.image, self.routine = image, routine
        self.targets = {}  # name -> address

    def __getattr__(self, name):
        return getattr(self.image, name)

    def function(self, name):
        if self.routine is not None and name == self.routine.name:
            return self.routine
        return self.image.function(name)

    def call_target(self, target, site=None, size=None):
        name = f"routine_at_0x{target:x}"
        self.targets[name] = target
        return elf_image.CallTarget((name,), target, True, "its address")

    def call_names(self, target, site=None):
        return self.call_target(target, site).names


class Recording(Machine):
    """symbolic_machine.Machine with each call recorded, its result a fresh unknown."""

    def is_routine(self, callee):
        return True  # every call recorded, none entered

    def call(self, state, names, arguments, where, callee=None):
        result = self.fresh("returned", 64)
        state.calls.append(Call(names[0], tuple(arguments), result, where,
                                self.condition(state)))
        return result


class Entering(Recording):
    """Recording, but a call of a function of the image itself (libgcc's
    __clzsi2 from ARMv6-M's C routines) is entered and proved with the
    routine, as the models enter the file's own functions."""

    def is_routine(self, callee):
        return False


# ---- Finding the routines ----

@dataclass
class Routine:
    name: str  # what llrint's source calls it
    kind: str  # "add" or "sub": SOFT_FLOAT_ROUTINES
    entry: int
    end: int  # the end of the code it may run
    debug_names: tuple = ()  # the symbols' names at the entry
    debug_extent: tuple = None  # (start, end) of its symbol


def code_end(image, entry):
    """The end of the routine's code: its section's end, or llrint's code if that is first."""
    section = image.section_at(entry, 4)
    if section is None or not section.flags & elf_image.SHF_EXECINSTR:
        raise NotFound(f"llrint calls 0x{entry:x}, which is not in an executable section "
                       "of this file: the routines are not in it")
    caller = image.function(CALLER)
    if entry < caller.address + caller.size and caller.address <= entry:
        raise NotFound(f"llrint calls 0x{entry:x}, inside itself")
    end = section.address + section.size
    return caller.address if entry < caller.address < end else end


def find_routines(platform, image):
    """The two routines llrint calls, in the order it calls them."""
    platform.check_file(image)
    names = platform_routines(image)
    view = CallsByTarget(image)
    exploration = Recording(view, model_for(image), CALLER, ROUNDING).explore()
    sequences = {tuple(view.targets[call.name] for call in path.state.calls)
                 for path in exploration.paths} - {()}
    if len(sequences) != 1 or len(next(iter(sequences))) != len(names):
        shown = "; ".join(", ".join(f"0x{t:x}" for t in s) for s in sorted(sequences))
        raise NotFound(f"{CALLER}'s paths call {shown or 'nothing'}: not the same "
                       f"{len(names)} routines on every path that calls")
    targets = next(iter(sequences))
    return [Routine(name, SOFT_FLOAT_ROUTINES[name], target, code_end(image, target))
            for name, target in zip(names, targets)]


def name_routines(platform, routines, path, debug_file):
    """The symbols' names at each target (the debugging file's, or the file's own
    without one): each must include the routine's."""
    named = elf_image.load_image(path, None, debug_file)
    for routine in routines:
        try:
            # A Thumb function's symbol has bit 0 set: the image matches
            # symbols to code with it cleared (elf_image.code_start).
            names = named.call_names(routine.entry)
        except elf_image.ElfError as error:
            raise NotFound(f"{debug_file or path} names nothing at 0x{routine.entry:x}: {error}") \
                from error
        if routine.name not in names:
            raise NotFound(f"llrint's call of the {OPERATION_NAMES[routine.kind]} goes to "
                           f"0x{routine.entry:x}, which {debug_file or path} names "
                           f"{', '.join(names)}, not {routine.name}")
        function = named.routine(routine.name)  # a local routine: by its symbol
        routine.debug_names = names
        routine.debug_extent = (function.address, function.address + function.size)


# ---- One routine on llrint's arguments ----

# The sums that llrint passes the subtraction, as encodings: t = b + x
# rounded, for 0.5 <= |x| < 2^52, lies between 2^52 and 2^53 in magnitude
# with x's sign (sums_lemma proves it), and every double there is such a sum
# (sum_argument gives the x).  Proving the subtraction on all of them is
# proving it on what llrint passes, without the addition's circuit in each
# of its questions.
SUM_LOW, SUM_HIGH = 0x4330000000000000, 0x4340000000000000  # 2^52, 2^53
SIGN = binary64_exact.SIGN


def possible_sum(t, x, low=SUM_LOW, high=SUM_HIGH):
    """t is one of the sums llrint can pass for an x of this sign."""
    magnitude = t & (SIGN - 1)
    return z3.And(z3.Extract(63, 63, t) == z3.Extract(63, 63, x),
                  z3.ULE(low, magnitude), z3.ULE(magnitude, high))


def sums_lemma(x, low=SUM_LOW, high=SUM_HIGH):
    """The claim that every sum llrint passes is a possible_sum."""
    t = z3.fpToIEEEBV(z3.fpAdd(ROUNDING, to_float(contract.bias(x)), to_float(x)))
    return z3.Implies(contract.classes(x)[1], possible_sum(t, x, low, high))


# Sets one double too narrow at either end, which the lemma must refute: the
# sums 2^52 (from x = 1/2) and 2^53 (from x = 2^52 - 1/2) are met.
NARROW_SUMS = (("2^52 left out", SUM_LOW + 1, SUM_HIGH),
               ("2^53 left out", SUM_LOW, SUM_HIGH - 1))


def sum_argument(t_bits):
    """An llrint argument x whose sum b + x, rounded to nearest, is t (a possible_sum)."""
    _, _, magnitude = binary64_exact.value_of(t_bits & (SIGN - 1))
    n = magnitude - 2 ** 52  # an integer in [0, 2^52]
    # 2^52 + 1/2 and 2^53 - 1/2 are ties, rounded to the even 2^52 and 2^53.
    x = Fraction(1, 2) if n == 0 else n - Fraction(1, 2) if n == 2 ** 52 else n
    x_bits = binary64_exact.rounded(x, "to-nearest") | (t_bits & SIGN)
    b_bits = SUM_LOW | (t_bits & SIGN)  # the bias, +-2^52 with the sum's sign
    assert binary64_exact.operate("add", b_bits, x_bits, "to-nearest") == t_bits
    return x_bits


def arguments(kind, machine):
    """The two doubles llrint passes the routine, as encodings."""
    x = machine.argument
    b = contract.bias(x)
    if kind == "add":
        return b, x
    t = machine.fresh("sum", 64)
    machine.assume(possible_sum(t, x))
    return t, b


def ieee(kind, first, second):
    operation = z3.fpAdd if kind == "add" else z3.fpSub
    return operation(ROUNDING, to_float(first), to_float(second))


@dataclass
class Run:
    """A routine explored on llrint's arguments."""
    routine: Routine
    machine: Machine
    isa: object
    exploration: object
    operands: tuple  # (first, second) as terms over x
    seconds: float


def explore(platform, image, routine):
    function = elf_image.Function(routine.name, routine.entry, routine.end - routine.entry,
                                  platform.thumb)
    isa = model_for(image)
    start = time.perf_counter()
    machine = Entering(CallsByTarget(image, function), isa, routine.name, ROUNDING)
    machine.assume(contract.classes(machine.argument)[1])
    operands = arguments(routine.kind, machine)
    registers = machine.initial.registers
    for (low, high), value in zip(ARGUMENT_REGISTERS, operands):
        registers[low] = z3.Extract(31, 0, value)
        registers[high] = z3.Extract(63, 32, value)
    exploration = machine.explore()
    return Run(routine, machine, isa, exploration, operands, time.perf_counter() - start)


def path_claims(run, path):
    """{claim: [(what, Bool)]} of one path, each under the path's condition."""
    exact = ieee(run.routine.kind, *run.operands)
    returned = run.isa.result(path.state)
    result = [("r1:r0 is the IEEE result, rounded to nearest, ties to even",
               z3.Implies(path.condition, z3.And(z3.Not(z3.fpIsNaN(exact)),
                                                 returned == z3.fpToIEEEBV(exact))))]
    one_path = Outcome(replace(run.exploration, paths=[path]), run.isa)
    abi = [(what.split(": ", 1)[1], holds) for what, holds in one_path.abi_parts(run.machine)]
    abi += [(f"no call: {call.where}", z3.Not(path.condition)) for call in path.state.calls]
    return {"result": result, "abi": abi}


def value_of(model, term):
    return model.eval(term, model_completion=True).as_long()


@dataclass
class Counterexample:
    routine: Routine
    claim: str
    x_bits: int  # llrint's argument
    first: int  # the argument pair, encodings
    second: int
    returned: int  # r1:r0 at the model's return
    exact: int  # the IEEE result to nearest


def explain(run, path_number, claim, parts, model, out):
    first, second = (value_of(model, v) for v in run.operands)
    state = run.exploration.paths[path_number].state
    # The subtraction's first operand is any sum llrint can pass: an x that gives it.
    x_bits = sum_argument(first) if run.routine.kind == "sub" \
        else value_of(model, run.machine.argument)
    found = Counterexample(run.routine, claim, x_bits, first, second,
                           value_of(model, run.isa.result(state)),
                           value_of(model, z3.fpToIEEEBV(ieee(run.routine.kind,
                                                              *run.operands))))
    hex_double = printing.hex_double
    print(f"COUNTEREXAMPLE ({run.routine.name} at 0x{run.routine.entry:x}, claim '{claim}', "
          f"path {path_number + 1}):", file=out)
    print(f"    arguments (0x{first:016X}, 0x{second:016X}) = "
          f"({hex_double(first)}, {hex_double(second)})", file=out)
    print(f"    from llrint(x), x = {hex_double(found.x_bits)}, encoding "
          f"0x{found.x_bits:016X}", file=out)
    print(f"    the routine returns 0x{found.returned:016X} = {hex_double(found.returned)}, "
          f"the IEEE {run.routine.kind} to nearest is 0x{found.exact:016X} = "
          f"{hex_double(found.exact)}", file=out)
    for what, holds in parts:
        if not z3.is_true(model.eval(holds, model_completion=True)):
            print(f"    broken: {what}", file=out)
    return found


def prove(run, out, stop_at_first=False):
    """{claim: seconds} and the counterexamples."""
    times, found = {claim: 0.0 for claim in CLAIMS}, []
    if run.routine.kind == "sub":
        x = run.machine.argument
        times["sums"], model = refute(sums_lemma(x), [], "the sums llrint passes")
        if model is not None:  # the set the subtraction is proved on misses a sum
            x_bits = value_of(model, x)
            b_bits = value_of(model, contract.bias(x))
            t_bits = binary64_exact.operate("add", b_bits, x_bits, "to-nearest")
            print(f"COUNTEREXAMPLE ({run.routine.name}, the sums llrint passes): from "
                  f"llrint(x), x = {printing.hex_double(x_bits)}, the sum "
                  f"0x{t_bits:016X} is not among the first operands proved", file=out)
            found.append(Counterexample(run.routine, "sums", x_bits, t_bits, b_bits, t_bits,
                                        t_bits))
            return times, found
    for number, path in enumerate(run.exploration.paths):
        for claim, parts in path_claims(run, path).items():
            seconds, model = refute(z3.And([holds for _, holds in parts]),
                                    run.exploration.assumptions,
                                    f"{claim}, path {number} of {run.routine.name}")
            times[claim] += seconds
            if model is not None:
                found.append(explain(run, number, claim, parts, model, out))
                if stop_at_first:
                    return times, found
    return times, found


def report(run, times, out):
    routine, paths = run.routine, run.exploration.paths
    run_addresses = sorted(run.isa.decoded)
    print(f"== the {OPERATION_NAMES[routine.kind]} llrint calls: {routine.name} at "
          f"0x{routine.entry:x}"
          + (f" (named {', '.join(routine.debug_names)} by the symbols)"
             if routine.debug_names else ""), file=out)
    print(f"    {len(paths)} paths, {len(run_addresses)} instructions decoded, run between "
          f"0x{run_addresses[0]:x} and 0x{run_addresses[-1]:x}, the longest path "
          f"{max(p.state.steps for p in paths)} instructions; exploration "
          f"{run.seconds:.2f} s", file=out)
    print("    Z3 seconds: " + ", ".join(f"{claim} {seconds:.2f}"
                                         for claim, seconds in times.items()), file=out)


def check_extent(run):
    """With the symbols: what ran lies inside the routine's own symbol, or
    inside a function of the image that it called (entered, and proved with it)."""
    if run.routine.debug_extent is None:
        return
    start, end = run.routine.debug_extent
    extents = [(start, end)] + [(f.address, f.address + f.size)
                                for f in run.machine.routines.values()]
    outside = [a for a in run.isa.decoded if not any(lo <= a < hi for lo, hi in extents)]
    if outside:
        raise NotFound(f"{run.routine.name} runs 0x{min(outside):x}, outside its symbol "
                       f"0x{start:x}-0x{end:x}")


def prove_image(platform, image, routines, out, stop_at_first=False):
    """(runs, times per routine, counterexamples)."""
    runs, all_times, found = [], [], []
    for routine in routines:
        run = explore(platform, image, routine)
        check_extent(run)
        times, refuted = prove(run, out, stop_at_first)
        runs.append(run)
        all_times.append(times)
        found += refuted
        if found and stop_at_first:
            break
    return runs, all_times, found


def routine_instructions(platform, image):
    """[(name, model, decoded instructions by address)] of each routine as the proof runs it.

    core.instruction_check groups these by form as it does llrint's.
    """
    result = []
    for routine in find_routines(platform, image):
        run = explore(platform, image, routine)
        result.append((routine.name, run.isa,
                       [run.isa.decoded[a] for a in sorted(run.isa.decoded)]))
    return result


# ---- Broken copies ----

def broken_image(platform, path, routines, code, replacement):
    """The file with the routine instruction `code` (bytes) replaced where it first
    occurs, at a place an instruction may start."""
    image = elf_image.load_image(path)
    start, end = min(r.entry for r in routines), max(r.end for r in routines)
    places = [a for a in range(start, end - len(code) + 1, platform.step)
              if image.fetch(a, len(code)) == code]
    if not places:
        raise NotFound(f"no instruction {code.hex()} in the routines' code "
                       f"0x{start:x}-0x{end:x}")
    section = image.section_at(places[0], len(code))
    offset = places[0] - section.address
    section.data[offset:offset + len(code)] = replacement
    return image, places[0]


def run_in_unicorn(platform, image, found):
    """(r1:r0, what breaks the convention) of Unicorn's run on the counterexample's arguments."""
    emulation = Emulation(image, platform.tables(image))
    kept = model_for(image).callee_saved + ("sp",)
    entry = dict(UNICORN_ENTRY, sp=emulation.stack_top)
    # What else the convention keeps (a hard-float caller's d8-d15): a value
    # of its own each, so that a routine that changes one is seen.
    for k, name in enumerate(n for n in kept if n not in entry):
        entry[name] = 0x0123456789ABCDEF ^ 0x0101010101010101 * (k + 1)
    for (low, high), value in zip(ARGUMENT_REGISTERS, (found.first, found.second)):
        entry[low], entry[high] = value & 0xFFFFFFFF, value >> 32
    platform.start(emulation, found.routine, entry)
    broken = []
    if not platform.returned(emulation):
        broken.append(f"stopped at 0x{emulation.read('pc'):x}, not at the return address")
    for name in kept:
        if emulation.read(name) != entry[name]:
            broken.append(f"{name} 0x{emulation.read(name):x} at the return, "
                          f"0x{entry[name]:x} at entry")
    return emulation.read("r1") << 32 | emulation.read("r0"), broken


def confirmed(platform, image, found, out):
    """Unicorn's run shows the counterexample: the model's wrong result, or a broken ABI.

    The IEEE result is binary64_exact's too.
    """
    emulated, broken = run_in_unicorn(platform, image, found)
    exact = binary64_exact.operate(found.routine.kind, found.first, found.second, "to-nearest")
    print(f"    Unicorn: the routine returns 0x{emulated:016X}"
          + "".join(f"; {line}" for line in broken) + f"; binary64_exact: 0x{exact:016X}",
          file=out)
    if exact != found.exact:
        return False
    if found.claim == "result":
        return emulated == found.returned and emulated != exact
    return bool(broken)


def refute_broken(platform, path, routines, out):
    missed = []
    x = z3.BitVec("x", 64)
    for what, low, high in NARROW_SUMS:
        _, model = refute(sums_lemma(x, low, high), [], f"the sums, {what}")
        shown = "NOT REFUTED" if model is None else \
            f"refuted: x = {printing.hex_double(value_of(model, x))}"
        print(f"== the subtraction's arguments with {what}: {shown}", file=out)
        if model is None:
            missed.append(what)
    copies = platform.broken_of(elf_image.load_image(path))
    for what, code, replacement in copies:
        image, place = broken_image(platform, path, routines, code, replacement)
        print(f"== broken copy: {what} (at 0x{place:x})", file=out)
        try:
            _, _, found = prove_image(platform, image, routines, out, stop_at_first=True)
        except NotModelled as error:
            print(f"    not modelled: {error}", file=out)
            found = []
        if not found:
            print("    NOT REFUTED", file=out)
            missed.append(what)
        elif not confirmed(platform, image, found[0], out):
            print("    NOT CONFIRMED: Unicorn or binary64_exact disagrees with the "
                  "counterexample", file=out)
            missed.append(what)
    if missed:
        print(f"== {len(missed)} broken copy(ies) not refuted", file=out)
        return 1
    print(f"== every broken copy ({len(copies)}) refuted, each counterexample "
          f"confirmed in Unicorn, and both narrower sets of sums ({len(NARROW_SUMS)}) refuted", file=out)
    return 0


def main(platform, description, path_help):
    parser = argparse.ArgumentParser(description=description,
                                     formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("path", help=path_help)
    parser.add_argument("--debug-file", help="its separate debugging file, for names only")
    parser.add_argument("--refute-broken", action="store_true",
                        help="prove broken copies instead, each of which must be refuted")
    args = parser.parse_args()
    out = sys.stdout
    try:
        image = elf_image.load_image(args.path)
        routines = find_routines(platform, image)
        if args.debug_file or platform.names_in_file:
            name_routines(platform, routines, args.path, args.debug_file)
        if args.refute_broken:
            return refute_broken(platform, args.path, routines, out)
        runs, all_times, found = prove_image(platform, image, routines, out)
    except (NotModelled, NotFound, elf_image.ElfError) as error:
        print(f"NOT MODELLED: {error}", file=out)
        return 2
    for run, times in zip(runs, all_times):
        report(run, times, out)
    total = sum(sum(times.values()) for times in all_times)
    if found:
        print(f"== {args.path}: {len(found)} claim(s) refuted", file=out)
        return 1
    print(f"== {args.path}: proved in {total:.2f} Z3 seconds: "
          + " and ".join(r.name for r in routines)
          + f" ({platform.code_of(image)}), from their entries to the return, return the "
          "IEEE binary64 "
          "result rounded to nearest, ties to even, and keep the ABI, on every argument "
          "llrint gives them", file=out)
    return 0
