#!/usr/bin/python3
# SPDX-License-Identifier: MIT
"""mips.model's step() against the processor, one instruction of llrint at a time.

    python3 -m prover.mips.instruction_check ARCH PATH [--member NAME] [--debug-file FILE]
                              [--states N] [--seed S] [--self-test]

ARCH is mips64el or mipsel; PATH, --member and --debug-file name the file as
prover.machine_code takes it.  Unicorn 2.0.1 cannot be the reference: its
MIPS64 engine stops at the first instruction, and its MIPS32 FPU keeps no
FCSR flags.  The processor here is the toolchain's qemu-user
(cmake/TRIPLE.cmake, as broken_copies reads it) running
mips_instruction_run.c: for each instruction a stub, made here, loads every
general register (but k0 and k1), the FP registers (N64: all 32 under FR=1;
O32: the even doubles, under qemu-mipsel's FR=0) and FCSR from a state
block, runs the instruction, and at the pad the instruction reaches stores
them all again.

Every instruction the prover decodes in llrint (its paths, in every
direction) is run from --states random states: registers with the values
that matter (0, 1, all ones, the sign bits and their neighbours, sign-
extended words, any 64 bits), the doubles that matter (zeros, subnormals,
infinities, legacy quiet and signalling NaNs, the bias +-2^52 and arguments
of the rounding range, any encoding), FCSR with RM in each of the four
values and random flags, cause and condition bits; 0x400 bytes of random
frame around sp.  A load's or store's base register is aimed into the frame
(on the model's side sp0 plus a known offset, so that the access is the
frame's), so the GOT and table loads are checked for their address, width
and extension there; what they read from the file is checked by the whole
runs (mips.function_runs).  A branch runs with its offset field replaced by
one that reaches the stub's target pad, with its delay slot after it; the
model's target must be the encoded one and its taken/not taken the pad
reached.  JR's register is aimed at a pad.  Compared: every general
register, every FP register the ABI's model has, FCSR (control, flags and
cause), the frame bytes, the next pc or the returned-to address.  A state
the model refuses (a word operation's operand that is not a sign-extended
word on MIPS64, UNPREDICTABLE there) is counted and skipped.

--emulator unicorn runs the same stubs in Unicorn's MIPS32 (24Kf, FR=0)
instead, for mipsel: there FCSR's control bits are compared, not its flags
and cause, which Unicorn does not keep (mips.fcsr_check and the qemu run
check those).

--self-test checks that the check can fail: each of a few wrong models
(word results zero-extended on MIPS64, SLTU compared signed, the delay slot
not run, SUB.D adding, ADD.D and SUB.D raising no inexact where the flags are
compared) must be caught.  Exit status 0 when every state agrees (and every
wrong model is caught), 1 otherwise, 2 when not modelled or not run.
"""

import argparse
import pathlib
import random
import struct
import subprocess
import sys
import tempfile

import z3

from prover.core import broken_copies
from prover.core import elf_image
from prover.core import instruction_sets
from prover.core import llrint_contract as contract
from prover.core.instruction_check import BYTE_OF_TERM, BYTE_TERMS
from prover.core.machine_code_proof import model_module
from prover.core.symbolic_machine import Machine, NotModelled, State
from prover.mips import model as mips_model

HERE = pathlib.Path(__file__).resolve().parent

FUNCTION = "llrint"
ARCHITECTURES = instruction_sets.architecture_names("mips")
STUB = 0x20000000
IN_GPR, IN_FPR, IN_FCSR = 0x4000, 0x4100, 0x4200
OUT_GPR, OUT_FPR, OUT_FCSR, OUT_MARK = 0x4300, 0x4400, 0x4500, 0x4508
SAVE = 0x4600
FRAME, FRAME_SIZE, SP = 0x5000, 0x400, 0x5200
TARGET_WORDS = 0x100  # a branch's replaced offset: its target pad
PAD_FALL, PAD_TARGET, PAD_RETURN = 0, 1, 2
SKIPPED_REGISTERS = (26, 27)  # k0, k1
CALLERS_FCSR = mips_model.FCSR_FLAGS | (mips_model.FCSR_CAUSE & ~0x00020000) | 0xFE800000


# ---- The stub ----

def i_type(op, rs, rt, imm):
    return op << 26 | rs << 21 | rt << 16 | imm & 0xFFFF


class Stub:
    def __init__(self, bits):
        self.bits = bits
        self.load_op, self.store_op = (0x37, 0x3F) if bits == 64 else (0x23, 0x2B)
        self.fprs = range(32) if bits == 64 else range(0, 32, 2)
        self.saved_fprs = range(24, 32) if bits == 64 else range(20, 32, 2)

    def saved(self):
        return list(range(16, 24)) + [28, 29, 30, 31]

    def prologue(self):
        words = [i_type(self.store_op, 0, r, SAVE + 8 * k) for k, r in enumerate(self.saved())]
        words += [i_type(0x3D, 0, f, SAVE + 0x80 + 8 * k) for k, f in enumerate(self.saved_fprs)]
        words += [i_type(self.load_op, 0, 1, IN_FCSR), 0x44C00000 | 1 << 16 | 31 << 11]  # ctc1
        words += [i_type(0x35, 0, f, IN_FPR + 8 * f) for f in self.fprs]
        words += [i_type(self.load_op, 0, r, IN_GPR + 8 * r) for r in range(1, 32)
                  if r not in SKIPPED_REGISTERS]
        return words

    def pad(self, number):
        words = [i_type(self.store_op, 0, r, OUT_GPR + 8 * r) for r in range(1, 32)
                 if r not in SKIPPED_REGISTERS]
        words += [i_type(0x3D, 0, f, OUT_FPR + 8 * f) for f in self.fprs]
        words += [0x44400000 | 1 << 16 | 31 << 11, i_type(self.store_op, 0, 1, OUT_FCSR)]  # cfc1
        words += [i_type(0x0D, 0, 1, number), i_type(self.store_op, 0, 1, OUT_MARK)]
        words += [i_type(self.load_op, 0, r, SAVE + 8 * k) for k, r in enumerate(self.saved())]
        words += [i_type(0x35, 0, f, SAVE + 0x80 + 8 * k) for k, f in enumerate(self.saved_fprs)]
        words += [0x03E00008, 0]  # jr ra; nop
        return words

    def code(self, words):
        """The stub around the instruction words; (bytes, the address of the first)."""
        code = self.prologue()
        start = len(code)
        code += words
        code += self.pad(PAD_FALL)
        target = start + 1 + TARGET_WORDS
        code += [0] * (target - len(code))
        code += self.pad(PAD_TARGET)
        ret = target + TARGET_WORDS
        code += [0] * (ret - len(code))
        code += self.pad(PAD_RETURN)
        return b"".join(struct.pack("<I", w) for w in code), STUB + 4 * start

    def target_address(self, start):
        return start + 4 + 4 * TARGET_WORDS


# ---- States ----

def signed_word(value):
    value &= 0xFFFFFFFF
    return value - (1 << 32) if value >> 31 else value


def random_gpr(rng, bits):
    kind = rng.random()
    if kind < 0.3:
        value = rng.choice((0, 1, 2, 31, 32, 63, 64, 1075, 0x7FFFFFFF, 0x80000000, 0x7FC00000,
                            0x06A00000, 0x08000000, 0xFFFFFFFF, 0x00100000, 0x7FBFFFFF))
        value = signed_word(value)
    elif kind < 0.8 or bits == 32:
        value = signed_word(rng.getrandbits(32))
    else:
        value = rng.getrandbits(64)
    return value % (1 << bits)


INTERESTING_DOUBLES = (0x0000000000000000, 0x8000000000000000, 0x0000000000000001,
                       0x7FF0000000000000, 0xFFF0000000000000, 0x7FF4000000000000,
                       0x7FF8000000000000, 0x7FEFFFFFFFFFFFFF, 0x4330000000000000,
                       0xC330000000000000, 0x3FE0000000000000, 0x3FF8000000000000,
                       0x432FFFFFFFFFFFFF, 0x433FFFFFFFFFFFFF)


def random_double(rng):
    kind = rng.random()
    if kind < 0.3:
        return rng.choice(INTERESTING_DOUBLES)
    if kind < 0.7:  # the rounding range, either sign
        return rng.getrandbits(1) << 63 | rng.randrange(0x3FE, 0x433) << 52 | rng.getrandbits(52)
    return rng.getrandbits(64)


def random_state(rng, bits, insn):
    gprs = [0] + [random_gpr(rng, bits) for _ in range(31)]
    gprs[29] = SP
    fprs = [random_double(rng) for _ in range(32)]
    raw = int.from_bytes(insn.bytes, "little")
    if raw >> 26 == 0x11 and rng.random() < 0.5:  # ADD.D/SUB.D: the bias and an argument
        fs, ft = raw >> 11 & 31, raw >> 16 & 31
        fprs[fs] = rng.choice((0x4330000000000000, 0xC330000000000000))
        fprs[ft] = rng.getrandbits(1) << 63 | rng.randrange(0x3FE, 0x433) << 52 \
            | rng.getrandbits(52)
    fcsr = rng.randrange(4) | rng.getrandbits(32) & CALLERS_FCSR
    frame = rng.randbytes(FRAME_SIZE)
    return gprs, fprs, fcsr, frame


# ---- The model's side ----

class Model:
    def __init__(self, image, module):
        self.module = module
        self.machines = {rm: Machine(image, module.Model(), FUNCTION, contract.DIRECTIONS[d],
                                     base=0)
                         for d, rm in mips_model.RM.items()}

    def met(self):
        """Every instruction the prover decodes on llrint's paths."""
        decoded = {}
        for machine in self.machines.values():
            machine.explore()
            decoded.update(machine.isa.decoded)
        return [decoded[a] for a in sorted(decoded)]

    def step(self, insn, gprs, fprs, fcsr, frame, aimed):
        """(gprs, fprs, fcsr, frame bytes, next) after the model's step, or None if
        it refuses the state; aimed: {register: offset from sp0} of frame bases."""
        machine = self.machines[fcsr & 3]
        isa = machine.isa
        bits = isa.pointer_bits
        regs = {}
        for number in range(1, 32):
            name = isa.names[number]
            if number == 29:
                regs[name] = machine.sp0
            elif number in aimed:
                regs[name] = z3.simplify(machine.sp0 + aimed[number])
            else:
                regs[name] = z3.BitVecVal(gprs[number], bits)
        for k in range(32):
            regs[f"f{k}"] = z3.BitVecVal(fprs[k], 64)
        regs["fcsr_control"] = z3.BitVecVal(fcsr & mips_model.FCSR_CONTROL, 32)
        regs["fcsr_status"] = z3.BitVecVal(fcsr & mips_model.FCSR_STATUS, 32)
        state = State(insn.address, regs, {}, {offset - (SP - FRAME): BYTE_TERMS[frame[offset]]
                                              for offset in range(FRAME_SIZE)})
        try:
            after = isa.step(machine, state)
        except NotModelled:
            return None
        if len(after) != 1:
            raise AssertionError(f"{len(after)} successors of a concrete state")
        after = after[0]
        sp0 = z3.BitVecVal(SP, bits)

        def value(term):
            byte = BYTE_OF_TERM.get(id(term))
            if byte is not None:
                return byte  # a frame byte the step left as it was
            if z3.is_bv_value(term):
                return term.as_long()
            result = z3.simplify(z3.substitute(term, (machine.sp0, sp0)))
            if not z3.is_bv_value(result):
                return None  # any NaN
            return result.as_long()
        out_gprs = [0] + [value(after.registers[isa.names[n]]) for n in range(1, 32)]
        out_fprs = [value(after.registers[f"f{k}"]) for k in range(32)]
        out_fcsr = value(after.registers["fcsr_control"] | after.registers["fcsr_status"])
        out_frame = bytes(value(after.frame[offset - (SP - FRAME)]) for offset in
                          range(FRAME_SIZE))
        following = ("return", value(after.returned_to)) if after.returned_to is not None \
            else ("pc", after.pc)
        return out_gprs, out_fprs, out_fcsr, out_frame, following


# ---- Cases ----

def memory_base(insn):
    """The base (and index) register numbers of a load or store, or ()."""
    raw = int.from_bytes(insn.bytes, "little")
    op = raw >> 26
    if op in (0x23, 0x2B, 0x37, 0x3F, 0x35, 0x3D):
        return (raw >> 21 & 31,)
    if op == 0x13:
        return (raw >> 21 & 31, raw >> 16 & 31)
    return ()


def is_branch(insn):
    raw = int.from_bytes(insn.bytes, "little")
    return raw >> 26 in (0x01, 0x04, 0x05, 0x06, 0x07)


def is_jr(insn):
    raw = int.from_bytes(insn.bytes, "little")
    return raw >> 26 == 0 and raw & 0x3F == 0x08


def make_case(rng, stub, insn, slot):
    bits = stub.bits
    gprs, fprs, fcsr, frame = random_state(rng, bits, insn)
    aimed = {}
    for instruction in (insn,) + ((slot,) if slot else ()):
        bases = memory_base(instruction)
        raw = int.from_bytes(instruction.bytes, "little")
        if len(bases) == 1 and bases[0] != 29:
            # base + offset lands at sp0 - 0x80 .. sp0 + 0x80, 8-aligned.
            wanted = rng.randrange(-0x10, 0x10) * 8
            aimed[bases[0]] = wanted - mips_model.sign_extend(raw & 0xFFFF, 16)
        elif len(bases) == 2:
            index = rng.randrange(0, 4) * 8
            gprs[bases[1]] = index
            aimed[bases[0]] = rng.randrange(-0x10, 0x10) * 8 - index
    for number, offset in aimed.items():
        gprs[number] = (SP + offset) % (1 << bits)
    words = [int.from_bytes(insn.bytes, "little")]
    if is_branch(insn):
        words[0] = words[0] & 0xFFFF0000 | TARGET_WORDS
    if slot is not None:
        words.append(int.from_bytes(slot.bytes, "little"))
    code, start = stub.code(words)
    if is_jr(insn):
        rs = words[0] >> 21 & 31
        gprs[rs] = stub.target_address(start) + 4 * TARGET_WORDS
        aimed.pop(rs, None)
    return (code, start, gprs, fprs, fcsr, frame, aimed)


def state_hex(bits, gprs, fprs, fcsr):
    block = bytearray(0x210)
    for k, value in enumerate(gprs):
        struct.pack_into("<Q", block, 8 * k, value % (1 << 64) if bits == 64
                         else (value & 0xFFFFFFFF))
    for k, value in enumerate(fprs):
        struct.pack_into("<Q", block, 0x100 + 8 * k, value)
    struct.pack_into("<Q", block, 0x200, fcsr)
    return bytes(block).hex()


def processor(architecture, bits, cases, folder):
    settings = broken_copies.toolchain_settings(instruction_sets.toolchain(architecture))
    program = folder / "mips_instruction_run"
    subprocess.run([f"{settings['LLRINT_TRIPLE'][0]}-gcc", "-std=c11", "-O2", "-Wall",
                    "-Wextra", "-Werror", str(HERE / "mips_instruction_run.c"), "-o",
                    str(program)], check=True)
    lines = "".join(f"{code.hex()} {state_hex(bits, gprs, fprs, fcsr)} {frame.hex()}\n"
                    for code, start, gprs, fprs, fcsr, frame, aimed in cases)
    done = subprocess.run([*broken_copies.runner(settings), str(program)], input=lines,
                          capture_output=True, text=True, check=True)
    results = []
    for line in done.stdout.splitlines():
        state, frame = (bytes.fromhex(part) for part in line.split())
        gprs = [0] + [struct.unpack_from("<Q", state, 8 * k)[0] for k in range(1, 32)]
        if bits == 32:
            gprs = [g & 0xFFFFFFFF for g in gprs]
        fprs = [struct.unpack_from("<Q", state, 0x100 + 8 * k)[0] for k in range(32)]
        fcsr = struct.unpack_from("<Q", state, 0x200)[0] & 0xFFFFFFFF
        mark = struct.unpack_from("<Q", state, 0x208)[0]
        results.append((gprs, fprs, fcsr, frame, mark))
    if len(results) != len(cases):
        raise RuntimeError(f"{len(results)} results for {len(cases)} cases")
    return results


def unicorn_processor(cases):
    """The same stubs in Unicorn's MIPS32 (its 24Kf, FR=0): (results, FCSR bits kept).

    Unicorn 2.0.1 keeps FCSR's control bits but neither its flags nor its
    cause, so only the control bits are compared in this run."""
    from unicorn import Uc, UC_ARCH_MIPS, UC_MODE_MIPS32, UC_MODE_LITTLE_ENDIAN
    from unicorn import mips_const as M
    uc = Uc(UC_ARCH_MIPS, UC_MODE_MIPS32 | UC_MODE_LITTLE_ENDIAN)
    uc.ctl_set_cpu_model(M.UC_CPU_MIPS32_24KF)
    uc.mem_map(0x4000, 0x4000)
    uc.mem_map(STUB, 0x10000)
    landing = STUB + 0xF000
    results = []
    for code, start, gprs, fprs, fcsr, frame, aimed in cases:
        uc.mem_write(STUB, code)
        # Unicorn keeps what it translated of the previous stub at the same
        # addresses: dropped, so that this stub runs.
        uc.ctl_remove_cache(STUB, STUB + 0x10000)
        uc.mem_write(IN_GPR, bytes.fromhex(state_hex(32, gprs, fprs, fcsr)))
        uc.mem_write(FRAME, frame)
        uc.mem_write(OUT_GPR, bytes(0x210))
        uc.reg_write(M.UC_MIPS_REG_RA, landing)
        uc.reg_write(M.UC_MIPS_REG_SP, 0x7000)
        uc.emu_start(STUB, landing, count=10000)
        state = bytes(uc.mem_read(OUT_GPR, 0x210))
        out_frame = bytes(uc.mem_read(FRAME, FRAME_SIZE))
        gprs_out = [0] + [struct.unpack_from("<Q", state, 8 * k)[0] & 0xFFFFFFFF
                          for k in range(1, 32)]
        fprs_out = [struct.unpack_from("<Q", state, 0x100 + 8 * k)[0] for k in range(32)]
        fcsr_out = struct.unpack_from("<Q", state, 0x200)[0] & 0xFFFFFFFF
        mark = struct.unpack_from("<Q", state, 0x208)[0]
        results.append((gprs_out, fprs_out, fcsr_out, out_frame, mark))
    return results


def is_nan(bits):
    return bits >> 52 & 0x7FF == 0x7FF and bits & ((1 << 52) - 1) != 0


def differences(model, stub, insn, case, observed, fcsr_bits=0xFFFFFFFF):
    code, start, gprs, fprs, fcsr, frame, aimed = case
    predicted = model.step(insn, gprs, fprs, fcsr, frame, aimed)
    if predicted is None:
        return None
    m_gprs, m_fprs, m_fcsr, m_frame, following = predicted
    o_gprs, o_fprs, o_fcsr, o_frame, mark = observed
    found = []
    for k in range(1, 32):
        if k in SKIPPED_REGISTERS:
            continue
        if m_gprs[k] != o_gprs[k]:
            found.append(f"${k}: processor 0x{o_gprs[k]:x}, model "
                         f"{'?' if m_gprs[k] is None else hex(m_gprs[k])}")
    for k in stub.fprs:
        if m_fprs[k] is None and is_nan(o_fprs[k]):
            continue  # any NaN
        if m_fprs[k] != o_fprs[k]:
            found.append(f"$f{k}: processor 0x{o_fprs[k]:016x}, model "
                         f"{'?' if m_fprs[k] is None else f'0x{m_fprs[k]:016x}'}")
    if m_fcsr & fcsr_bits != o_fcsr & fcsr_bits:
        found.append(f"FCSR: processor 0x{o_fcsr:08x}, model 0x{m_fcsr:08x}")
    if m_frame != o_frame:
        found.append("the frame bytes differ")
    kind, where = following
    if kind == "return":
        if mark != PAD_RETURN or where != gprs[int.from_bytes(insn.bytes, "little") >> 21 & 31]:
            found.append(f"return: processor pad {mark}, model to {where}")
    else:
        raw = int.from_bytes(insn.bytes, "little")
        target = (insn.address + 4 + (mips_model.sign_extend(raw & 0xFFFF, 16) << 2)) \
            if is_branch(insn) else None
        step = 8 if is_branch(insn) else 4
        expected = {insn.address + step: PAD_FALL, target: PAD_TARGET}.get(where)
        if expected != mark:
            found.append(f"next: processor pad {mark}, model pc 0x{where:x}")
    return found


def check(model, stub, items, results, out, quiet=False, fcsr_bits=0xFFFFFFFF,
          stop_at_first=False):
    """(states compared, states differing, states the model refused, the first
    difference's line or None); with stop_at_first, up to that difference."""
    compared = wrong = refused = 0
    first = None
    for (insn, case), observed in zip(items, results):
        found = differences(model, stub, insn, case, observed, fcsr_bits)
        if found is None:
            refused += 1
            continue
        compared += 1
        if found:
            wrong += 1
            line = (f"DIFFERENT: 0x{insn.address:x} {insn.mnemonic} {insn.op_str}: "
                    + "; ".join(found[:4]))
            first = first or line
            if not quiet and wrong <= 10:
                print(line, file=out)
            if stop_at_first:
                break
    return compared, wrong, refused, first


# ---- Wrong models ----

def mutations(module, bits, with_flags=True):
    execution = mips_model.Execution
    found = []

    def patched(owner, name, make):
        original = getattr(owner, name)
        setattr(owner, name, make(original))
        return lambda: setattr(owner, name, original)

    if bits == 64:
        found.append(("word results zero-extended", lambda: patched(
            execution, "word_result",
            lambda o: lambda self, v: z3.ZeroExt(32, v) if self.bits == 64 else v)))
    found.append(("SLTU compared signed", lambda: patched(
        z3, "ULT", lambda o: lambda a, b: a < b)))

    def no_slot(original):
        def control(self, operation):
            saved = execution.run
            execution.run = lambda s: s.next() if s.in_slot else saved(s)
            try:
                return original(self, operation)
            finally:
                execution.run = saved
        return control
    found.append(("the delay slot not run", lambda: patched(execution, "control", no_slot)))

    found.append(("SUB.D adds", lambda: patched(z3, "fpSub", lambda o: z3.fpAdd)))
    if with_flags:
        found.append(("ADD.D/SUB.D raise no inexact", lambda: patched(
            mips_model, "fp_exceptions", lambda o: lambda *a: o(*a) & ~mips_model.FLAG_I)))
    return found


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("architecture", choices=ARCHITECTURES)
    elf_image.add_file_arguments(parser)
    parser.add_argument("--states", type=int, default=24)
    parser.add_argument("--seed", type=int, default=20261224)
    parser.add_argument("--self-test", action="store_true")
    parser.add_argument("--emulator", choices=("qemu", "unicorn"), default="qemu",
                        help="the processor: qemu-user, or Unicorn (MIPS32 only)")
    args = parser.parse_args()
    rng = random.Random(args.seed)
    what = elf_image.file_label(args.path, args.member)
    try:
        image = elf_image.load_image(args.path, args.member, args.debug_file)
        module = model_module(image)
        model = Model(image, module)
        met = model.met()
    except (NotModelled, elf_image.ElfError) as error:
        print(f"NOT MODELLED: {error}")
        return 2
    bits = image.elf.bits
    stub = Stub(bits)
    by_address = {insn.address: insn for insn in met}
    items = []
    for insn in met:
        slot = by_address.get(insn.address + 4) if (is_branch(insn) or is_jr(insn)) else None
        for _ in range(args.states):
            items.append((insn, make_case(rng, stub, insn, slot)))
    fcsr_bits, processor_name = 0xFFFFFFFF, "the processor under qemu"
    try:
        if args.emulator == "unicorn":
            if bits != 32:
                print("NOT RUN: Unicorn 2.0.1's MIPS64 engine stops at the first instruction")
                return 2
            results = unicorn_processor([case for _, case in items])
            fcsr_bits, processor_name = mips_model.FCSR_CONTROL, "Unicorn (FCSR control bits)"
        else:
            with tempfile.TemporaryDirectory() as folder:
                results = processor(args.architecture, bits, [case for _, case in items],
                                    pathlib.Path(folder))
    except (OSError, subprocess.CalledProcessError, KeyError, RuntimeError) as error:
        print(f"NOT RUN: {error}")
        return 2
    compared, wrong, refused, _ = check(model, stub, items, results, sys.stdout,
                                        fcsr_bits=fcsr_bits)
    forms = sorted({insn.mnemonic for insn in met})
    print(f"== {what}: {len(met)} instructions ({len(forms)} mnemonics: {' '.join(forms)}), "
          f"{compared} states compared with {processor_name}, {wrong} differ, "
          f"{refused} refused by the model (UNPREDICTABLE operands)")
    ok = wrong == 0 and compared > 0
    if args.self_test:
        for name, apply in mutations(module, bits, with_flags=fcsr_bits == 0xFFFFFFFF):
            undo = apply()
            try:
                # The states in order up to the first that shows the fault.
                _, caught, _, first = check(model, stub, items, results, sys.stdout,
                                            quiet=True, fcsr_bits=fcsr_bits,
                                            stop_at_first=True)
            finally:
                undo()
            print(f"  wrong model, {name}: "
                  f"{'caught: ' + first if caught else 'NOT CAUGHT'}")
            ok = ok and caught > 0
    return 0 if ok else 1


if __name__ == "__main__":
    sys.exit(main())
