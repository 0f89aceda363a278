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

Two checks, run by the core's programs:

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
      A store's base other than r1, and half of the loads', is aimed into
      the stack window (instruction_check.at_frame: an unoptimised build's
      frame pointer r31), with r1 there too.  A bl's lr is compared as the
      file's address of the next word; its landing is the word's target,
      the symbol, and the local entry the model enters (the link's
      adjustment) is shown by the linked program's runs below.
      fadd/fsub run each state in all four directions (FPSCR RN).  The
      instruction runs at another address than in the file: a relative
      branch's target is compared as the instruction's offset, a return by
      the lr given (a landing in the code page, the same number in the
      model); a table load finds the file's read-only bytes copied into the
      block, its base register moved by the distance between the copies
      (and compared moved back).  The stack window is a block of the
      harness, sp0 its address for the model's terms.

  python3 -m prover.core.function_runs PATH ...   (run_modes, registered there)
      llrint run whole under qemu-ppc64le and by the model on the case table
      and a seeded random sample, in every direction, in three modes.
      Called from C (CalledRuns): power_call_llrint.c, built with
      -fno-builtin by powerpc64le-linux-gnu-gcc (core.cross_program) and
      linked against the file (the shared object through its run path,
      called through its global entry as any other module calls it; the
      archive's member linked in, called through its local entry by the
      static linker), sets FPSCR (RN, random status bits), calls llrint and
      reads FPSCR with mffs right after.  The model's path at x (the
      matching entry, the caller's status bits) must give the same r3 and
      the same FPSCR status bits (FR, FI, FPRF not compared after the call:
      the claim says nothing of them).  As a copy in the harness (CopyRuns,
      one mode per entry): the function's bytes, those of the file's
      functions it calls, and its bias table, one piece as in the file
      (each relocated bl moved to its callee's local entry, as the link
      moves it), copied into the code page and run from random
      registers through the global entry (r12 its address) or the local
      entry (r2 the copy's TOC base), lr a landing, r1 the stack window, on
      the case table and the first 200 random arguments: at the return
      every GPR, FPR, CR field, XER bit, lr, FPSCR (control, status, FI,
      FPRF) and the stack window must be the model's at its path (r2, r8
      and r12, which hold addresses, by the distance between the copy and
      the file).  --self-test runs them on a few arguments with a wrong
      model (run_mutations: neg as a one's complement), which they must
      catch.

The floating-point status flags are compared against qemu in both checks:
qemu-ppc64le keeps FPSCR (an inexact fadd sets XX, FX, FI), which is what
makes it the reference for them; all but FR, which qemu 7.2 never writes
(it keeps whatever FR the state had, found by running 300 random fadds):
the model's FR is compared instead with exact arithmetic (binary64_exact:
the rounded result's magnitude exceeds the exact sum's), and no claim
depends on it.  --self-test (of the instruction check)
runs wrong models that must be caught.
"""

import pathlib
import struct
import subprocess
import tempfile

import z3

from prover.core import binary64_exact
from prover.core import elf_image
from prover.core import instruction_check as check
from prover.core import llrint_contract as contract
from prover.core.cross_program import CrossProgram
from prover.core.emulation import EmulatorStopped
from prover.core.function_runs import EmulatorRuns
from prover.core.instruction_check import (BYTE_TERMS, Evaluator, both_steps,
                                           direction_machines, patch, readable_addresses,
                                           register_differences, shown)
from prover.core.symbolic_machine import NotModelled, State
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


def branch_offset(insn):
    """The offset of a relative branch's target, or None."""
    return insn.fields.get("bd", insn.fields.get("li")) if insn.name in ("b", "bc", "bl") \
        else None


# Where the instruction runs in the code page: at TEST, or, for a branch far
# back (a bl to a function before its caller), at FAR_BACK, so that its
# landing lies past the epilogues.
FAR_BACK = 0x2C00


def test_place(insn):
    offset = branch_offset(insn)
    return FAR_BACK if offset is not None and offset <= -0x400 else TEST


def assemble(insn, base):
    """The code page for one instruction: the instruction at test_place, its
    successors' landings (the next word, the branch target); base the GPR
    that holds the block."""
    test = test_place(insn)
    placed = {test: insn.word, test + 4: branch(test + 4, EPILOGUE_OF[FALL_THROUGH])}
    offset = branch_offset(insn)
    if offset is not None:
        if offset in (0, 4) or not -0x1000 < offset < RETURN_PAD - test:
            raise NotModelled(P.describe(insn), "a branch offset the harness cannot land")
        placed[test + offset] = branch(test + offset, EPILOGUE_OF[TAKEN])
    return code_page(base, test, placed)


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


# The loads and stores, by their size in bytes; the stores among them.
MEMORY = {"ld": 8, "std": 8, "stdu": 8, "lfd": 8, "stfd": 8, "lfdx": 8, "lwz": 4, "stw": 4,
          "stb": 1}
STORES = frozenset(("std", "stdu", "stfd", "stw", "stb"))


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
        if insn.name in MEMORY and f["ra"] == 1:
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
                 "table": None, "frame_registers": {}}
        if insn.name == "bclr":
            state["lr"] = self.harness.code + RETURN_PAD + rng.randrange(4)
        if insn.name in MEMORY:
            self.aim(rng, insn, state)
        return state

    def aim(self, rng, insn, state):
        f = insn.fields
        if f["ra"] == 1:
            state["gpr"][1] = None  # sp0 + state["sp"]
            return
        size = MEMORY[insn.name]
        if insn.name in STORES or insn.name != "lfdx" and rng.random() < 0.5:
            # A store's base, half of the loads': a frame register (r31 as
            # an unoptimised build's frame pointer), where the model
            # writes and reads the frame.
            aimed = {"sp": state["sp"], "regs": {}, "frame_registers": state["frame_registers"]}
            if check.at_frame(rng, aimed, f"r{f['ra']}", f["d"], size, P.Model):
                state["gpr"][f["ra"]] = 0  # replaced by sp0 plus its offset
                state["gpr"][1] = None  # the frame's bounds are the stack pointer's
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
        gpr = " ".join(f"r{n}={'sp' if v is None else hex(v)}" for n, v in enumerate(state["gpr"])
                       if f"r{n}" not in state["frame_registers"])
        gpr += " " + check.frame_registers_text(state).rstrip()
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
        for name, offset in state["frame_registers"].items():
            gpr[int(name[1:])] = self.sp0() + offset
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
        if insn.name == "bl":
            # lr the next word's address in the code page, as the file's.
            after["lr"] = (after["lr"] - self.harness.code - test_place(insn)
                           + insn.address) & MASK64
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
        check.model_frame_registers(machine, state, regs)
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
        target = insn.address + (branch_offset(insn) or 0)
        if insn.name == "bl" and after.frames:
            # qemu lands where the word says, on the symbol; a relocated bl
            # the link moves to the callee's local entry, which the runs of
            # the linked program show (function_runs, called from C).
            target = P.local_entry(self.image, after.frames[-1].routine, insn.address,
                                   P.describe(insn))
        if expected == TAKEN and after.pc != target:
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

        def replaced(name, body):
            """A patch of Executor.op_<name> by body(executor), a wrong model."""
            return lambda: patch(module.Executor, f"op_{name}", lambda original: body)

        def met(*names):
            return (" or ".join(names), lambda insn: insn.name in names)

        def step(body):
            """A body that sets what body(executor) gives, then falls through."""
            def run(self_):
                body(self_)
                return self_.next()
            return run

        def low(self_, n, width=32):
            return z3.Extract(width - 1, 0, self_.gpr(n))

        def stdu_no_update(self_):
            i = self_.insn
            self_.store(self_.address(i["ra"], i["d"]), self_.gpr(i["rt"]))

        def lwz_sign_extends(self_):
            i = self_.insn
            self_.set_gpr(i["rt"], z3.SignExt(32, self_.load(self_.address(i["ra"], i["d"]), 4)))

        def stw_high_word(self_):
            i = self_.insn
            self_.store(self_.address(i["ra"], i["d"]), z3.Extract(63, 32, self_.gpr(i["rt"])))

        def stb_second_byte(self_):
            i = self_.insn
            self_.store(self_.address(i["ra"], i["d"]), z3.Extract(15, 8, self_.gpr(i["rt"])))

        def mfvsrwz_high_word(self_):
            i = self_.insn
            self_.set_gpr(i["ra"], z3.ZeroExt(32, z3.Extract(63, 32, self_.r[f"f{i['xs']}"])))

        def mtvsrwz_high_half(self_):
            i = self_.insn
            self_.r[f"f{i['xt']}"] = z3.Concat(low(self_, i["ra"]), z3.BitVecVal(0, 32))

        def fmr_clears_sign(self_):
            i = self_.insn
            self_.r[f"f{i['frt']}"] = self_.r[f"f{i['frb']}"] & ((1 << 63) - 1)

        def subf_reversed(self_):
            i = self_.insn
            self_.set_gpr(i["rt"], self_.gpr(i["ra"]) - self_.gpr(i["rb"]))

        def add_as_xor(self_):
            i = self_.insn
            self_.set_gpr(i["rt"], self_.gpr(i["ra"]) ^ self_.gpr(i["rb"]))

        def extsw_zero_extends(self_):
            i = self_.insn
            self_.set_gpr(i["ra"], z3.ZeroExt(32, low(self_, i["rs"])))

        def unshifted(operation):
            def run(self_):
                i = self_.insn
                self_.set_gpr(i["ra"], operation(self_.gpr(i["rs"]), i["ui"]))
            return run

        def immediate_not_shifted():
            undo = [replaced("oris", step(unshifted(lambda a, b: a | b)))(),
                    replaced("xoris", step(unshifted(lambda a, b: a ^ b)))()]
            return lambda: [u() for u in reversed(undo)]

        def mflr_low_word(self_):
            self_.set_gpr(self_.insn["rt"], z3.ZeroExt(32, z3.Extract(31, 0, self_.r["lr"])))

        def bl_links_own_address(original):
            def op_bl(self_):
                flow = original(self_)
                self_.state.registers["lr"] = self_.machine.runtime(self_.insn.address)
                return flow
            return op_bl

        return [
            ("mtlr leaves lr as it was", replaced("mtlr", step(lambda self_: None)), met("mtlr")),
            ("mflr copies the low word of lr", replaced("mflr", step(mflr_low_word)),
             met("mflr")),
            ("bl leaves in lr its own address, not the next instruction's",
             lambda: patch(module.Executor, "op_bl", bl_links_own_address), met("bl")),
            ("stdu leaves RA as it was", replaced("stdu", step(stdu_no_update)), met("stdu")),
            ("lwz sign-extends the word", replaced("lwz", step(lwz_sign_extends)), met("lwz")),
            ("stw stores the high word", replaced("stw", step(stw_high_word)), met("stw")),
            ("stb stores the second byte", replaced("stb", step(stb_second_byte)), met("stb")),
            ("mfvsrwz reads the high word of the FPR",
             replaced("mfvsrwz", step(mfvsrwz_high_word)), met("mfvsrwz")),
            ("mtvsrwz puts the word in the high half",
             replaced("mtvsrwz", step(mtvsrwz_high_half)), met("mtvsrwz")),
            ("fmr clears the sign (as fabs)", replaced("fmr", step(fmr_clears_sign)), met("fmr")),
            ("subf subtracts RB from RA", replaced("subf", step(subf_reversed)), met("subf")),
            ("add as an exclusive or", replaced("add", step(add_as_xor)), met("add")),
            ("extsw zero-extends", replaced("extsw", step(extsw_zero_extends)), met("extsw")),
            ("oris and xoris take the immediate unshifted", immediate_not_shifted,
             met("oris", "xoris")),
            ("FR set for every inexact result, as FI",
             lambda: patch(module, "fpscr_effects", fr_is_fi), None),
            ("sld/srd count the low six bits of RB",
             lambda: patch(module.Executor, "shift_count", shift_count_six_bits), None),
            ("fsub adds", lambda: patch(module.Executor, "op_fsub", fsub_adds), None),
            ("cmplw compares signed", lambda: patch(module.Executor, "op_cmpl", cmpl_signed),
             met("cmpl")),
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


# ---- llrint run whole under qemu-ppc64le: core.function_runs' modes ----

def initial_term(model, name):
    """The model's initial term of a register (or flag) by name."""
    initial = model.exploration.initial
    return initial.flags[name] if name == P.LOCAL_ENTRY else initial.registers[name]


class CalledRuns(EmulatorRuns):
    """llrint called from C: power_call_llrint.c linked against the file sets
    FPSCR (RN the direction, random status bits), calls llrint and reads FPSCR
    right after; r3 and FPSCR's status bits compared with the model's path
    at x, the entry and the caller's status bits."""

    emulator = "qemu-user"

    def __init__(self, image, models):
        super().__init__(image, models["to-nearest"].isa, None)
        self.models = models
        # The archive's member is linked into the caller, which calls it at
        # its local entry (the same TOC); any other module calls a shared
        # object's llrint through a stub, at its global entry.
        self.local = image.archive is not None
        if self.local:
            path = pathlib.Path(image.archive.path)
            # The linker takes the archive whole: the member alone is in it here.
            if {name for name, _, _ in image.archive.entries} != {image.archive.member}:
                raise NotModelled(str(path), "an archive with members besides "
                                  f"{image.archive.member}")
            linked = [str(path)]
        else:
            path = pathlib.Path(image.elf.what).resolve()
            linked = [str(path), f"-Wl,-rpath,{path.parent}"]
        self.program = CrossProgram(image, HERE / "power_call_llrint.c", *linked)
        self.given = ()

    def run(self, rng, x_bits, direction):
        rn = P.RN_OF_DIRECTION[direction]
        status = random_fpscr_status(rng) & ~P.RESULT_BITS
        model = self.models[direction]
        self.given = ((initial_term(model, P.LOCAL_ENTRY), z3.BoolVal(self.local)),
                      (initial_term(model, "fpscr_status"), z3.BitVecVal(status, 32)))
        result, after = (int(word, 16) for word in
                         self.program.ask(f"{x_bits:016x} {status | rn:08x}"))
        broken = []
        if after & 0xFF != rn:
            broken.append(f"FPSCR control byte 0x{after & 0xFF:02x} after the call, "
                          f"0x{rn:02x} before")
        expected = model.evaluate(model.path(x_bits, self.given).state.registers["fpscr_status"],
                                  x_bits, self.given)
        # FX: qemu sets it again for an inexact result when XX was already
        # set, the ISA (and the model) only for a new one.  FR, FI and FPRF
        # are not compared after the call: the claim says nothing of them.
        compared = P.STICKY & ~(P.FX if status & P.XX else 0)
        if expected is None or (after ^ expected) & compared:
            shown_status = "unknown" if expected is None else hex(expected & P.STICKY)
            broken.append(f"FPSCR status bits: qemu 0x{after & P.STICKY:08x}, model "
                          f"{shown_status} (caller's 0x{status:08x})")
        return result, [], broken

    def initial_values(self):
        return self.given


class CopyRuns(EmulatorRuns):
    """llrint copied whole into the harness's code page and run from a random
    state through one entry: at the return every register, FPSCR and the stack
    window compared with the model's at its path.  About 20 ms a run: the case
    table and the first 200 random arguments."""

    emulator = "qemu-user"
    random_runs = 200

    def __init__(self, image, models, harness, local):
        super().__init__(image, models["to-nearest"].isa, None)
        self.models, self.harness, self.local = models, harness, local
        self.function = image.function(FUNCTION)
        # The function, the file's functions it calls (an unoptimised build's
        # helpers, before it in .text) and the read-only bytes it reaches
        # through r2 (the bias table), one piece as in the file, so that the
        # TOC-relative addressing of the copy finds the copy's table.
        called = models["to-nearest"].machine.routines.values()
        start = min(routine.address for routine in (self.function, *called))
        end = max(self.function.address + self.function.size,
                  max(r.start + r.size for r in image.regions if r.name == ".rodata"))
        if end - start > RETURN_PAD - TEST:
            raise NotModelled(FUNCTION, "the function and its table do not fit the code page")
        data = bytearray(end - start)
        for k in range(len(data)):
            section = image.section_at(start + k)
            if section is not None:
                data[k] = section.data[start + k - section.address]
        placed = {TEST + k: struct.unpack_from("<I", data, k)[0] for k in range(0, len(data), 4)}
        linked_calls(image, start, placed)
        self.delta = harness.code + TEST - start  # copy address less file address
        global_entry, local_entry = P.Model().entries(_Entries(image, self.function))
        entry = global_entry - start + (local_entry - global_entry if local else 0)
        self.page = code_page(BASE, TEST + entry, placed)
        self.global_entry = harness.code + TEST + global_entry - start  # the copy's
        self.toc = image.toc_base()
        self.given = ()

    def run(self, rng, x_bits, direction):
        gpr = [rng.getrandbits(64) for _ in range(32)]
        sp0 = self.harness.block + WINDOW + WINDOW_BELOW
        gpr[1], gpr[BASE] = sp0, self.harness.block
        if self.local:
            gpr[2] = self.toc + self.delta  # the copy's TOC base
        else:
            gpr[12] = self.global_entry
        fpr = [random_double(rng) for _ in range(32)]
        fpr[1] = x_bits
        given = {"gpr": gpr, "fpr": fpr, "cr": rng.getrandbits(32),
                 "xer": (rng.getrandbits(1), rng.getrandbits(1), rng.getrandbits(1)),
                 "lr": self.harness.code + RETURN_PAD,
                 "fpscr": random_fpscr_status(rng) | P.RN_OF_DIRECTION[direction],
                 "stack": bytes(rng.getrandbits(8) for _ in range(WINDOW_BELOW + WINDOW_ABOVE))}
        block = block_in(gpr, fpr, given["cr"], given["xer"], given["lr"], given["fpscr"],
                         given["stack"])
        out = self.harness.run(self.page, bytes(block))
        if out is None:
            raise EmulatorStopped("the harness ended: the copy of llrint faulted under qemu")
        after = state_out(out)
        after[f"r{BASE}"] = self.harness.block  # what the epilogue could store there
        model = self.models[direction]
        values = self.given_values(given)
        self.given = self.substitution(model, values)
        if after["mark"] != RETURNED:
            return None, [], [f"qemu left the copy by landing {after['mark']}, not by returning"]
        return after["r3"], [], self.differences(model, x_bits, values, given, after)

    def initial_values(self):
        return self.given

    @staticmethod
    def given_values(given):
        """The registers' values the run started from, by the model's names."""
        values = {f"r{n}": v for n, v in enumerate(given["gpr"])}
        values.update({f"f{n}": v for n, v in enumerate(given["fpr"])})
        values.update({f"cr{k}": given["cr"] >> (28 - 4 * k) & 0xF for k in range(8)})
        values.update(xer_so=given["xer"][0], xer_ca=given["xer"][1], xer_ca32=given["xer"][2],
                      lr=given["lr"], fpscr_status=given["fpscr"] & 0xFFFFFF00)
        return values

    def substitution(self, model, values):
        """The model's initial terms at the run's values, the entry taken, and
        each of the model's load bases moved by the copy's distance from the
        file (the copy is the file moved delta, every piece of it alike)."""
        initial = model.exploration.initial
        pairs = [(term, z3.BitVecVal(values[name], term.size()))
                 for name, term in initial.registers.items()
                 if name in values and unknown(term)]
        pairs.append((initial.flags[P.LOCAL_ENTRY], z3.BoolVal(self.local)))
        pairs += [(base, z3.BitVecVal(self.delta & MASK64, 64))
                  for base in model.machine.base_terms().values()]
        return tuple(pairs)

    def differences(self, model, x_bits, values, given, after):
        """What differs, but r3, between qemu's state at the return and the
        model's path."""
        def value(term):
            return model.evaluate(term, x_bits, self.given)

        initial = model.exploration.initial
        final = model.path(x_bits, self.given).state
        found = []
        if value(final.returned_to) != given["lr"] & ~3:
            found.append(f"the model returns to {final.returned_to}")
        for name in ([f"r{n}" for n in range(32) if n != 3] + [f"f{n}" for n in range(32)]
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


def linked_calls(image, start, placed):
    """Each relocated bl of the copy (placed: the code page's words, the file's
    byte at start at TEST) moved to its callee's local entry, as the link
    moves it (power.model.local_entry)."""
    for site, (_, _, _, _, symbol) in image.call_sites.items():
        at = TEST + site - start
        if at in placed and symbol is not None and symbol.type == elf_image.STT_FUNC:
            word = placed[at]
            offset = P.signed(P.bits(word, 6, 29), 24) << 2
            offset += P.local_entry_offset(symbol.other)
            placed[at] = word & 0xFC000003 | offset & 0x03FFFFFC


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


def run_modes(image, models):
    """core.function_runs' modes for a ppc64el file: called from C, and copied
    into the harness through either entry; FPSCR's RN in each direction."""
    folder = tempfile.TemporaryDirectory()
    harness = Harness(folder.name)
    harness.folder = folder  # removed with the harness
    entry = "local" if image.archive is not None else "global"
    directions = list(contract.DIRECTIONS)
    return [(f"called from C, {entry} entry", CalledRuns(image, models), directions, False),
            ("copy in the harness, global entry", CopyRuns(image, models, harness, False),
             directions, False),
            ("copy in the harness, local entry", CopyRuns(image, models, harness, True),
             directions, False)]


def run_mutations():
    """The wrong models the runs must catch: neg as a one's complement, on -2.5,
    -3 and -2^52 - 2 (negative results from both assembling paths)."""
    def ones_complement(self_):
        self_.set_gpr(self_.insn["rt"], ~self_.gpr(self_.insn["ra"]))
        return self_.next()

    return [("neg as a one's complement",
             lambda: patch(P.Executor, "op_neg", lambda original: ones_complement),
             [0xC004000000000000, 0xC008000000000000, 0xC330000000000002])]
