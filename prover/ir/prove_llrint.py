#!/usr/bin/python3
# SPDX-License-Identifier: MIT
"""Proves that the IR of llrint meets its contract for every double.

For each target and each rounding direction, four claims, each checked by
asking Z3 for an argument (one of the 2^64 encodings) that breaks it:

  result  the returned value is llrint_contract.expected;
  defined no instruction that runs is poison or undefined (nuw/nsw/exact,
          shift counts, inbounds addresses, loads, unreachable);
  calls   the floating-point operations (soft-float calls, fadd/fsub) are
          add(b, x) then sub(add's result, b), b = +-2^52 with x's sign, for
          0.5 <= |x| < 2^52, and none at all otherwise;
  flags   as IEEE operations they raise inexact exactly when the contract
          says, and never overflow, underflow or invalid.

"unsat" is the proof.  A model is a counterexample, printed as the argument
(hex float and encoding), the direction, and a row for the case table
(tests/llrint_cases.h).  Exit status: 0 proved, 1 counterexample,
2 IR that the translator does not model, or no compile options (configure
the proof build first: cmake --preset proof).
"""

import argparse
import pathlib
import sys

import z3

from prover import ROOT
from prover.core import llrint_contract as contract
from prover.core.claim_solver import refute
from prover.core.operation_claims import any_of, call_contract, flag_contract
from prover.core.printing import case_row, hex_double, integer_text, report_times, signed
from prover.ir import compile_ir
from prover.ir.ir_to_z3 import translate
from prover.ir.llvm_ir import DOUBLE, IntType, IRError, read_module

FUNCTION = "llrint"
CLAIMS = ("result", "defined", "calls", "flags")


# ---- The claims ----

def claims_of(translation, rounding):
    x = translation.arguments[0]
    return {
        "result": translation.returned == contract.expected(x, rounding),
        "defined": z3.Not(any_of([h.condition for h in translation.hazards])),
        "calls": call_contract(translation.operations, x),
        "flags": flag_contract(translation.operations, x, rounding),
    }


# ---- Checking ----

def explain(claim, translation, model):
    """What the counterexample shows, beyond the argument."""
    lines = []
    if claim == "result":
        got = model.eval(translation.returned, model_completion=True).as_long()
        lines.append(f"returns {integer_text(signed(got))}")
    elif claim == "defined":
        for hazard in translation.hazards:
            if z3.is_true(model.eval(hazard.condition, model_completion=True)):
                lines.append(f"{hazard.what}: {hazard.where}")
    else:
        executed = [op for op in translation.operations
                    if z3.is_true(model.eval(op.guard, model_completion=True))]
        if not executed:
            lines.append("no floating-point operation runs")
        for op in executed:
            a, b = (model.eval(v, model_completion=True).as_long() for v in op.operands)
            r = model.eval(op.result, model_completion=True).as_long()
            lines.append(f"{op.kind}({hex_double(a)}, {hex_double(b)}) = {hex_double(r)}"
                         f"   [{op.where}]")
    return lines


def check(claim, formula, translation, direction, target, out):
    seconds, model = refute(formula, translation.assumptions, f"{claim}, {target}, {direction}")
    if model is None:
        return seconds, None
    x_bits = model.eval(translation.arguments[0], model_completion=True).as_long()
    print(f"COUNTEREXAMPLE ({target}, {direction}, claim '{claim}'): "
          f"x = {hex_double(x_bits)}, encoding 0x{x_bits:016X}", file=out)
    for line in explain(claim, translation, model):
        print(f"    {line}", file=out)
    print(f"    case table row: {case_row(x_bits)}", file=out)
    return seconds, (target, direction, claim, x_bits)


def prove_module(ir_text, target, out=sys.stdout, stop_at_first=False):
    """Every claim in every direction; returns (counterexamples, seconds per direction)."""
    module = read_module(ir_text)
    if FUNCTION not in module.functions:
        raise IRError(f"the IR defines no {FUNCTION}")
    function = module.functions[FUNCTION]
    if ([ty for ty, _ in function.params] != [DOUBLE]
            or function.return_type != IntType(64)):
        raise IRError(f"{FUNCTION} is not i64(double) in the IR")
    counterexamples, times = [], {}
    for direction, rounding in contract.DIRECTIONS.items():
        translation = translate(module, FUNCTION, rounding)
        claims = claims_of(translation, rounding)
        times[direction] = {}
        for claim in CLAIMS:
            seconds, found = check(claim, claims[claim], translation, direction, target, out)
            times[direction][claim] = seconds
            if found:
                counterexamples.append(found)
                if stop_at_first:
                    return counterexamples, times
    return counterexamples, times


def main():
    parser = argparse.ArgumentParser(description=__doc__,
                                     formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--source", default=str(ROOT
                                                / "src" / "llrint.cpp"))
    parser.add_argument("--target", action="append", choices=sorted(compile_ir.TARGETS),
                        help="a target to prove (default: all)")
    parser.add_argument("--ir", help="prove this IR file instead of compiling the source "
                                     "(needs exactly one --target, for the report)")
    parser.add_argument("--save-ir", metavar="DIR", help="write each target's IR there")
    parser.add_argument("--options", metavar="FILE",
                        help="the compile options that the CMake build wrote (default: "
                             "those of the proof preset's build, "
                             f"{compile_ir.DEFAULT_OPTIONS.relative_to(compile_ir.ROOT)})")
    args = parser.parse_args()
    targets = args.target or sorted(compile_ir.TARGETS)
    if args.ir and len(targets) != 1:
        parser.error("--ir needs exactly one --target")
    failed = False
    options = None
    if not args.ir:
        try:
            options = compile_ir.read_options(args.options)
        except IRError as error:
            print(f"NO COMPILE OPTIONS: {error}")
            return 2
    for target in targets:
        try:
            if args.ir:
                ir_text = pathlib.Path(args.ir).read_text()
            else:
                ir_text = compile_ir.emit_ir(options, args.source, target,
                                             compile_ir.include_dir_of(args.source))
            if args.save_ir:
                pathlib.Path(args.save_ir, f"llrint-{target}.ll").write_text(ir_text)
            blocks = read_module(ir_text).functions[FUNCTION].blocks
            print(f"== {target}: {FUNCTION} as Clang 14 -O2 emits it, "
                  f"{sum(len(b.instructions) for b in blocks)} IR instructions")
            counterexamples, times = prove_module(ir_text, target)
        except IRError as error:
            print(f"NOT MODELLED ({target}): {error}")
            return 2
        report_times(target, times, sys.stdout, CLAIMS)
        if counterexamples:
            failed = True
            print(f"== {target}: {len(counterexamples)} claim(s) refuted")
        else:
            print(f"== {target}: proved, every claim in every direction, for all 2^64 arguments")
    return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main())
