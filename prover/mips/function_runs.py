#!/usr/bin/python3
# SPDX-License-Identifier: MIT
"""llrint run whole by the processor (qemu-user) and by mips.model, on the same
concrete arguments, in each of the four FCSR rounding modes.

    python3 -m prover.mips.function_runs ARCH PATH [--member NAME] [--debug-file FILE]
                          [--random N] [--seed S]

ARCH is mips64el or mipsel; PATH, --member and --debug-file name the file as
prover.machine_code takes it.  Unicorn 2.0.1 cannot run this code: its
MIPS64 engine stops at the first instruction, and its MIPS32 FPU keeps no
FCSR flags.  So mips_llrint_runs.c, built with -fno-builtin by the
architecture's cross compiler (cmake/TRIPLE.cmake, as broken_copies reads
it) and linked against the file alone (the shared object through its run
path, or the archive), calls llrint under the toolchain's qemu-user, with
FCSR written just before the call (RM the direction, the flags, the cause
and the condition bits at random) and read just after it.

The arguments are core.function_runs': the first column of the case
table (tests/llrint_cases_test.cpp) and --random encodings drawn with
--seed, most of them in the rounding range.  The model's side is the paths
the prover explores in the direction, evaluated at x and at the FCSR before
the call: exactly one path's condition must hold, and its returned value
and its FCSR at the return (control bits, flags and cause) must be the
processor's, bit for bit.

--emulator unicorn (mipsel) runs llrint in Unicorn's MIPS32 (24Kf, FR=0)
instead, loaded as the prover's image holds it (an object's GOT as core.elf_mips
makes it), through a stub that writes FCSR, calls llrint by jalr t9 and
reads FCSR back: the result and FCSR's control bits are compared (Unicorn
keeps no flags or cause), and s0-s7, s8, sp and the doubles f20-f30 must be
as at entry (the stub moves x and those through memory: Unicorn's reg_write
and reg_read do not reach its FP registers).
Exit status 0 when every run agrees, 1 when one
differs, 2 when the file is not modelled or the toolchain is missing.
"""

import argparse
import pathlib
import random
import subprocess
import sys
import tempfile

import z3

from prover import ROOT
from prover.core import broken_copies
from prover.core import elf_image
from prover.core import instruction_sets
from prover.core import llrint_contract as contract
from prover.core.function_runs import CASES, case_arguments, random_arguments
from prover.core.machine_code_proof import model_module
from prover.core.symbolic_machine import Machine, NotModelled
from prover.core.term_values import Substitution, python_value
from prover.mips import model as mips_model

HERE = pathlib.Path(__file__).resolve().parent

FUNCTION = "llrint"
ARCHITECTURES = instruction_sets.architecture_names("mips")
# What a caller's FCSR may hold besides RM: flags, cause (not the always
# trapping unimplemented-operation bit 17) and the condition bits.
CALLERS_BITS = mips_model.FCSR_FLAGS | (mips_model.FCSR_CAUSE & ~0x00020000) | 0xFE800000


class ModelRuns:
    """The explored paths of one direction, at a concrete x and FCSR."""

    def __init__(self, image, module, direction):
        machine = Machine(image, module.Model(), FUNCTION, contract.DIRECTIONS[direction])
        self.isa = machine.isa
        self.exploration = machine.explore()
        self.initial = self.exploration.initial.registers

    def evaluate(self, term, x_bits, fcsr):
        pairs = [(self.exploration.argument, z3.BitVecVal(x_bits, 64)),
                 (self.initial_register("fcsr_control"), z3.BitVecVal(fcsr, 32)),
                 (self.initial_register("fcsr_status"), z3.BitVecVal(fcsr, 32))]
        value = python_value(Substitution(pairs)(term))
        if value is not None:
            return value
        raise AssertionError(f"not decided at x = 0x{x_bits:016x}: {value}")

    def initial_register(self, name):
        return z3.BitVec(f"{name}0", 32)

    def run(self, x_bits, fcsr):
        """(result, FCSR at the return) on the one path that x takes."""
        taken = [path for path in self.exploration.paths
                 if self.evaluate(path.condition, x_bits, fcsr)]
        if len(taken) != 1:
            raise AssertionError(f"{len(taken)} paths hold at x = 0x{x_bits:016x}")
        state = taken[0].state
        after = (self.evaluate(state.registers["fcsr_control"], x_bits, fcsr)
                 | self.evaluate(state.registers["fcsr_status"], x_bits, fcsr))
        return self.evaluate(self.isa.result(state), x_bits, fcsr), after


def processor(architecture, path, rows, folder):
    settings = broken_copies.toolchain_settings(instruction_sets.toolchain(architecture))
    program = folder / "mips_llrint_runs"
    linked = [str(path)]
    if path.suffix != ".a":
        linked.append(f"-Wl,-rpath,{path.parent.resolve()}")
    subprocess.run([f"{settings['LLRINT_TRIPLE'][0]}-gcc", "-std=c11", "-O2", "-fno-builtin",
                    "-Wall", "-Wextra", "-Werror", "-I", str(ROOT / "include"),
                    str(HERE / "mips_llrint_runs.c"), "-o", str(program), *linked], check=True)
    lines = "".join(f"{fcsr:x} {x:016x}\n" for fcsr, x in rows)
    done = subprocess.run([*broken_copies.runner(settings), str(program)], input=lines,
                          capture_output=True, text=True, check=True)
    observed = [tuple(int(word, 16) for word in line.split())
                for line in done.stdout.splitlines()]
    if len(observed) != len(rows):
        raise RuntimeError(f"{len(observed)} results for {len(rows)} calls")
    return observed


STUB = 0x30000000
ARGUMENTS = 0x4000
STACK_TOP = 0x7FF08000
# FCSR's bits that Unicorn keeps: it keeps neither the flags nor the cause.
UNICORN_FCSR = mips_model.FCSR_CONTROL


def unicorn_runs(image, rows, rng):
    """llrint in Unicorn's MIPS32 (24Kf, FR=0), loaded as the prover's image holds it
    (the object's GOT as core.elf_mips made it): (result, FCSR, broken convention lines)
    per row.  A stub writes FCSR (ctc1), calls llrint through t9 (jalr) and
    reads FCSR back (cfc1)."""
    from unicorn import Uc, UC_ARCH_MIPS, UC_MODE_MIPS32, UC_MODE_LITTLE_ENDIAN
    from unicorn import mips_const as M
    uc = Uc(UC_ARCH_MIPS, UC_MODE_MIPS32 | UC_MODE_LITTLE_ENDIAN)
    uc.ctl_set_cpu_model(M.UC_CPU_MIPS32_24KF)
    pieces = [(s.address, bytes(s.data)) for s in image.loaded]
    got = getattr(image, "mips_got", None)
    if got is not None:
        for address, value in got.entries.items():
            pieces.append((address, value.to_bytes(4, "little")))
    pages = sorted({(address + k) & ~0xFFF for address, data in pieces
                    for k in range(0, len(data) + 0x1000, 0x1000) if k < len(data) or k == 0})
    for page in pages:
        uc.mem_map(page, 0x1000)
    for address, data in pieces:
        uc.mem_write(address, data)
    uc.mem_map(STUB, 0x1000)
    uc.mem_map(ARGUMENTS, 0x1000)
    # Unicorn's reg_write and reg_read do not reach the FP registers: the stub
    # moves them through memory at ARGUMENTS, addressed from $zero.
    saved_fp = range(20, 32, 2)
    words = [0x44C4F800,  # ctc1 a0, $31
             0xD40C0000 | ARGUMENTS]  # ldc1 $f12, ARGUMENTS($zero)
    words += [0xD4000000 | f << 16 | ARGUMENTS + 0x100 + 8 * k for k, f in enumerate(saved_fp)]
    words += [0x0320F809, 0x00000000,  # jalr t9; nop
              0x4444F800]  # cfc1 a0, $31
    words += [0xF4000000 | f << 16 | ARGUMENTS + 0x200 + 8 * k for k, f in enumerate(saved_fp)]
    stub = b"".join(w.to_bytes(4, "little") for w in words)
    uc.mem_write(STUB, stub)
    uc.mem_map(STACK_TOP - 0x8000, 0x10000)
    function = image.function(FUNCTION)
    saved = [getattr(M, f"UC_MIPS_REG_{k}") for k in list(range(16, 24)) + [30]]
    results = []
    for fcsr, x in rows:
        before = {reg: rng.getrandbits(32) for reg in saved}
        for reg, value in before.items():
            uc.reg_write(reg, value)
        doubles = rng.randbytes(8 * len(saved_fp))
        uc.mem_write(ARGUMENTS, x.to_bytes(8, "little"))
        uc.mem_write(ARGUMENTS + 0x100, doubles)
        uc.reg_write(M.UC_MIPS_REG_A0, fcsr)
        uc.reg_write(M.UC_MIPS_REG_T9, function.address)
        uc.reg_write(M.UC_MIPS_REG_SP, STACK_TOP)
        uc.emu_start(STUB, STUB + len(stub), count=10000)
        broken = [f"register {reg} changed" for reg, value in before.items()
                  if uc.reg_read(reg) & 0xFFFFFFFF != value]
        if uc.reg_read(M.UC_MIPS_REG_SP) != STACK_TOP:
            broken.append("sp not as at entry")
        if bytes(uc.mem_read(ARGUMENTS + 0x200, len(doubles))) != doubles:
            broken.append("f20-f30 not as at entry")
        result = uc.reg_read(M.UC_MIPS_REG_V1) << 32 | uc.reg_read(M.UC_MIPS_REG_V0)
        results.append((result, uc.reg_read(M.UC_MIPS_REG_A0), broken))
    return results


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("architecture", choices=ARCHITECTURES)
    elf_image.add_file_arguments(parser)
    parser.add_argument("--emulator", choices=("qemu", "unicorn"), default="qemu",
                        help="qemu-user, or Unicorn's MIPS32 (mipsel only)")
    parser.add_argument("--random", type=int, default=2000, help="random arguments")
    parser.add_argument("--seed", type=int, default=20261224)
    args = parser.parse_args()
    rng = random.Random(args.seed)
    table = case_arguments(CASES)
    arguments = table + random_arguments(rng, args.random)
    what = elf_image.file_label(args.path, args.member)
    path = pathlib.Path(args.path)
    try:
        image = elf_image.load_image(args.path, args.member, args.debug_file)
        module = model_module(image)
        models = {direction: ModelRuns(image, module, direction)
                  for direction in contract.DIRECTIONS}
    except (NotModelled, elf_image.ElfError) as error:
        print(f"NOT MODELLED: {error}")
        return 2
    rows = [(mips_model.RM[direction] | rng.getrandbits(32) & CALLERS_BITS, x)
            for direction in contract.DIRECTIONS for x in arguments]
    fcsr_bits, broken = 0xFFFFFFFF, [[]] * len(rows)
    try:
        if args.emulator == "unicorn":
            if image.elf.bits != 32:
                print("NOT RUN: Unicorn 2.0.1's MIPS64 engine stops at the first instruction")
                return 2
            runs = unicorn_runs(image, rows, rng)
            observed = [(result, after) for result, after, _ in runs]
            broken = [lines for _, _, lines in runs]
            fcsr_bits = UNICORN_FCSR
        else:
            with tempfile.TemporaryDirectory() as folder:
                # An archive as it is: the linker takes the member from it.
                observed = processor(args.architecture, path, rows, pathlib.Path(folder))
    except (OSError, subprocess.CalledProcessError, KeyError) as error:
        print(f"NOT RUN: {error}")
        return 2
    emulator = "in Unicorn (FCSR control bits)" if args.emulator == "unicorn" else "under qemu"
    print(f"== {what}: {FUNCTION} run {emulator} and by the model, {len(table)} arguments of "
          f"the case table and {args.random} random ones (seed {args.seed}), each in the four "
          "rounding modes")
    failures = 0
    for (fcsr, x), (result, after), lines in zip(rows, observed, broken):
        direction = next(d for d, rm in mips_model.RM.items() if rm == fcsr & 3)
        expected, expected_fcsr = models[direction].run(x, fcsr)
        if (result, after & fcsr_bits) != (expected, expected_fcsr & fcsr_bits) or lines:
            failures += 1
            if failures <= 10:
                print(f"DIFFERENT ({direction}, x = 0x{x:016x}, FCSR 0x{fcsr:08x} before): "
                      f"the processor returns 0x{result:016x} with FCSR 0x{after:08x}, the "
                      f"model 0x{expected:016x} with FCSR 0x{expected_fcsr:08x} "
                      f"{'; '.join(lines)}")
    if failures:
        print(f"== {what}: FAILED, {failures} run(s) differ")
        return 1
    print(f"== {what}: every run agrees with the model ({len(rows)} calls)")
    return 0


if __name__ == "__main__":
    sys.exit(main())
