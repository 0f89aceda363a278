#!/usr/bin/python3
# SPDX-License-Identifier: MIT
"""The Power model (power.model) checked against an emulator it was not written from.

Unicorn 2.0.1 cannot be the emulator here: its PowerPC engine runs
big-endian code only (UC_MODE_PPC64 | UC_MODE_LITTLE_ENDIAN is refused as an
invalid mode), and in the big-endian mode every floating-point instruction
and mfvsrd stops with an unhandled exception (the floating-point-available
bit of MSR cannot be set through its register interface), so it can run
neither ppc64el's byte order nor half of llrint's instructions.  The
emulator is qemu-ppc64le (Debian's qemu-user, a later QEMU than Unicorn's),
running little-endian ELFv2 code as Debian's ppc64el does, with the
target's libraries (-L /usr/powerpc64le-linux-gnu).

Two checks, both run by core/instruction_check.py and by this program:

  python3 -m prover.core.instruction_check PATH ...   (Target, registered there)
      every instruction form that the proof meets, run from --states random
      states in qemu-ppc64le and in the model's step(): power_instruction_
      harness.c runs a function assembled here that loads a whole state
      (r0..r31, f0..f31, CR, XER, LR, FPSCR), executes the one instruction
      at its place in a code page, stores the state and returns; every GPR,
      FPR, CR field, XER SO/CA/CA32, LR, FPSCR (control byte and status
      bits: FX, the exception bits, VX, FEX, FI, FPRF) and the stack window
      must agree, and so must the
      successor: the fall-through, the branch target or the return address.
      fadd/fsub run each state in all four directions (FPSCR RN).  The
      instruction runs at another address than in the file: a relative
      branch's target is compared as the instruction's offset, a return by
      the lr given (a landing in the code page, the same number in the
      model); a table load finds the file's read-only bytes copied into the
      block, its base register moved by the distance between the copies
      (and compared moved back).  The stack window is a block of the
      harness, sp0 its address for the model's terms.

  python3 -m prover.power.qemu PATH [--member NAME] [--debug-file FILE] [--random N]
                   [--whole N] [--seed S] [--self-test]
      llrint run whole under qemu-ppc64le and by the model on the case table
      and a seeded random sample (core.function_runs' arguments), in
      every direction, in two ways.  Called from C: power_call_llrint.c,
      built with -fno-builtin by
      powerpc64le-linux-gnu-gcc and linked against the file (the shared
      object through its run path, called through its global entry as any
      other module calls it; the archive's member linked in, called through
      its local entry by the static linker), sets FPSCR (RN, random status
      bits), calls llrint and reads FPSCR with mffs right after.  The
      model's path at x (the matching entry) must give the same r3 and the
      same FPSCR status bits (FR, FI, FPRF not compared after the call: the
      claim says nothing of them).  As a copy in the harness: the function's
      bytes and its bias table, one piece as in the file, copied into the
      code page and run from random registers through the global entry (r12
      its address) and the local entry (r2 the copy's TOC base), lr a
      landing, r1 the stack window, on the case table and the first --whole
      random arguments: at the return every GPR, FPR, CR field, XER bit,
      lr, FPSCR (control, status, FI, FPRF) and the stack window must be
      the model's at its path (r2, r8 and r12, which hold addresses, by the
      distance between the copy and the file).  --self-test runs the copy
      on a few arguments with a wrong model (neg as a one's complement),
      which the comparison must catch.

The floating-point status flags are compared against qemu in both checks:
qemu-ppc64le keeps FPSCR (an inexact fadd sets XX, FX, FI), which is what
makes it the reference for them; all but FR, which qemu 7.2 never writes
(it keeps whatever FR the state had, found by running 300 random fadds):
the model's FR is compared instead with exact arithmetic (binary64_exact:
the rounded result's magnitude exceeds the exact sum's), and no claim
depends on it.  --self-test (of the instruction check)
runs wrong models that must be caught.  Exit status as unicorn_instruction_
check's and core.function_runs': 0 agree, 1 a difference, 2 not
modelled or the emulator cannot run.
"""

import argparse
import pathlib
import random
import struct
import subprocess
import sys
import tempfile

import z3

from prover import ROOT
from prover.core import binary64_exact
from prover.core import elf_image
from prover.core import instruction_check as check
from prover.core import llrint_contract as contract
from prover.core.emulation import EmulatorStopped
from prover.core.instruction_check import (BYTE_TERMS, Evaluator, both_steps,
                                           direction_machines, patch, readable_addresses,
                                           register_differences, shown)
from prover.core.symbolic_machine import Machine, NotModelled, State
from prover.core.term_values import Substitution, python_value
from prover.power import model as P

HERE = pathlib.Path(__file__).resolve().parent

FUNCTION = "llrint"
TRIPLE = "powerpc64le-linux-gnu"
QEMU = ["qemu-ppc64le", "-L", f"/usr/{TRIPLE}", "-E", "LD_LIBRARY_PATH=/lib"]
MASK64 = (1 << 64) - 1

# ---- The block: one state in, the state out, the saved environment ----

GPR_IN, FPR_IN, CR_IN, XER_IN, LR_IN, FPSCR_IN = 0x000, 0x100, 0x200, 0x208, 0x210, 0x218
GPR_OUT, FPR_OUT, CR_OUT, XER_OUT, LR_OUT, FPSCR_OUT, MARK = (0x300, 0x400, 0x500, 0x508,
                                                              0x510, 0x518, 0x520)
SAVE_GPR, SAVE_FPR, SAVE_CR, SAVE_LR, SAVE_FPSCR = 0x600, 0x700, 0x800, 0x808, 0x810
WINDOW, WINDOW_BELOW, WINDOW_ABOVE = 0x1000, 384, 128
TABLE, TABLE_SIZE = 0x2000, 0x1000
BLOCK_SIZE = 0x3000


def block_in(gpr, fpr, cr, xer, lr, fpscr, stack):
    """The block the harness starts the code from: the registers (xer: SO, CA,
    CA32 as 0 or 1) and the stack window's bytes at WINDOW."""
    block = bytearray(BLOCK_SIZE)
    for n in range(32):
        struct.pack_into("<Q", block, GPR_IN + 8 * n, gpr[n])
        struct.pack_into("<Q", block, FPR_IN + 8 * n, fpr[n])
    so, ca, ca32 = xer
    struct.pack_into("<QQQQ", block, CR_IN, cr, so * XER_SO | ca * XER_CA | ca32 * XER_CA32, lr,
                     fpscr)
    block[WINDOW:WINDOW + len(stack)] = stack
    return block


def state_out(out):
    """The state the harness's block holds after the code, by the model's
    names, with mark (how the code left) and the stack window's bytes."""
    after = {f"r{n}": struct.unpack_from("<Q", out, GPR_OUT + 8 * n)[0] for n in range(32)}
    after.update({f"f{n}": struct.unpack_from("<Q", out, FPR_OUT + 8 * n)[0] for n in range(32)})
    cr, xer, lr, fpscr, mark = struct.unpack_from("<QQQQQ", out, CR_OUT)
    for k in range(8):
        after[f"cr{k}"] = cr >> (28 - 4 * k) & 0xF
    after.update(xer_so=int(bool(xer & XER_SO)), xer_ca=int(bool(xer & XER_CA)),
                 xer_ca32=int(bool(xer & XER_CA32)), lr=lr, fpscr_control=fpscr & 0xFF,
                 fpscr_status=fpscr & 0xFFFFFF00, mark=mark,
                 stack=bytes(out[WINDOW:WINDOW + WINDOW_BELOW + WINDOW_ABOVE]))
    return after

# ---- The code page ----

PROLOGUE, EPILOGUES, TEST, RETURN_PAD, CODE_SIZE = 0x0000, 0x1000, 0x2000, 0x3000, 0x3100
FALL_THROUGH, TAKEN, RETURNED = 1, 2, 3
EPILOGUE_OF = {FALL_THROUGH: 0x1000, TAKEN: 0x1400, RETURNED: 0x1800}

# XER's bits in its low word.
XER_SO, XER_CA, XER_CA32 = 0x80000000, 0x20000000, 0x00040000


# ---- A few encodings, for the harness's own code ----

def d_form(opcode, rt, ra, d):
    return opcode << 26 | rt << 21 | ra << 16 | d & 0xFFFF


def std(rs, d, ra):
    return 62 << 26 | rs << 21 | ra << 16 | d & 0xFFFC


def ld(rt, d, ra):
    return 58 << 26 | rt << 21 | ra << 16 | d & 0xFFFC


def stfd(fs, d, ra):
    return d_form(54, fs, ra, d)


def lfd(ft, d, ra):
    return d_form(50, ft, ra, d)


def li(rt, value):
    return d_form(14, rt, 0, value)


def mr(ra, rs):
    return 31 << 26 | rs << 21 | ra << 16 | rs << 11 | 444 << 1


def spr_field(spr):
    return (spr & 0x1F) << 5 | spr >> 5


def mfspr(rt, spr):
    return 31 << 26 | rt << 21 | spr_field(spr) << 11 | 339 << 1


def mtspr(spr, rs):
    return 31 << 26 | rs << 21 | spr_field(spr) << 11 | 467 << 1


XER, LR = 1, 8
MFCR = lambda rt: 31 << 26 | rt << 21 | 19 << 1  # noqa: E731
MTCRF_ALL = lambda rs: 31 << 26 | rs << 21 | 0xFF << 12 | 144 << 1  # noqa: E731
MFFS = lambda ft: 63 << 26 | ft << 21 | 583 << 1  # noqa: E731
MTFSF_ALL = lambda fb: 63 << 26 | 0xFF << 17 | fb << 11 | 711 << 1  # noqa: E731
BLR, TRAP = 0x4E800020, 0x7FE00008


def branch(at, to):
    return 18 << 26 | (to - at) & 0x3FFFFFC


def named_registers(insn):
    """The GPR numbers an instruction's fields name (so the harness's base is none)."""
    return {value for key, value in insn.fields.items() if key in ("rt", "ra", "rb", "rs")}


def assemble(insn, base):
    """The code page for one instruction: the instruction at TEST, its successors'
    landings (the next word, the branch target); base the GPR that holds the block."""
    placed = {TEST: insn.word, TEST + 4: branch(TEST + 4, EPILOGUE_OF[FALL_THROUGH])}
    offset = insn.fields.get("bd", insn.fields.get("li")) if insn.name in ("b", "bc") else None
    if offset is not None:
        if offset in (0, 4) or not -0x1000 < offset < 0x1000:
            raise NotModelled(P.describe(insn), "a branch offset the harness cannot land")
        placed[TEST + offset] = branch(TEST + offset, EPILOGUE_OF[TAKEN])
    return code_page(base, TEST, placed)


def code_page(base, start, placed):
    """Prologue (save the caller's registers, load the state, branch to start), the
    words placed, the return landing and three epilogues (store the state with a
    marker of the landing reached, restore the caller's registers, return)."""
    words = dict(placed)

    def put(at, sequence):
        for k, word in enumerate(sequence):
            words[at + 4 * k] = word

    saved_gprs = [n for n in range(1, 32) if n != 3]
    prologue = [std(n, SAVE_GPR + 8 * n, 3) for n in saved_gprs]
    prologue += [stfd(n, SAVE_FPR + 8 * n, 3) for n in range(14, 32)]
    prologue += [MFCR(0), std(0, SAVE_CR, 3), mfspr(0, LR), std(0, SAVE_LR, 3),
                 MFFS(0), stfd(0, SAVE_FPSCR, 3), mr(base, 3),
                 lfd(0, FPSCR_IN, base), MTFSF_ALL(0),
                 ld(0, CR_IN, base), MTCRF_ALL(0), ld(0, XER_IN, base), mtspr(XER, 0),
                 ld(0, LR_IN, base), mtspr(LR, 0)]
    prologue += [lfd(n, FPR_IN + 8 * n, base) for n in range(32)]
    prologue += [ld(n, GPR_IN + 8 * n, base) for n in range(32) if n != base]
    if 4 * (len(prologue) + 1) > EPILOGUES:
        raise AssertionError("the prologue is longer than its room")
    put(PROLOGUE, prologue)
    words[PROLOGUE + 4 * len(prologue)] = branch(PROLOGUE + 4 * len(prologue), start)
    words[RETURN_PAD] = branch(RETURN_PAD, EPILOGUE_OF[RETURNED])
    for marker, at in EPILOGUE_OF.items():
        epilogue = [std(n, GPR_OUT + 8 * n, base) for n in range(32) if n != base]
        epilogue += [stfd(n, FPR_OUT + 8 * n, base) for n in range(32)]
        epilogue += [MFCR(0), std(0, CR_OUT, base), mfspr(0, XER), std(0, XER_OUT, base),
                     mfspr(0, LR), std(0, LR_OUT, base), MFFS(0), stfd(0, FPSCR_OUT, base),
                     li(0, marker), std(0, MARK, base), mr(3, base),
                     lfd(0, SAVE_FPSCR, 3), MTFSF_ALL(0), ld(0, SAVE_CR, 3), MTCRF_ALL(0),
                     ld(0, SAVE_LR, 3), mtspr(LR, 0)]
        epilogue += [lfd(n, SAVE_FPR + 8 * n, 3) for n in range(14, 32)]
        epilogue += [ld(n, SAVE_GPR + 8 * n, 3) for n in saved_gprs]
        epilogue.append(BLR)
        if 4 * len(epilogue) > 0x400:
            raise AssertionError("an epilogue longer than its room")
        put(at, epilogue)
    return b"".join(struct.pack("<I", words.get(at, TRAP)) for at in range(0, CODE_SIZE, 4))


# ---- qemu-ppc64le ----

def build(source, output, *extra):
    subprocess.run([f"{TRIPLE}-gcc", "-std=c11", "-O2", "-fno-builtin", "-Wall", "-Wextra",
                    "-Werror", str(source), "-o", str(output), *extra], check=True)


class Harness:
    """power_instruction_harness under qemu-ppc64le, one process for every state."""

    def __init__(self, folder):
        program = pathlib.Path(folder) / "power_instruction_harness"
        build(HERE / "power_instruction_harness.c", program)
        self.process = subprocess.Popen([*QEMU, str(program)], stdin=subprocess.PIPE,
                                        stdout=subprocess.PIPE)
        code, block = self.process.stdout.readline().split()
        self.code, self.block = int(code, 16), int(block, 16)

    def run(self, code, block):
        """The block after the code ran on it, or None when the program ended."""
        try:
            self.process.stdin.write(struct.pack("<I", len(code)) + code
                                     + struct.pack("<I", len(block)) + block)
            self.process.stdin.flush()
        except BrokenPipeError:
            return None
        out = self.process.stdout.read(len(block))
        return out if len(out) == len(block) else None

    def close(self):
        if self.process.poll() is None:
            self.process.stdin.write(struct.pack("<I", 0))
            self.process.stdin.close()
            self.process.wait()


# ---- The instruction check's target ----

INTERESTING_DOUBLES = (
    0x0000000000000000, 0x8000000000000000, 0x0000000000000001, 0x800FFFFFFFFFFFFF,
    0x0010000000000000, 0x7FEFFFFFFFFFFFFF, 0xFFEFFFFFFFFFFFFF, 0x7FF0000000000000,
    0xFFF0000000000000, 0x7FF8000000000000, 0xFFF8000000000001, 0x7FF0000000000001,
    0x3FE0000000000000, 0xBFE0000000000000, 0x3FDFFFFFFFFFFFFF, 0x3FE0000000000001,
    0x3FF8000000000000, 0x4004000000000000, 0xC004000000000000,
    0x432FFFFFFFFFFFFF, 0x4330000000000001, 0x4340000000000000,
    0x4330000000000000, 0xC330000000000000,
)
SHIFT_COUNTS = (0, 1, 31, 32, 52, 53, 63, 64, 65, 100, 127, 128)


def random_double(rng):
    """A double of the check's kinds, the chosen ones this file's INTERESTING_DOUBLES."""
    return check.random_double(rng, INTERESTING_DOUBLES)


def random_fpscr_status(rng):
    """A caller's consistent FPSCR status bits: random sticky bits, VX their OR,
    FEX 0, random FR FI FPRF."""
    status = 0
    for bit in (P.FX, P.OX, P.UX, P.ZX, P.XX, P.VXSNAN, P.VXISI, P.VXIDI, P.VXZDZ, P.VXIMZ,
                P.VXVC, P.VXSOFT, P.VXSQRT, P.VXCVI):
        if rng.random() < 0.25:
            status |= bit
    if status & P.VX_BITS:
        status |= P.VX
    status |= rng.getrandbits(2) << 17 | rng.getrandbits(5) << P.FPRF_SHIFT
    return status


def interesting(bits_, immediates=()):
    mask = (1 << bits_) - 1
    top = 1 << (bits_ - 1)
    values = [0, 1, 2, mask, mask - 1, top, top - 1, top + 1, 0x7FFFFFFF, 0x80000000,
              0xFFFFFFFF, 0x100000000]
    for imm in immediates:
        for delta in (-1, 0, 1):
            values += [(imm + delta) & mask, (-imm + delta) & mask]
    return [v & mask for v in values]


class Target:
    """Forms, random states, qemu-ppc64le and the model for power.model."""

    emulator = "qemu-ppc64le"

    def __init__(self, image, module):
        self.module, self.image = module, image
        self.machines = direction_machines(image, module)
        self.machine = self.machines["to-nearest"]
        self.folder = tempfile.TemporaryDirectory()
        self.harness = Harness(self.folder.name)
        self.readable = readable_addresses(self.machine, 8, past_unapplied=True)
        self.codes = {}

    def form(self, insn):
        f = insn.fields
        if insn.name in ("bc", "bclr"):
            return f"{insn.name} BO={f['bo']:05b}"
        if insn.name in ("addi", "addis") and f["ra"] == 0:
            return f"{insn.name} RA=0 ({'li' if insn.name == 'addi' else 'lis'})"
        if insn.name in ("cmpi", "cmpli", "cmp", "cmpl"):
            return f"{insn.name} L={f['l']}"
        if insn.name in ("ld", "lfd", "stfd", "std") and f["ra"] == 1:
            return f"{insn.name} from the stack pointer"
        return insn.name

    def directions(self, insn):
        if insn.name in ("fadd", "fsub"):
            return list(contract.DIRECTIONS)
        return ["to-nearest"]

    # -- states --

    def random_state(self, rng, insn, direction):
        gpr = [rng.getrandbits(64) for _ in range(32)]
        fpr = [random_double(rng) if rng.random() < 0.7 else rng.getrandbits(64)
               for _ in range(32)]
        f = insn.fields
        immediates = [f[k] % (1 << 64) for k in ("si", "imm", "ui") if k in f]
        for key in ("ra", "rb", "rs", "rt"):
            if key in f and rng.random() < 0.6:
                gpr[f[key]] = rng.choice(interesting(64, immediates)) | (
                    rng.getrandbits(32) << 32 if rng.random() < 0.3 else 0)
        if insn.name in ("sld", "srd"):
            gpr[f["rb"]] = (rng.getrandbits(57) << 7 if rng.random() < 0.5 else 0) | (
                rng.choice(SHIFT_COUNTS) if rng.random() < 0.8 else rng.getrandbits(7))
        if insn.name in ("cmp", "cmpl") and rng.random() < 0.4:
            gpr[f["rb"]] = (gpr[f["ra"]] + rng.choice((0, 0, 1, -1))) & MASK64
        if insn.name in ("cmpi", "cmpli") and rng.random() < 0.4:
            low = (f["imm"] + rng.choice((0, 1, -1))) & 0xFFFFFFFF
            gpr[f["ra"]] = (gpr[f["ra"]] & ~0xFFFFFFFF) | low
        state = {"gpr": gpr, "fpr": fpr, "cr": rng.getrandbits(32),
                 "xer": (rng.getrandbits(1), rng.getrandbits(1), rng.getrandbits(1)),
                 "lr": rng.getrandbits(64), "status": random_fpscr_status(rng),
                 "direction": direction, "sp": -16 * rng.randrange(0, 4),
                 "stack": bytearray(rng.getrandbits(8) for _ in range(WINDOW_BELOW
                                                                      + WINDOW_ABOVE)),
                 "table": None}
        if insn.name == "bclr":
            state["lr"] = self.harness.code + RETURN_PAD + rng.randrange(4)
        if insn.name in ("ld", "lfd", "stfd", "std", "lfdx"):
            self.aim(rng, insn, state)
        return state

    def aim(self, rng, insn, state):
        f = insn.fields
        if f["ra"] == 1:
            state["gpr"][1] = None  # sp0 + state["sp"]
            return
        # A table load: a readable address of the file, reached by base + index.
        target = rng.choice(self.readable)
        region = next((start, length) for _, start, length in self.machine.places()
                      if start <= target and target + 8 <= start + length)
        index = f["rb"] if insn.name == "lfdx" else None
        offset = f["d"] if index is None else rng.choice((0, 8, rng.getrandbits(4) * 8,
                                                          rng.getrandbits(64)))
        if index is not None:
            state["gpr"][index] = offset
        state["gpr"][f["ra"]] = (target - offset) & MASK64
        state["table"] = (region[0], self.region_bytes(*region))

    def region_bytes(self, start, length):
        """The region's bytes as the harness holds them (a byte behind a relocation
        that is not applied: 0, never read by the load aimed at a readable word)."""
        if length > TABLE_SIZE:
            raise NotModelled(f"0x{start:x}", "a region larger than the harness's table")
        data = bytearray(length)
        for k in range(0, length):
            try:
                byte = self.image.read_only(start + k, 1)
            except elf_image.ElfError:
                byte = None
            data[k] = byte[0] if byte else 0
        return bytes(data)

    def show(self, state):
        gpr = " ".join(f"r{n}={'sp' if v is None else hex(v)}" for n, v in enumerate(state["gpr"]))
        fpr = " ".join(f"f{n}=0x{v:016x}" for n, v in enumerate(state["fpr"]))
        return (f"{gpr} r1=sp0{state['sp']:+d} {fpr} cr=0x{state['cr']:08x} "
                f"xer(so,ca,ca32)={state['xer']} lr=0x{state['lr']:x} "
                f"fpscr=0x{self.fpscr(state):08x}; stack from sp0-{WINDOW_BELOW}: "
                f"{bytes(state['stack']).hex()}")

    def fpscr(self, state):
        return state["status"] | P.RN_OF_DIRECTION[state["direction"]]

    def sp0(self):
        return self.harness.block + WINDOW + WINDOW_BELOW

    def shift(self, state):
        """What the harness adds to a table load's base: its copy of the region."""
        if state["table"] is None:
            return 0
        return self.harness.block + TABLE - state["table"][0]

    # -- the two sides --

    def base_register(self, insn):
        return max(n for n in range(14, 32) if n not in named_registers(insn))

    def run_emulator(self, insn, state):
        base = self.base_register(insn)
        if insn.address not in self.codes:
            self.codes[insn.address] = assemble(insn, base)
        gpr = list(state["gpr"])
        gpr[1] = self.sp0() + state["sp"] if gpr[1] is None else gpr[1]
        if state["table"] is not None:
            gpr[insn.fields["ra"]] = (gpr[insn.fields["ra"]] + self.shift(state)) & MASK64
        block = block_in(gpr, state["fpr"], state["cr"], state["xer"], state["lr"],
                         self.fpscr(state), state["stack"])
        if state["table"] is not None:
            data = state["table"][1]
            block[TABLE:TABLE + len(data)] = data
        out = self.harness.run(self.codes[insn.address], bytes(block))
        if out is None:
            raise EmulatorStopped("the harness ended (the instruction faulted under qemu)")
        after = state_out(out)
        if state["table"] is not None:
            ra = f"r{insn.fields['ra']}"
            after[ra] = (after[ra] - self.shift(state)) & MASK64
        after["base"] = f"r{base}"
        return after

    def model_state(self, machine, insn, state):
        regs = {}
        for n, value in enumerate(state["gpr"]):
            regs[f"r{n}"] = (z3.simplify(machine.sp0 + state["sp"]) if value is None
                             else z3.BitVecVal(value, 64))
        regs.update({f"f{n}": z3.BitVecVal(v, 64) for n, v in enumerate(state["fpr"])})
        for k in range(8):
            regs[f"cr{k}"] = z3.BitVecVal(state["cr"] >> (28 - 4 * k) & 0xF, 4)
        so, ca, ca32 = state["xer"]
        regs.update(xer_so=z3.BitVecVal(so, 1), xer_ca=z3.BitVecVal(ca, 1),
                    xer_ca32=z3.BitVecVal(ca32, 1), lr=z3.BitVecVal(state["lr"], 64),
                    ctr=z3.BitVecVal(0, 64),
                    fpscr_control=z3.BitVecVal(P.RN_OF_DIRECTION[state["direction"]], 8),
                    fpscr_status=z3.BitVecVal(state["status"], 32))
        frame = {k - WINDOW_BELOW: BYTE_TERMS[b] for k, b in enumerate(state["stack"])}
        return State(insn.address, regs, {}, frame)

    def differences(self, insn, state, direction):
        machine = self.machines[direction]
        evaluate = Evaluator(machine, self.sp0())
        stopped, before, emulated, after, facts = both_steps(self, machine, insn, state,
                                                             evaluate)
        if stopped:
            return stopped
        found = []
        found += self.successor_difference(insn, emulated, after, evaluate)
        operated = len(after.operations) > len(before.operations)
        names = ([f"r{n}" for n in range(32)] + [f"f{n}" for n in range(32)]
                 + [f"cr{k}" for k in range(8)]
                 + ["xer_so", "xer_ca", "xer_ca32", "lr", "fpscr_control"])
        # Not the harness's own pointer to the block; where the step operated,
        # an open term is a NaN result: any NaN encoding.
        names.remove(emulated["base"])
        found += register_differences(names, after, emulated, evaluate, facts, operated,
                                      emulator="qemu")
        found += self.fpscr_difference(before, after, emulated, evaluate,
                                       contract.DIRECTIONS[direction])
        for k, byte in enumerate(emulated["stack"]):
            term = after.frame.get(k - WINDOW_BELOW)
            value = None if term is None else evaluate(term)
            if value != byte:
                found.append(f"stack byte at sp0{k - WINDOW_BELOW:+d}: qemu 0x{byte:02x}, "
                             f"model {term}")
        return found

    def successor_difference(self, insn, emulated, after, evaluate):
        mark = emulated["mark"]
        if after.returned_to is not None:
            target = evaluate(after.returned_to)
            if mark != RETURNED or target != self.harness.code + RETURN_PAD:
                return [f"the model returns to {after.returned_to}, qemu's successor is "
                        f"marker {mark}"]
            return []
        expected = FALL_THROUGH if after.pc == insn.address + 4 else TAKEN
        offset = insn.fields.get("bd", insn.fields.get("li"))
        if expected == TAKEN and after.pc != insn.address + offset:
            return [f"the model goes to 0x{after.pc:x}, neither the next instruction nor "
                    "the branch target"]
        if mark != expected:
            return [f"successor: qemu marker {mark}, model {'next' if expected == 1 else 'taken'}"
                    f" (0x{after.pc:x})"]
        return []

    def fpscr_difference(self, before, after, emulated, evaluate, rounding):
        term = after.registers["fpscr_status"]
        got = emulated["fpscr_status"]
        found = []
        for bit, name in FPSCR_NAMES:
            if name == "FR":
                # qemu 7.2 never writes FR (after any fadd/fsub it is the bit
                # it was given): exact arithmetic says what it must be.
                found += self.fraction_rounded_difference(before, after, evaluate, term,
                                                          rounding)
                continue
            if name == "FX" and self.raised_again(before, after, evaluate, rounding):
                # qemu 7.2 sets FX for every exception an instruction
                # raises; the ISA only when an exception bit goes from 0 to
                # 1.  Where a raised bit was already set the two disagree,
                # and the model keeps the ISA's reading: FX not compared.
                continue
            value = evaluate(z3.Extract(31 - bit, 31 - bit, term))
            if value != (got >> (31 - bit) & 1):
                found.append(f"FPSCR {name}: qemu {got >> (31 - bit) & 1}, model "
                             f"{shown(value, term)}")
        return found

    def fraction_rounded_difference(self, before, after, evaluate, term, rounding):
        """FR against binary64_exact: set exactly when the rounded result's magnitude
        exceeds the exact sum's (the fraction was incremented)."""
        if len(after.operations) == len(before.operations):
            return []  # not an arithmetic instruction: FR as it was, compared with qemu
        model = evaluate(z3.Extract(31 - 13, 31 - 13, term))
        if model is None:
            return []  # an overflow: the ISA leaves FR undefined
        op = after.operations[-1]
        a, b = (evaluate(v) for v in op.operands)
        direction = next(d for d, mode in contract.DIRECTIONS.items()
                         if z3.eq(z3.simplify(mode), z3.simplify(rounding)))
        expected = 0
        kinds = [binary64_exact.value_of(v) for v in (a, b)]
        result = binary64_exact.value_of(binary64_exact.operate(op.kind, a, b, direction))
        if all(kind == "finite" for kind, _, _ in kinds) and result[0] == "finite":
            (_, _, va), (_, _, vb) = kinds  # signed values
            exact = va - vb if op.kind == "sub" else va + vb
            expected = int(abs(result[2]) > abs(exact))
        if model != expected:
            return [f"FPSCR FR: exactly {expected}, model {model}"]
        return []

    def raised_again(self, before, after, evaluate, rounding):
        """An exception bit set before the instruction that it raises again: the
        model's raised bits are the fadd/fsub's IEEE exceptions."""
        if len(after.operations) == len(before.operations):
            return False
        op = after.operations[-1]
        a, b = (evaluate(v) for v in op.operands)
        raised, *_ = P.fpscr_effects(op.kind, z3.BitVecVal(a, 64), z3.BitVecVal(b, 64),
                                     rounding, z3.Bool)
        again = evaluate(z3.simplify(raised & before.registers["fpscr_status"]))
        return again is None or again != 0

    # -- wrong models, for --self-test --

    def mutations(self):
        module = self.module

        def shift_count_six_bits(original):
            def shift_count(self_, rb):
                return z3.ZeroExt(58, z3.Extract(5, 0, self_.gpr(rb)))
            return shift_count

        def fsub_adds(original):
            return lambda self_: self_.arithmetic("add")

        def cmpl_signed(original):
            def op_cmpl(self_):
                i = self_.insn
                return self_.compare(i["bf"], self_.operand(self_.gpr(i["ra"]), i["l"], True),
                                     self_.operand(self_.gpr(i["rb"]), i["l"], True), True)
            return op_cmpl

        def no_fx(original):
            def fpscr_after(status, raised, fr, fi, fprf):
                return z3.simplify(original(status, raised, fr, fi, fprf) & ~P.FX
                                   | status & P.FX)
            return fpscr_after

        def addis_unsigned(original):
            def op_addis(self_):
                i = self_.insn
                self_.set_gpr(i["rt"], self_.gpr_or_zero(i["ra"])
                              + z3.BitVecVal((i["si"] << 16) & 0xFFFFFFFF, 64))
                return self_.next()
            return op_addis

        def carry_from_low_word(original):
            def op_subfic(self_):
                flow = original(self_)
                self_.r["xer_ca"] = self_.r["xer_ca32"]
                return flow
            return op_subfic

        def fr_is_fi(original):
            def fpscr_effects(kind, a, b, rounding, fresh_bool):
                raised, _, fi, fprf = original(kind, a, b, rounding, fresh_bool)
                return raised, fi, fi, fprf
            return fpscr_effects

        return [
            ("FR set for every inexact result, as FI",
             lambda: patch(module, "fpscr_effects", fr_is_fi), None),
            ("sld/srd count the low six bits of RB",
             lambda: patch(module.Executor, "shift_count", shift_count_six_bits), None),
            ("fsub adds", lambda: patch(module.Executor, "op_fsub", fsub_adds), None),
            ("cmplw compares signed", lambda: patch(module.Executor, "op_cmpl", cmpl_signed),
             None),
            ("FX not set by a new exception bit",
             lambda: patch(module, "fpscr_after", no_fx), None),
            ("addis does not sign-extend its shifted immediate",
             lambda: patch(module.Executor, "op_addis", addis_unsigned), None),
            ("subfic's CA is the carry out of the low word",
             lambda: patch(module.Executor, "op_subfic", carry_from_low_word), None),
        ]


FPSCR_NAMES = ((0, "FX"), (1, "FEX"), (2, "VX"), (3, "OX"), (4, "UX"), (5, "ZX"), (6, "XX"),
               (7, "VXSNAN"), (8, "VXISI"), (9, "VXIDI"), (10, "VXZDZ"), (11, "VXIMZ"),
               (12, "VXVC"), (13, "FR"), (14, "FI"), (15, "FPRF C"), (16, "FPCC <"),
               (17, "FPCC >"), (18, "FPCC ="), (19, "FPCC ?"), (21, "VXSOFT"),
               (22, "VXSQRT"), (23, "VXCVI"))


# ---- llrint run whole under qemu-ppc64le ----

class ModelCalls:
    """The explored paths of one direction, evaluated at an argument, an entry and
    the caller's FPSCR status bits."""

    def __init__(self, image, direction):
        self.machine = Machine(image, P.Model(), FUNCTION, contract.DIRECTIONS[direction])
        self.exploration = self.machine.explore()
        self.initial = self.exploration.initial

    def run(self, x_bits, local, status):
        """(r3, FPSCR status bits) of the one path that holds."""
        substitution = [(self.exploration.argument, z3.BitVecVal(x_bits, 64)),
                        (self.initial.flags[P.LOCAL_ENTRY], z3.BoolVal(local)),
                        (self.initial.registers["fpscr_status"], z3.BitVecVal(status, 32))]

        substituted = Substitution(substitution)

        def value(term):
            return python_value(substituted(term))

        taken = [path for path in self.exploration.paths if value(path.condition) is True]
        if len(taken) != 1:
            raise AssertionError(f"{len(taken)} paths hold at x = 0x{x_bits:016x}")
        final = taken[0].state.registers
        return value(final["r3"]), value(final["fpscr_status"])


class WholeRuns:
    """llrint copied whole into the harness's code page and run there from a random
    state, through either entry, every register compared with the model's at the
    return."""

    def __init__(self, image, harness):
        self.image, self.harness = image, harness
        self.function = image.function(FUNCTION)
        start = self.function.address
        # The function and the read-only bytes it reaches through r2 (the bias
        # table), one piece as in the file, so that the TOC-relative
        # addressing of the copy finds the copy's table.
        end = max(start + self.function.size,
                  max(r.start + r.size for r in image.regions if r.name == ".rodata"))
        if end - start > RETURN_PAD - TEST:
            raise NotModelled(FUNCTION, "the function and its table do not fit the code page")
        data = bytearray(end - start)
        for k in range(len(data)):
            section = image.section_at(start + k)
            if section is not None:
                data[k] = section.data[start + k - section.address]
        placed = {TEST + k: struct.unpack_from("<I", data, k)[0] for k in range(0, len(data), 4)}
        self.delta = harness.code + TEST - start  # copy address less file address
        global_entry, local_entry = P.Model().entries(_Entries(image, self.function))
        self.local_offset = local_entry - global_entry
        self.pages = {False: code_page(BASE, TEST, placed),
                      True: code_page(BASE, TEST + self.local_offset, placed)}
        self.toc = image.toc_base()

    def run(self, rng, x_bits, direction, local):
        """(given state, qemu's state after), or (given, None) when it did not return
        through the return landing."""
        gpr = [rng.getrandbits(64) for _ in range(32)]
        sp0 = self.harness.block + WINDOW + WINDOW_BELOW
        gpr[1], gpr[BASE] = sp0, self.harness.block
        if local:
            gpr[2] = self.toc + self.delta  # the copy's TOC base
        else:
            gpr[12] = self.harness.code + TEST
        fpr = [random_double(rng) for _ in range(32)]
        fpr[1] = x_bits
        given = {"gpr": gpr, "fpr": fpr, "cr": rng.getrandbits(32),
                 "xer": (rng.getrandbits(1), rng.getrandbits(1), rng.getrandbits(1)),
                 "lr": self.harness.code + RETURN_PAD,
                 "fpscr": random_fpscr_status(rng) | P.RN_OF_DIRECTION[direction],
                 "stack": bytes(rng.getrandbits(8) for _ in range(WINDOW_BELOW + WINDOW_ABOVE))}
        block = block_in(gpr, fpr, given["cr"], given["xer"], given["lr"], given["fpscr"],
                         given["stack"])
        out = self.harness.run(self.pages[local], bytes(block))
        if out is None:
            raise RuntimeError("the harness ended: the copy of llrint faulted under qemu")
        after = state_out(out)
        after[f"r{BASE}"] = self.harness.block  # what the epilogue could store there
        return given, after

    def differences(self, model, x_bits, local, given, after):
        """What differs between qemu's state at the return and the model's path."""
        if after["mark"] != RETURNED:
            return [f"qemu left the copy by landing {after['mark']}, not by returning"]
        initial = model.initial
        values = {f"r{n}": v for n, v in enumerate(given["gpr"])}
        values.update({f"f{n}": v for n, v in enumerate(given["fpr"])})
        values.update({f"cr{k}": given["cr"] >> (28 - 4 * k) & 0xF for k in range(8)})
        values.update(xer_so=given["xer"][0], xer_ca=given["xer"][1], xer_ca32=given["xer"][2],
                      lr=given["lr"], fpscr_status=given["fpscr"] & 0xFFFFFF00)
        substitution = [(self_term, z3.BitVecVal(values[name], self_term.size()))
                        for name, self_term in initial.registers.items()
                        if name in values and unknown(self_term)]
        # The copy is the file moved delta from its addresses, every piece of
        # it alike: each of the model's load bases.
        substitution += [(model.exploration.argument, z3.BitVecVal(x_bits, 64)),
                         (initial.flags[P.LOCAL_ENTRY], z3.BoolVal(local))]
        substitution += [(base, z3.BitVecVal(self.delta & MASK64, 64))
                         for base in model.machine.base_terms().values()]

        substituted = Substitution(substitution)

        def value(term):
            return python_value(substituted(term))

        taken = [path for path in model.exploration.paths if value(path.condition) is True]
        if len(taken) != 1:
            return [f"{len(taken)} of the model's paths hold"]
        final = taken[0].state
        found = []
        if value(final.returned_to) != given["lr"] & ~3:
            found.append(f"the model returns to {final.returned_to}")
        for name in ([f"r{n}" for n in range(32)] + [f"f{n}" for n in range(32)]
                     + [f"cr{k}" for k in range(8)]
                     + ["xer_so", "xer_ca", "xer_ca32", "lr", "fpscr_control"]):
            term = final.registers[name]
            # Most registers are as at entry: their given value, without Z3.
            entry = initial.registers[name]
            expected = (values[name] if name in values and unknown(entry)
                        and z3.eq(term, entry) else value(term))
            got = after[name]
            if got != expected:
                found.append(f"{name}: qemu 0x{got:x}, model {shown(expected, term)}")
        status = value(final.registers["fpscr_status"])
        compared = (P.STICKY | P.FI | P.FPRF) & ~(P.FX if given["fpscr"] & P.XX else 0)
        if status is None or (status ^ after["fpscr_status"]) & compared:
            found.append(f"FPSCR status: qemu 0x{after['fpscr_status']:08x}, model "
                         f"{'unknown' if status is None else hex(status)}")
        for offset, term in final.frame.items():
            k = offset + WINDOW_BELOW
            if not 0 <= k < len(after["stack"]) or value(term) != after["stack"][k]:
                found.append(f"stack byte at sp0{offset:+d}: model {value(term)}")
        return found


def unknown(term):
    """A register's initial term that the run gives a value: an unknown of its own
    (not the TOC base, which the model derives from the load base)."""
    return z3.is_const(term) and term.decl().kind() == z3.Z3_OP_UNINTERPRETED


# The harness's block pointer during a whole run: a callee-saved register,
# which llrint must not touch (its value is compared like any other).
BASE = 31


class _Entries:
    """What Model.entries reads of a machine: the image and the function."""

    def __init__(self, image, function):
        self.image, self.function = image, function


def whole_runs(image, models, arguments, rng, out):
    """llrint copied into the harness and run from random states, both entries, every
    direction; the number of differences."""
    failures = 0
    with tempfile.TemporaryDirectory() as folder:
        harness = Harness(folder)
        try:
            runs = WholeRuns(image, harness)
            for local in (False, True):
                for direction in contract.DIRECTIONS:
                    agreed = 0
                    for x in arguments:
                        given, after = runs.run(rng, x, direction, local)
                        found = runs.differences(models[direction], x, local, given, after)
                        if found:
                            failures += 1
                            if failures <= 10:
                                print(f"DIFFERENCE (copy run, {'local' if local else 'global'}"
                                      f" entry, {direction}) at x = 0x{x:016X}:\n"
                                      + "".join(f"    {t}\n" for t in found), end="", file=out)
                        else:
                            agreed += 1
                    print(f"  copy in the harness, {'local' if local else 'global'} entry, "
                          f"{direction}: {agreed} of {len(arguments)} runs agree, every "
                          "register", file=out)
        finally:
            harness.close()
    return failures


def build_caller(path, member, folder):
    """power_call_llrint linked against the file: the archive, or the shared object
    through its run path."""
    caller = pathlib.Path(folder) / "power_call_llrint"
    linked = [str(path)] if member else [str(pathlib.Path(path).resolve()),
                                          f"-Wl,-rpath,{pathlib.Path(path).resolve().parent}"]
    build(HERE / "power_call_llrint.c", caller, "-I", str(ROOT / "include"), *linked)
    return caller


def function_runs(path, member, debug_file, arguments, whole, rng, out):
    """Every argument in every direction; the number of differences."""
    image = elf_image.load_image(path, member, debug_file)
    # The archive's member is linked into the caller, which calls it at its
    # local entry (the same TOC); any other module calls a shared object's
    # llrint through a stub, at its global entry.
    local = member is not None
    failures = 0
    with tempfile.TemporaryDirectory() as folder:
        if member:
            # The linker takes the archive whole: the member alone is in it here.
            with open(path, "rb") as f:
                blob = f.read()
            if set(elf_image.archive_members(blob)) != {member}:
                raise NotModelled(str(path), f"an archive with members besides {member}")
        caller = build_caller(path, member, folder)
        models = {direction: ModelCalls(image, direction) for direction in contract.DIRECTIONS}
        for direction in contract.DIRECTIONS:
            model = models[direction]
            rn = P.RN_OF_DIRECTION[direction]
            statuses = [random_fpscr_status(rng) & ~P.RESULT_BITS for _ in arguments]
            lines = "".join(f"{x:016x} {status | rn:08x}\n"
                            for x, status in zip(arguments, statuses))
            done = subprocess.run([*QEMU, str(caller)], input=lines, capture_output=True,
                                  text=True)
            if done.returncode != 0:
                print(f"the caller under qemu ends with {done.returncode}: {done.stderr}",
                      file=out)
                return failures + 1
            agreed = 0
            for x, status, line in zip(arguments, statuses, done.stdout.splitlines()):
                result, after = (int(word, 16) for word in line.split())
                model_result, model_status = model.run(x, local, status)
                found = []
                if result != model_result:
                    found.append(f"r3: qemu 0x{result:016x}, model {model_result}")
                if after & 0xFF != rn:
                    found.append(f"FPSCR control byte 0x{after & 0xFF:02x} after the call, "
                                 f"0x{rn:02x} before")
                # FX: qemu sets it again for an inexact result when XX was
                # already set, the ISA (and the model) only for a new one.
                compared = P.STICKY & ~(P.FX if status & P.XX else 0)
                if model_status is None or (after ^ model_status) & compared:
                    shown_status = ("unknown" if model_status is None
                                    else hex(model_status & P.STICKY))
                    found.append(f"FPSCR status bits: qemu 0x{after & P.STICKY:08x}, model "
                                 f"{shown_status} (caller's 0x{status:08x})")
                if found:
                    failures += 1
                    if failures <= 10:
                        print(f"DIFFERENCE ({direction}) at x = 0x{x:016X}:\n"
                              + "".join(f"    {text}\n" for text in found), end="", file=out)
                else:
                    agreed += 1
            print(f"  called from C, {'local' if local else 'global'} entry, {direction}: "
                  f"{agreed} of {len(arguments)} arguments agree", file=out)
    failures += whole_runs(image, models, arguments[:whole], rng, out)
    return failures


def self_test(path, member, debug_file, rng, out):
    """The copy runs catch a wrong model: neg as a one's complement."""
    image = elf_image.load_image(path, member, debug_file)

    def ones_complement(self_):
        self_.set_gpr(self_.insn["rt"], ~self_.gpr(self_.insn["ra"]))
        return self_.next()

    undo = patch(P.Executor, "op_neg", lambda original: ones_complement)
    try:
        models = {direction: ModelCalls(image, direction) for direction in contract.DIRECTIONS}
    finally:
        undo()
    text = __import__("io").StringIO()
    # -2.5, -3 and -2^52 - 2: negative results from both assembling paths.
    failures = whole_runs(image, models, [0xC004000000000000, 0xC008000000000000,
                                          0xC330000000000002], rng, text)
    if failures == 0:
        print("SELF-TEST FAILED: the copy runs agree with a model whose neg is wrong",
              file=out)
        return 1
    print(f"caught: neg as a one's complement ({failures} runs differ)\n"
          + text.getvalue().splitlines()[0] + "\nself-test: the wrong model is caught",
          file=out)
    return 0


def main():
    from prover.core import function_runs as runs  # the case table's arguments and the random sample
    parser = argparse.ArgumentParser(description=__doc__,
                                     formatter_class=argparse.RawDescriptionHelpFormatter)
    elf_image.add_file_arguments(parser)
    parser.add_argument("--cases", default=str(runs.CASES), help="the case table (C++ source)")
    parser.add_argument("--random", type=int, default=2000, help="random arguments")
    parser.add_argument("--whole", type=int, default=200,
                        help="random arguments also run as a copy in the harness")
    parser.add_argument("--seed", type=int, default=20261224)
    parser.add_argument("--self-test", action="store_true",
                        help="check that a wrong model is caught by the copy runs")
    args = parser.parse_args()
    out = sys.stdout
    rng = random.Random(args.seed)
    if args.self_test:
        return self_test(args.path, args.member, args.debug_file, rng, out)
    table = runs.case_arguments(args.cases)
    arguments = table + runs.random_arguments(rng, args.random)
    what = elf_image.file_label(args.path, args.member)
    print(f"== {what}: {FUNCTION} run under qemu-ppc64le and by the model, {len(table)} "
          f"arguments of the case table and {args.random} random ones (seed {args.seed})",
          file=out)
    try:
        failures = function_runs(args.path, args.member, args.debug_file, arguments,
                                 len(table) + args.whole, rng, out)
    except (NotModelled, elf_image.ElfError) as error:
        print(f"NOT MODELLED: {error}", file=out)
        return 2
    except (OSError, subprocess.CalledProcessError) as error:
        print(f"CANNOT RUN: {error}", file=out)
        return 2
    return runs.verdict(what, failures, out)


if __name__ == "__main__":
    sys.exit(main())
