#!/usr/bin/python3
# SPDX-License-Identifier: MIT
"""The proof can fail: each broken variant of llrint must be refuted.

Every variant of broken_variants.py is compiled for every target as the
library source is, and the prover must find a counterexample in its IR.  A
counterexample to the result on x86-64 is also run: the variant is built as
a shared object on this host, renamed so that nothing else can answer, and
called in the counterexample's direction; it must return what the prover
said, not what the contract says.  Exit status 0 when every variant is
refuted on every target.
"""

import argparse
import ctypes
import pathlib
import subprocess
import sys
import tempfile

import z3

from prover import ROOT
from prover.core import llrint_contract as contract
from prover.ir import broken_variants
from prover.ir import compile_ir
from prover.ir import prove_llrint
from prover.ir.llvm_ir import IRError

HERE = pathlib.Path(__file__).resolve().parent

RENAMED = "llrint_variant"


def run_on_host(options, source, workdir, x_bits, direction):
    """The variant's result on this machine (x86-64) in one direction."""
    library = workdir / "variant.so"
    objects = [workdir / "variant.o", workdir / "call_in_direction.o"]
    commands = [
        [options.compiler, *options.language_options(warnings_are_errors=False),
         f"-Dllrint={RENAMED}",
         "-I", str(ROOT / "include"), "-c", str(source), "-o", str(objects[0])],
        ["clang-14", "-O2", "-fPIC", "-Wall", "-Wextra", "-Werror", "-c",
         str(HERE / "call_in_direction.c"), "-o", str(objects[1])],
        ["clang-14", "-shared", "-o", str(library), *map(str, objects), "-lm"],
    ]
    for command in commands:
        subprocess.run(command, check=True)
    caller = ctypes.CDLL(str(library)).call_in_direction
    caller.argtypes = [ctypes.c_double, ctypes.c_int, ctypes.POINTER(ctypes.c_longlong)]
    x = ctypes.c_double.from_buffer_copy(x_bits.to_bytes(8, "little")).value
    result = ctypes.c_longlong()
    if caller(x, list(contract.DIRECTIONS).index(direction), ctypes.byref(result)) != 0:
        raise RuntimeError(f"this host cannot round {direction}")
    return result.value


def expected_value(x_bits, direction):
    value = z3.simplify(contract.expected(z3.BitVecVal(x_bits, 64),
                                          contract.DIRECTIONS[direction])).as_long()
    return prove_llrint.signed(value)


def refute(options, variant, source_text, workdir):
    """True when every target yields a counterexample (confirmed where it can run)."""
    source = workdir / "src" / "llrint.cpp"
    source.parent.mkdir(parents=True, exist_ok=True)
    source.write_text(broken_variants.apply(variant, source_text))
    refuted = True
    for target in sorted(compile_ir.TARGETS):
        ir_text = compile_ir.emit_ir(options, source, target, ROOT / "include",
                                     warnings_are_errors=False)
        found, times = prove_llrint.prove_module(ir_text, target, stop_at_first=True)
        seconds = sum(sum(per_claim.values()) for per_claim in times.values())
        if not found:
            print(f"NOT REFUTED: {variant.name} passes the proof on {target} ({seconds:.1f} s)")
            refuted = False
            continue
        _, direction, claim, x_bits = found[0]
        print(f"refuted on {target} in {seconds:.1f} s of Z3")
        if target == "x86-64" and claim == "result":
            got = run_on_host(options, source, workdir, x_bits, direction)
            wanted = expected_value(x_bits, direction)
            print(f"    run on this host, {direction}: the variant returns "
                  f"{prove_llrint.integer_text(got)}, the contract says "
                  f"{prove_llrint.integer_text(wanted)}")
            if got == wanted:
                print("NOT CONFIRMED: the variant's machine code meets the contract there")
                refuted = False
    return refuted


def main():
    parser = argparse.ArgumentParser(description=__doc__,
                                     formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--source", default=str(ROOT / "src" / "llrint.cpp"),
                        help="the source to break (its header comes from include/)")
    parser.add_argument("--options", metavar="FILE",
                        help="the compile options that the CMake build wrote")
    args = parser.parse_args()
    source_text = pathlib.Path(args.source).read_text()
    try:
        options = compile_ir.read_options(args.options)
    except IRError as error:
        print(f"FAILED: {error}")
        return 1
    failures = []
    for variant in broken_variants.VARIANTS:
        print(f"== {variant.name}: {variant.fault}")
        try:
            with tempfile.TemporaryDirectory() as directory:
                if not refute(options, variant, source_text, pathlib.Path(directory)):
                    failures.append(variant.name)
        except (broken_variants.StaleEdit, IRError) as error:
            print(f"FAILED: {error}")
            failures.append(variant.name)
    if failures:
        print(f"FAILED: not refuted: {', '.join(failures)}")
        return 1
    print(f"all {len(broken_variants.VARIANTS)} broken variants refuted on every target")
    return 0


if __name__ == "__main__":
    sys.exit(main())
