#!/usr/bin/python3
# SPDX-License-Identifier: MIT
"""Proves the machine code of llrint in an ELF file for every double.

    python3 -m prover.machine_code PATH [--member NAME] [--debug-file FILE] [--direction D]...

PATH is an object, a shared object or an `ar` archive (then --member names
the object in it); a stripped shared object names its local support routines
through --debug-file (its separate debugging file).  The model of the
instruction set comes from the table (core.instruction_sets), by the ELF
machine field (and class, and for ARM the float ABI): EM_ARM is a32.model
(armel, A32), or t32.model for a file of the hard-float convention (armhf,
Thumb-2 with VFP), and for bare-metal Cortex-M (elf_image.bare_metal_eabi)
t32.cortex_m_model (soft float) or t32.cortex_m4f_model (hard float), whose
routines are the run-time ABI's __aeabi_dadd and __aeabi_dsub, EM_X86_64 is x86.x86_64_model, EM_386 is x86.ia32_model
(x87 and SSE2; x in the argument slot, the result in edx:eax), EM_AARCH64
is a64.model (arm64, whose claims name x0, FADD/FSUB, FPSR, x30, x19-x29,
d8-d15 and FPCR as the x86-64 ones name rax, addsd/subsd, MXCSR, the return
word, rbx ... and MXCSR's control bits), EM_S390 is z.model (s390x,
big-endian), EM_MIPS is mips.model (ELF64: mips64el, N64) or
mips.mips32_model (ELF32: mipsel, O32).
symbolic_machine follows every path of the code from the entry to a
return; then for each rounding
direction (all four unless --direction names some) four claims are each
checked by asking Z3 for an argument, one of the 2^64 encodings, that breaks
it ("unsat" is the proof):

  result  the returned value (armel and armhf: r0 the low word, r1 the
          high one; x86-64: rax; s390x: r2) is llrint_contract.expected;
  calls   the floating-point operations are add(b, x) then sub(its result,
          b), b = +-2^52 with x's sign, exactly when 0.5 <= |x| < 2^52, and
          none otherwise (operation_claims.call_contract); an addition that
          is an instruction, not a routine's call, may take its operands as
          (x, b), the same IEEE addition and flags.  On armel they
          are the calls of __adddf3 and __subdf3, doubles passed in r0:r1 and
          r2:r3 (low word first) and returned in r0:r1, and no other call or
          branch leaves the function (the model stops at any); on x86-64 one
          addsd and one subsd, on armhf one vadd.f64 and one vsub.f64, on
          s390x one adb and one sdb, and no other floating-point
          instruction;
  flags   as IEEE operations they raise inexact exactly when x is not an
          integer, and nothing else (operation_claims.flag_contract); where
          the machine keeps status flags of its own (x86-64: MXCSR's;
          armhf: FPSCR's cumulative bits; s390x: FPC's flags byte), they
          are at the return the caller's with inexact added exactly then
          (the model's status_flags_claim);
  abi     every path returns to the caller's return address (armel and
          armhf: the lr at entry; x86-64: the word at the initial rsp;
          s390x: r14 at entry) with the stack pointer as at entry (x86-64:
          8 above it, after ret), the callee-saved registers (armel r4-r11;
          armhf r4-r11 and d8-d15; x86-64 rbx, rbp, r12-r15; s390x r6-r13,
          f8-f15) and the floating-point control state (x86-64: MXCSR and
          the x87 control word; armhf: FPSCR but its cumulative bits;
          s390x: FPC but its flags) as at entry, and every memory access
          aligned for its size and inside the frame, the function's own constants or a
          read-only region of the file such as the bias table.

A support routine or instruction in direction d is the IEEE binary64
operation rounded in d; a NaN result is any NaN encoding (the claims hold
for each), otherwise the IEEE result's encoding.  Assumptions, beyond each
model's own (see their docstrings): the stack pointer is aligned at entry as
the convention requires; the file runs at any load base (a shared object's a
multiple of 4 KiB; each piece of an object that a link places on its own
at a multiple of 64 KiB of its own: symbolic_machine.load_base), which a
counterexample names; and the
routines called are what their names say:
a call is named by the routine it reaches (elf_image.Image.call_target), the
platform's routine of that name; a routine of the file itself that bears a
support routine's name is refused, except in the armel shared object and a
Cortex-M firmware image, whose own copies a32.support_routines and
t32.cortex_m_support_routines prove (the model's own_routines_proved_by):
the report names that dependency ("depends on: ...").

On riscv64 (EM_RISCV: riscv.model, RV64GC with the LP64D convention) the
result is a0; the operations are one fadd.d and one fsub.d, rounded by
their rm field or by frm; the status flags are fflags; the return goes to
ra at entry with sp as at entry, and s0-s11, fs0-fs11, gp, tp and frm must
be as at entry.

Where a file's calls claim holds in a direction, its result claim is asked
cut at the rounding, and the flags claim's part on the operations follows
from a lemma, leaving the machine's own status flags (rounding_cut: lemmas
proved once a run, the file's integer assembly asked with the difference
an unknown integer).

A counterexample prints the argument (hex float and encoding), the
direction, what the machine returned or called there, and the row of the
case table for it (printing.case_row).  Exit status: 0 proved, 1 a
counterexample, 2 something not modelled (named in one line).
"""

import argparse
import io
import sys
from dataclasses import dataclass, field

import z3

from prover.core import elf_image
from prover.core import instruction_sets
from prover.core import llrint_contract as contract
from prover.core import printing
from prover.core import rounding_cut
from prover.core.claim_solver import refute, relevant
from prover.core.operation_claims import call_contract, flag_contract
from prover.core.proof_cache import Cache, question_digest
from prover.core.symbolic_machine import Machine, NotModelled

FUNCTION = "llrint"
CLAIMS = ("result", "calls", "flags", "abi")


@dataclass
class Counterexample:
    direction: str
    claim: str
    x_bits: int
    returned: int  # what the machine returns for x there (64-bit pattern)


def model_module(image):
    """The module of the instruction-set model for the file's code."""
    return instruction_sets.of_file(image).model_module()


def model_for(image):
    return model_module(image).Model()


# ---- What the paths amount to ----

class Outcome:
    """The explored paths of one direction, as terms over x."""

    def __init__(self, exploration, isa):
        self.exploration, self.isa = exploration, isa
        self.x = exploration.argument
        paths = exploration.paths
        returned = isa.result(paths[-1].state)
        for path in reversed(paths[:-1]):
            returned = z3.If(path.condition, isa.result(path.state), returned)
        self.returned = returned
        self.operations = exploration.operations()
        self.calls = exploration.calls()

    def abi_parts(self, machine):
        """(what, Bool) for each path's obligations, each under its path's condition."""
        isa, initial = self.isa, self.exploration.initial
        return_address = isa.return_address(machine)
        parts = []
        for number, path in enumerate(self.exploration.paths):
            final = path.state
            sp = initial.registers[isa.stack_pointer] + isa.sp_at_return
            checks = [("returns to the caller's return address",
                       final.returned_to == return_address),
                      ("stack pointer as at entry", final.registers[isa.stack_pointer] == sp)]
            for name in isa.callee_saved + isa.preserved_state:
                checks.append((f"{name} as at entry",
                               final.registers[name] == initial.registers[name]))
            for access in final.accesses:
                checks.append((f"{access.kind} inside {access.place}, aligned: {access.where}",
                               access.condition))
            parts.extend((f"path {number + 1}: {what}", z3.Implies(path.condition, holds))
                         for what, holds in checks)
        return parts

    def status_flags(self, rounding, inexact=None):
        """What the machine's own status flags hold at the return, where it has
        some: inexact raised exactly when the contract's inexact holds (or the
        Bool inexact given in its place)."""
        claim = getattr(self.isa, "status_flags_claim", None)
        if claim is None:
            return z3.BoolVal(True)  # soft-float: the operations are all there is
        if inexact is None:
            inexact = contract.inexact(self.x, rounding)
        return z3.And([z3.Implies(path.condition,
                                  claim(self.exploration.initial, path.state, inexact))
                       for path in self.exploration.paths])

    def claims(self, machine, rounding):
        return {
            "result": self.returned == contract.expected(self.x, rounding),
            "calls": call_contract(self.operations, self.x),
            "flags": z3.And(flag_contract(self.operations, self.x, rounding),
                            self.status_flags(rounding)),
            "abi": z3.And([holds for _, holds in self.abi_parts(machine)]),
        }


# ---- Checking ----

def value_of(model, term):
    return model.eval(term, model_completion=True).as_long()


def explain(claim, outcome, machine, model):
    lines = [f"the machine returns {printing.integer_text(printing.signed(value_of(model, outcome.returned)))}"
             f" (0x{value_of(model, outcome.returned):016X})"]
    executed = [call for call in outcome.calls
                if z3.is_true(model.eval(call.guard, model_completion=True))]
    operations = [op for op in outcome.operations
                  if z3.is_true(model.eval(op.guard, model_completion=True))]
    for op in operations:
        a, b = (value_of(model, v) for v in op.operands)
        lines.append(f"{op.kind}({printing.hex_double(a)}, {printing.hex_double(b)}) = "
                     f"{printing.hex_double(value_of(model, op.result))}   [{op.where}]")
    if not operations:
        lines.append("no floating-point operation runs")
    if executed:
        lines.append("calls: " + ", ".join(call.name for call in executed))
    if claim == "abi":
        for what, holds in outcome.abi_parts(machine):
            if not z3.is_true(model.eval(holds, model_completion=True)):
                lines.append(f"broken: {what}")
    # A model with status flags of its own may say what they were (IA-32).
    status_text = getattr(outcome.isa, "status_flags_text", None)
    if claim == "flags" and status_text is not None:
        for path in outcome.exploration.paths:
            if z3.is_true(model.eval(path.condition, model_completion=True)):
                lines.extend(status_text(outcome.exploration.initial, path.state,
                                         lambda term: value_of(model, term)))
    return lines


def question_key(cache, claim, direction, assumptions, formula):
    """The cache's key of one claim's question to Z3 (proof_cache)."""
    return cache.key("proof", claim, direction, question_digest([z3.And(assumptions), formula]))


def question_keys(path, direction, cache, member=None, debug_file=None):
    """{claim: key} of the file's questions in one direction, nothing proved."""
    image = elf_image.load_image(path, member, debug_file)
    isa = model_for(image)
    rounding = contract.DIRECTIONS[direction]
    machine = Machine(image, isa, FUNCTION, rounding)
    outcome = Outcome(machine.explore(), isa)
    return {claim: question_key(cache, claim, direction,
                                relevant(outcome.exploration.assumptions, formula), formula)
            for claim, formula in outcome.claims(machine, rounding).items()}


def ask(cache, claim, direction, formula, assumptions, target):
    """(seconds, a counterexample's model or None, the file whose proof of the
    same question was kept or None): the question put to Z3, or found kept."""
    key = question_key(cache, claim, direction, assumptions, formula) if cache.enabled else None
    with cache.turn(key):
        kept = cache.lookup(key) if key else None
        if kept is not None:
            return 0.0, None, kept["file"]
        seconds, model = refute(formula, assumptions, f"{claim}, {target}, {direction}")
        if model is None and key:
            cache.store(key, {"file": target, "claim": claim, "direction": direction,
                              "seconds": round(seconds, 2)})
        return seconds, model, None


def refutes(model, formula, assumptions):
    """Whether model, completed, breaks formula under assumptions."""
    return z3.is_true(model.eval(z3.And(assumptions + [z3.Not(formula)]), model_completion=True))


def check(claim, formula, outcome, machine, direction, target, out, cache=None,
          calls_proved=False):
    """(seconds, Counterexample or None, the file whose proof of the same
    question was kept or None), with prove_llrint's solver strategy.  Where
    the file's calls claim is proved (calls_proved), the result claim is
    asked cut at the rounding first, and the flags claim's part on the
    operations follows from a lemma, leaving the machine's own status flags,
    asked cut at the rounding too (rounding_cut)."""
    cache = cache or Cache(None)
    assumptions = relevant(outcome.exploration.assumptions, formula)
    seconds = 0.0
    asked = claim
    lemmas = (rounding_cut.flags_lemmas(outcome.operations) if claim == "flags" and calls_proved
              else None)
    if lemmas is not None:
        seconds = sum(rounding_cut.prove_lemma(name, direction, cache) for name in lemmas)
        formula = outcome.status_flags(machine.rounding)
        if z3.is_true(formula):
            return seconds, None, None
        assumptions = relevant(outcome.exploration.assumptions, formula)
        asked = "flags: the machine's status flags"
        cut = rounding_cut.status_flags_question(
            outcome.operations, lambda inexact: outcome.status_flags(machine.rounding, inexact),
            outcome.x, machine.rounding)
        cut_name = "status flags cut at the rounding"
    else:
        cut = (rounding_cut.question(outcome.operations, outcome.returned, outcome.x)
               if claim == "result" and calls_proved else None)
        cut_name = "result cut at the rounding"
    if cut is not None:
        cut_formula, shape, lemmas = cut
        seconds += sum(rounding_cut.prove_lemma(name, direction, cache) for name in lemmas)
        cut_assumptions = relevant(outcome.exploration.assumptions + shape, cut_formula)
        spent, model, proved_on = ask(cache, cut_name, direction, cut_formula,
                                      cut_assumptions, target)
        seconds += spent
        if model is None:
            return seconds, None, proved_on
        if not refutes(model, formula, assumptions):
            model = None  # a difference no run computes: the whole question decides
    if cut is None or model is None:
        spent, model, proved_on = ask(cache, asked, direction, formula, assumptions, target)
        seconds += spent
        if model is None:
            return seconds, None, proved_on
    x_bits = value_of(model, outcome.x)
    bases = {name: value_of(model, term) for name, term in machine.base_terms().items()}
    placed = ", ".join(f"{name} 0x{value:x}" for name, value in bases.items() if value)
    print(f"COUNTEREXAMPLE ({target}, {direction}, claim '{claim}'): "
          f"x = {printing.hex_double(x_bits)}, encoding 0x{x_bits:016X}"
          f"{f', loaded at {placed}' if placed else ''}", file=out)
    for line in explain(claim, outcome, machine, model):
        print(f"    {line}", file=out)
    print(f"    case table row: {printing.case_row(x_bits)}", file=out)
    return (seconds, Counterexample(direction, claim, x_bits, value_of(model, outcome.returned)),
            None)


@dataclass
class Report:
    target: str
    model: str
    paths: int
    decoded: int
    times: dict  # direction -> claim -> seconds
    counterexamples: list
    same_as: dict = field(default_factory=dict)  # (direction, claim) -> the file proved on
    dependencies: list = field(default_factory=list)  # what the proof takes from elsewhere


def prove_file(path, member=None, debug_file=None, directions=None, out=sys.stdout,
               stop_at_first=False, claims=CLAIMS, cache=None, base=None):
    """The claims (all unless named) in each direction (all four unless named);
    raises NotModelled or elf_image.ElfError.  With a cache (proof_cache.Cache,
    by default the one LLRINT_PROOF_CACHE names), a question that another
    file posed and proved is not asked again.  base: the one load base to
    prove it at (an int), as a run that found it there; by default any."""
    cache = Cache.from_environment() if cache is None else cache
    image = elf_image.load_image(path, member, debug_file)
    target = elf_image.file_label(path, member)
    isa = model_for(image)
    times, counterexamples, paths, same_as, dependencies = {}, [], 0, {}, []
    for direction in directions or list(contract.DIRECTIONS):
        rounding = contract.DIRECTIONS[direction]
        machine = Machine(image, isa, FUNCTION, rounding, base)
        outcome = Outcome(machine.explore(), isa)
        paths = max(paths, len(outcome.exploration.paths))
        dependencies.extend(d for d in outcome.exploration.dependencies if d not in dependencies)
        formulas = outcome.claims(machine, rounding)
        times[direction] = {}
        # The calls claim first: the cuts at the rounding of the result and
        # the flags rest on it (asked without it, it is checked unreported).
        premise = "calls" in claims or "result" in claims or "flags" in claims
        order = ["calls"] * premise + [c for c in claims if c != "calls"]
        calls_proved = False
        for claim in order:
            seconds, found, proved_on = check(claim, formulas[claim], outcome, machine,
                                              direction, target,
                                              out if claim in claims else io.StringIO(),
                                              cache, calls_proved)
            if claim == "calls":
                calls_proved = found is None
                if claim not in claims:
                    continue
            times[direction][claim] = seconds
            if proved_on is not None:
                same_as[direction, claim] = proved_on
            if found:
                counterexamples.append(found)
                if stop_at_first:
                    return Report(target, isa.name, paths, len(isa.decoded), times,
                                  counterexamples, same_as, dependencies)
    return Report(target, isa.name, paths, len(isa.decoded), times, counterexamples, same_as,
                  dependencies)


def first_refutation(path, claim, member=None, debug_file=None, out=sys.stdout,
                     directions=None, base=None):
    """(Counterexample or None, Z3 seconds): the claim checked in each
    direction in turn (to nearest first) until one refutes it, as a broken
    copy is shown to be caught."""
    seconds = 0.0
    for direction in directions or contract.DIRECTIONS:
        report = prove_file(path, member, debug_file, [direction], out=out,
                            stop_at_first=True, claims=(claim,), base=base)
        seconds += sum(report.times[direction].values())
        if report.counterexamples:
            return report.counterexamples[0], seconds
    return None, seconds


def expected_value(x_bits, direction):
    """The contract's result for x in direction, a 64-bit pattern."""
    expected = contract.expected(z3.BitVecVal(x_bits, 64), contract.DIRECTIONS[direction])
    return z3.simplify(expected).as_long()


def expected_flags(x_bits, direction):
    """The flags that the contract lets llrint raise for x in direction, by the
    names call_llrint.c prints: inexact alone, or none."""
    inexact = contract.inexact(z3.BitVecVal(x_bits, 64), contract.DIRECTIONS[direction])
    return frozenset({"inexact"}) if z3.is_true(z3.simplify(inexact)) else frozenset()


def returned_at(path, x_bits, direction, address, member=None, debug_file=None):
    """(What the machine returns for x in direction, the load base) with the
    shared object loaded where a run found its llrint, at address: a 64-bit
    pattern, or None where the model leaves it unknown."""
    image = elf_image.load_image(path, member, debug_file)
    base = address - image.function(FUNCTION).address
    isa = model_for(image)
    machine = Machine(image, isa, FUNCTION, contract.DIRECTIONS[direction], base)
    outcome = Outcome(machine.explore(), isa)
    value = z3.simplify(z3.substitute(outcome.returned, (outcome.x, z3.BitVecVal(x_bits, 64))))
    return (value.as_long() if z3.is_bv_value(value) else None), base


def same_code_lines(report):
    """For each file whose proofs served this one: which claims, in which directions."""
    by_file = {}
    for (direction, claim), proved_on in report.same_as.items():
        by_file.setdefault(proved_on, {}).setdefault(claim, []).append(direction)
    lines = []
    for proved_on, claims in by_file.items():
        parts = []
        for claim, directions in claims.items():
            where = ("every direction" if len(directions) == len(contract.DIRECTIONS)
                     else ", ".join(directions))
            parts.append(f"{claim} in {where}")
        lines.append(f"proved (same code as {proved_on}): {'; '.join(parts)}, "
                     "the same question to Z3")
    return lines


def main():
    parser = argparse.ArgumentParser(description=__doc__,
                                     formatter_class=argparse.RawDescriptionHelpFormatter)
    elf_image.add_file_arguments(parser)
    parser.add_argument("--direction", action="append", choices=list(contract.DIRECTIONS),
                        help="a rounding direction to prove (default: all four)")
    parser.add_argument("--claim", action="append", choices=CLAIMS,
                        help="a claim to prove (default: all); the code is explored and "
                        "refused where it is not modelled whichever claims are asked")
    args = parser.parse_args()
    claims = tuple(args.claim or CLAIMS)
    try:
        report = prove_file(args.path, args.member, args.debug_file, args.direction,
                            claims=claims)
    except (NotModelled, elf_image.ElfError) as error:
        print(f"NOT MODELLED: {error}")
        return 2
    except OSError as error:
        # Exit 1 is kept for a counterexample: a file that cannot be read is
        # not a refutation.
        print(f"CANNOT READ: {error}")
        return 2
    print(f"== {report.target}: {FUNCTION} as {report.model}, {report.paths} paths, "
          f"{report.decoded} instructions decoded")
    printing.report_times(report.target, report.times, sys.stdout, CLAIMS,
                              report.same_as)
    for line in same_code_lines(report):
        print(f"== {report.target}: {line}")
    for line in report.dependencies:
        print(f"== {report.target}: depends on: {line}")
    if report.counterexamples:
        print(f"== {report.target}: {len(report.counterexamples)} claim(s) refuted")
        return 1
    print(f"== {report.target}: proved, "
          f"{'every claim' if claims == CLAIMS else 'the claim(s) ' + ', '.join(claims)} in "
          f"{'every direction' if not args.direction else ', '.join(args.direction)}, "
          "for all 2^64 arguments")
    return 0


if __name__ == "__main__":
    sys.exit(main())
