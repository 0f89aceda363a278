# SPDX-License-Identifier: MIT
"""MIPS (mips.model, mips.mips32_model) against the processor: the targets of
core.instruction_check and core.function_runs.

Unicorn 2.0.1 cannot be the reference here: its MIPS64 engine stops at the
first instruction, and its MIPS32 FPU keeps no FCSR flags or cause.  The
processor is the toolchain's qemu-user (cmake/TRIPLE.cmake, as
core.broken_copies reads it), one process for every state or call, asked a
line at a time; for mipsel, Unicorn's MIPS32 (24Kf, FR=0) is a second
emulator (`--emulator unicorn`), with FCSR's control bits compared and
neither its flags nor its cause.

- Target, the instruction check: mips_instruction_run.c runs a stub made
  here: it saves the caller's callee-saved registers, loads every general
  register (but k0 and k1), the FP registers (N64: all 32 under FR=1; O32:
  the even doubles, under qemu-mipsel's FR=0) and FCSR from a state block
  at fixed low addresses (reached from $zero, so that no register is needed
  to address it), runs the instruction (with its delay slot), and at the
  pad the instruction reaches stores them all again with the pad's number.
  The states: registers with the values that matter (0, 1, all ones, the
  sign bits and their neighbours, sign-extended words, any 64 bits; an
  operand that a word operation needs as a sign-extended word on MIPS64 is
  one, since the manual leaves the result UNPREDICTABLE otherwise), the
  doubles that matter (core.instruction_check's, and the legacy quiet and
  signalling NaNs), FCSR with RM in each of the four values (ADD.D and
  SUB.D run each state in all four) and random flags, cause and condition
  bits; the stack window around sp0.  A load's or store's base register is
  aimed into the window (on the model's side sp0 plus a known offset), so
  the GOT and table loads are checked for their address, width and
  extension there; what they read from the file is checked by the whole
  runs.  A branch runs with its offset field replaced by one that reaches
  the stub's target pad, with its delay slot after it; the model's target
  must be the encoded one and its taken or not taken the pad reached.  JR's
  register is aimed at the return pad.  A JALR of one of libgcc's 64-bit
  shifts reaches the target pad: compared are the link (PC + 8), the call's
  value and count (a1:a0, a2 after the slot) against the model's call, and
  the registers and stack bytes that the call leaves alone in the model.
  Otherwise compared: every general register,
  every FP register the ABI's model has, FCSR (control, flags and cause),
  the stack window (and the stub's frame around it left as it was), the
  successor.

- run_modes, the whole-function runs: mips_llrint_runs.c, built with
  -fno-builtin and linked against the file alone (the shared object through
  its run path, or the archive), writes FCSR (RM the direction, flags,
  cause and condition bits at random), calls llrint and reads FCSR back;
  the model's path at x gives the result and FCSR at the return (control
  bits, flags and cause), evaluated at the caller's FCSR.  For mipsel also
  in Unicorn's MIPS32, loaded as the prover's image holds it (an object's
  GOT as core.elf_mips makes it; the slot of a 64-bit shift the file calls
  a jr ra with a hook that shifts), through a stub that writes FCSR, calls
  llrint by jalr t9 and reads FCSR back: the result and FCSR's control bits
  are compared, and s0-s7, s8, sp and the doubles f20-f30 must be as at
  entry (the stub moves x and those through memory: Unicorn's reg_write and
  reg_read do not reach its FP registers).

The wrong models of the self-test: word results zero-extended on MIPS64,
SLTU compared signed, the delay slot not run, SUB.D adding, and where the
flags are compared ADD.D and SUB.D raising no inexact; JALR linking PC + 4,
a 64-bit shift's value words swapped, and the others listed in mutations().
"""

import pathlib
import struct

import z3

from prover.core import instruction_check as check
from prover.core.cross_program import CrossProgram
from prover.core import instruction_sets
from prover.core import llrint_contract as contract
from prover.core.function_runs import EmulatorRuns, return_differences
from prover.core.symbolic_machine import INTEGER_ROUTINES, NotModelled, State
from prover.mips import model as mips_model

HERE = pathlib.Path(__file__).resolve().parent

# What a caller's FCSR may hold besides RM: the flags, the cause (not the
# always trapping unimplemented-operation bit 17) and the condition bits.
CALLERS_FCSR = mips_model.FCSR_FLAGS | (mips_model.FCSR_CAUSE & ~0x00020000) | 0xFE800000
DIRECTION_OF_RM = {rm: direction for direction, rm in mips_model.RM.items()}


# ---- The stub of one instruction ----

STUB = 0x20000000
IN_STATE, OUT_STATE, STATE_SIZE = 0x4000, 0x4300, 0x210
OUT_GPR, OUT_FPR, OUT_FCSR, OUT_MARK = 0x4300, 0x4400, 0x4500, 0x4508
SAVE = 0x4600
LO_SLOT = 0  # $0's place in the state blocks holds LO
FRAME, FRAME_SIZE, SP = 0x5000, 0x400, 0x5200
TARGET_WORDS = 0x100  # a branch's replaced offset: its target pad
PAD_FALL, PAD_TARGET, PAD_RETURN = 0, 1, 2
SKIPPED_REGISTERS = (26, 27)  # k0, k1: the kernel's
WINDOW_START = SP - FRAME - check.WINDOW_BELOW  # the window's place in the frame
WINDOW_SIZE = check.WINDOW_BELOW + check.WINDOW_ABOVE


def i_type(op, rs, rt, imm):
    return op << 26 | rs << 21 | rt << 16 | imm & 0xFFFF


class Stub:
    """The stub's code around an instruction, for N64 (bits 64) or O32."""

    def __init__(self, bits):
        self.bits = bits
        self.load_op, self.store_op = (0x37, 0x3F) if bits == 64 else (0x23, 0x2B)
        self.fprs = range(32) if bits == 64 else range(0, 32, 2)
        self.saved_fprs = range(24, 32) if bits == 64 else range(20, 32, 2)
        self.loaded = [r for r in range(1, 32) if r not in SKIPPED_REGISTERS]

    saved = list(range(16, 24)) + [28, 29, 30, 31]

    def prologue(self):
        words = [i_type(self.store_op, 0, r, SAVE + 8 * k) for k, r in enumerate(self.saved)]
        words += [i_type(0x3D, 0, f, SAVE + 0x80 + 8 * k) for k, f in enumerate(self.saved_fprs)]
        words += [i_type(self.load_op, 0, 1, IN_STATE + 0x200), 0x44C00000 | 1 << 16 | 31 << 11]
        # LO from $0's slot, which no register uses: mtlo $1.
        words += [i_type(self.load_op, 0, 1, IN_STATE + LO_SLOT), 1 << 21 | 0x13]
        words += [i_type(0x35, 0, f, IN_STATE + 0x100 + 8 * f) for f in self.fprs]
        words += [i_type(self.load_op, 0, r, IN_STATE + 8 * r) for r in self.loaded]
        return words

    def pad(self, number):
        words = [i_type(self.store_op, 0, r, OUT_GPR + 8 * r) for r in self.loaded]
        words += [i_type(0x3D, 0, f, OUT_FPR + 8 * f) for f in self.fprs]
        words += [1 << 11 | 0x12, i_type(self.store_op, 0, 1, OUT_GPR + LO_SLOT)]  # mflo $1
        words += [0x44400000 | 1 << 16 | 31 << 11, i_type(self.store_op, 0, 1, OUT_FCSR)]  # cfc1
        words += [i_type(0x0D, 0, 1, number), i_type(self.store_op, 0, 1, OUT_MARK)]
        words += [i_type(self.load_op, 0, r, SAVE + 8 * k) for k, r in enumerate(self.saved)]
        words += [i_type(0x35, 0, f, SAVE + 0x80 + 8 * k) for k, f in enumerate(self.saved_fprs)]
        words += [0x03E00008, 0]  # jr ra; nop
        return words

    def code(self, words):
        """(the stub's bytes around the instruction words, the first's address)."""
        code = self.prologue()
        start = len(code)
        code += words
        code += self.pad(PAD_FALL)
        target = start + 1 + TARGET_WORDS
        code += [0] * (target - len(code)) + self.pad(PAD_TARGET)
        ret = target + TARGET_WORDS
        code += [0] * (ret - len(code)) + self.pad(PAD_RETURN)
        return b"".join(struct.pack("<I", w) for w in code), STUB + 4 * start

    def first(self):
        """The address of the stub's first instruction word (code's second value)."""
        return STUB + 4 * len(self.prologue())

    def target_pad(self):
        """The target pad's address, where JALR's $t9 is aimed."""
        return STUB + 4 * (len(self.prologue()) + 1 + TARGET_WORDS)

    def return_pad(self):
        """The return pad's address, where JR's register is aimed."""
        return STUB + 4 * (len(self.prologue()) + 1 + 2 * TARGET_WORDS)


def state_block(bits, gprs, fprs, fcsr, lo=0):
    """The state block the stub loads: registers (LO in $0's place), doubles, FCSR."""
    block = bytearray(STATE_SIZE)
    for k, value in enumerate([lo] + list(gprs[1:])):
        struct.pack_into("<Q", block, 8 * k, value % (1 << 64) if bits == 64
                         else value & 0xFFFFFFFF)
    for k, value in enumerate(fprs):
        struct.pack_into("<Q", block, 0x100 + 8 * k, value)
    struct.pack_into("<Q", block, 0x200, fcsr)
    return bytes(block)


def read_block(bits, block):
    """{gprs, fprs, fcsr, mark} of the block the stub stored."""
    mask = (1 << bits) - 1
    return {"gprs": [0] + [struct.unpack_from("<Q", block, 8 * k)[0] & mask
                           for k in range(1, 32)],
            "fprs": [struct.unpack_from("<Q", block, 0x100 + 8 * k)[0] for k in range(32)],
            "fcsr": struct.unpack_from("<Q", block, 0x200)[0] & 0xFFFFFFFF,
            "mark": struct.unpack_from("<Q", block, 0x208)[0],
            "lo": struct.unpack_from("<Q", block, LO_SLOT)[0] & mask}


class QemuStubs:
    """Stubs run by mips_instruction_run.c under qemu-user."""

    def __init__(self, image):
        self.program = CrossProgram(image, HERE / "mips_instruction_run.c")

    def run(self, code, block, frame):
        """(the state block stored, the frame) after the stub ran."""
        state, frame = self.program.ask(f"{code.hex()} {block.hex()} {frame.hex()}")
        return bytes.fromhex(state), bytes.fromhex(frame)


class UnicornStubs:
    """The same stubs in Unicorn's MIPS32 (24Kf, FR=0)."""

    def __init__(self, image):
        from unicorn import Uc, UC_ARCH_MIPS, UC_MODE_MIPS32, UC_MODE_LITTLE_ENDIAN
        from unicorn import mips_const as M
        self.M = M
        self.uc = Uc(UC_ARCH_MIPS, UC_MODE_MIPS32 | UC_MODE_LITTLE_ENDIAN)
        self.uc.ctl_set_cpu_model(M.UC_CPU_MIPS32_24KF)
        self.uc.mem_map(0x4000, 0x4000)
        self.uc.mem_map(STUB, 0x10000)
        self.landing = STUB + 0xF000

    def run(self, code, block, frame):
        uc = self.uc
        uc.mem_write(STUB, code)
        # Unicorn keeps what it translated of the previous stub at the same
        # addresses: dropped, so that this stub runs.
        uc.ctl_remove_cache(STUB, STUB + 0x10000)
        uc.mem_write(IN_STATE, block)
        uc.mem_write(FRAME, frame)
        uc.mem_write(OUT_STATE, bytes(STATE_SIZE))
        uc.reg_write(self.M.UC_MIPS_REG_RA, self.landing)
        uc.reg_write(self.M.UC_MIPS_REG_SP, 0x7000)
        uc.emu_start(STUB, self.landing, count=10000)
        return bytes(uc.mem_read(OUT_STATE, STATE_SIZE)), bytes(uc.mem_read(FRAME, FRAME_SIZE))


# ---- The instruction check ----

def raw_of(insn):
    return int.from_bytes(insn.bytes, "little")


def operation_of(raw):
    """The model's name of a word's operation among the plain ones, or None."""
    opcode = raw >> 26
    if opcode == 0:
        return mips_model.Execution.SPECIAL_NAMES.get(raw & 0x3F)
    if opcode == 0x1F and raw & 0x3F == 0:
        return "EXT"
    return mips_model.Execution.IMMEDIATE_NAMES.get(opcode)


def memory_bases(raw):
    """The base (and index) register numbers of a load or store, or ()."""
    opcode = raw >> 26
    if opcode in (0x23, 0x27, 0x28, 0x2B, 0x37, 0x3F, 0x35, 0x3D):
        return (raw >> 21 & 31,)
    if opcode == 0x13:  # LDXC1: base and index
        return (raw >> 21 & 31, raw >> 16 & 31)
    return ()


def is_branch(raw):
    return raw >> 26 in (0x01, 0x04, 0x05, 0x06, 0x07)


def is_jr(raw):
    return raw >> 26 == 0 and raw & 0x3F == 0x08


def is_jalr(raw):
    return raw >> 26 == 0 and raw & 0x3F == 0x09


def is_fp_arithmetic(raw):
    return raw >> 26 == 0x11 and raw & 0x3F in (0, 1) and raw >> 21 & 31 == 0x11


def signed_word(value):
    value &= 0xFFFFFFFF
    return value - (1 << 32) if value >> 31 else value


def random_gpr(rng, bits, immediates):
    kind = rng.random()
    if kind < 0.3:
        value = signed_word(rng.choice(check.interesting(32, immediates)
                                       + [31, 32, 63, 64, 1075, 0x7FC00000, 0x06A00000]))
    elif kind < 0.8 or bits == 32:
        value = signed_word(rng.getrandbits(32))
    elif kind < 0.9:
        value = rng.choice(check.interesting(64, immediates))
    else:
        value = rng.getrandbits(64)
    return value % (1 << bits)


# MIPS's legacy NaNs: the quiet bit clear is quiet, set is signalling.
LEGACY_NANS = (0x7FF4000000000000, 0x7FF8000000000000, 0xFFF7FFFFFFFFFFFF)


class Target:
    """Forms, random states, the processor and the model for MIPS."""

    emulator = "qemu-user"
    stubs = QemuStubs
    fcsr_bits = 0xFFFFFFFF  # FCSR's bits the processor keeps

    def __init__(self, image, module):
        self.image, self.module = image, module
        self.machines = check.direction_machines(image, module)
        self.machine = self.machines["to-nearest"]
        self.bits = image.elf.bits
        self.stub = Stub(self.bits)
        self.processor = self.stubs(image)
        self.answers = {}

    def form(self, insn):
        return insn.mnemonic

    def directions(self, insn):
        """ADD.D and SUB.D in all four directions (FCSR.RM set for each)."""
        return list(contract.DIRECTIONS) if is_fp_arithmetic(raw_of(insn)) else ["to-nearest"]

    def slot(self, insn):
        """The instruction in a branch's delay slot, or None."""
        raw = raw_of(insn)
        if not (is_branch(raw) or is_jr(raw) or is_jalr(raw)):
            return None
        return self.machine.isa.decode(self.machine, insn.address + 4)

    def random_state(self, rng, insn, direction):
        bits, raw = self.bits, raw_of(insn)
        immediates = [mips_model.sign_extend(raw & 0xFFFF, 16) % (1 << 32)]
        gprs = [0] + [random_gpr(rng, bits, immediates) for _ in range(31)]
        gprs[29] = SP
        if rng.random() < 0.3:  # a comparison's operands equal or neighbours
            rs, rt = raw >> 21 & 31, raw >> 16 & 31
            if rs and rt and 29 not in (rs, rt):
                gprs[rt] = check.near(rng, gprs[rs], bits)
        slot = self.slot(insn)
        for word in (raw,) + ((raw_of(slot),) if slot else ()) if bits == 64 else ():
            for role in mips_model.NEEDS_WORD.get(operation_of(word), ()):
                number = word >> (21 if role == "rs" else 16) & 31
                gprs[number] = signed_word(gprs[number]) % (1 << 64)
        doubles = check.INTERESTING_DOUBLES + LEGACY_NANS
        fprs = [check.random_double(rng, doubles, around_bias=True) for _ in range(32)]
        if is_fp_arithmetic(raw) and rng.random() < 0.5:  # the bias and an argument
            fprs[raw >> 11 & 31] = rng.choice((0x4330000000000000, 0xC330000000000000))
            fprs[raw >> 16 & 31] = check.random_double(rng, doubles)
        rm = mips_model.RM[direction] if is_fp_arithmetic(raw) else rng.randrange(4)
        state = {"gprs": gprs, "fprs": fprs, "fcsr": rm | rng.getrandbits(32) & CALLERS_FCSR,
                 "lo": random_gpr(rng, bits, immediates),
                 "stack": check.random_window(rng), "aimed": {}}
        for instruction in (insn, slot):
            if instruction is not None:
                self.aim(rng, raw_of(instruction), state)
        if is_jr(raw):  # to the return pad
            gprs[raw >> 21 & 31] = self.stub.return_pad()
            state["aimed"].pop(raw >> 21 & 31, None)
        if is_jalr(raw):  # to the target pad; the model's $t9 is the callee's address
            gprs[raw >> 21 & 31] = self.stub.target_pad()
            state["aimed"].pop(raw >> 21 & 31, None)
        return state

    def aim(self, rng, raw, state):
        """A load's or store's base (and index) at an aligned place of the window."""
        gprs, aimed = state["gprs"], state["aimed"]
        bases = memory_bases(raw)
        wanted = 8 * rng.randrange(-check.WINDOW_BELOW // 8, check.WINDOW_ABOVE // 8)
        if bases == (29,):
            self.aim_stack_pointer(rng, mips_model.sign_extend(raw & 0xFFFF, 16), state)
        elif len(bases) == 1:
            aimed[bases[0]] = wanted - mips_model.sign_extend(raw & 0xFFFF, 16)
        elif len(bases) == 2:
            index = 8 * rng.randrange(0, 4)
            gprs[bases[1]] = index
            aimed[bases[0]] = wanted - index
        for number, offset in aimed.items():
            gprs[number] = (SP + offset) % (1 << self.bits)

    def aim_stack_pointer(self, rng, displacement, state):
        """sp below sp0 where [sp + displacement] is outside the window (an
        unoptimised build's frame slots, far above its moved sp): the access
        in the window and in the frame the model lets be written, from sp up
        to the incoming bytes above sp0."""
        if -check.WINDOW_BELOW <= displacement <= check.WINDOW_ABOVE - 8:
            return
        top = min(check.WINDOW_ABOVE, self.machine.isa.incoming_bytes) - 8
        fits = [sp for sp in range(-check.WINDOW_BELOW, 1, 8)
                if -check.WINDOW_BELOW <= sp + displacement <= top and displacement >= 0]
        if fits:
            state["aimed"][29] = rng.choice(fits)

    def show(self, state):
        gprs = " ".join(f"${k}=0x{v:x}" for k, v in enumerate(state["gprs"]) if k)
        fprs = " ".join(f"$f{k}=0x{state['fprs'][k]:016x}" for k in self.stub.fprs)
        aimed = " ".join(f"${k}=sp0{v:+d}" for k, v in state["aimed"].items())
        return (f"{gprs} {fprs} FCSR=0x{state['fcsr']:08x} {aimed} (sp0=0x{SP:x}); stack "
                f"from sp0-{check.WINDOW_BELOW}: {bytes(state['stack']).hex()}")

    # -- running --

    def words(self, insn, state):
        """The stub of the instruction: a branch aimed at the target pad, the
        delay slot after it."""
        raw = raw_of(insn)
        words = [raw & 0xFFFF0000 | TARGET_WORDS if is_branch(raw) else raw]
        slot = self.slot(insn)
        if slot is not None:
            words.append(raw_of(slot))
        return self.stub.code(words)[0]

    def run_emulator(self, insn, state):
        code = self.words(insn, state)
        frame = bytearray(FRAME_SIZE)
        frame[WINDOW_START:WINDOW_START + WINDOW_SIZE] = state["stack"]
        run = (code, state_block(self.bits, state["gprs"], state["fprs"], state["fcsr"],
                                 state["lo"]),
               bytes(frame))
        # The self-test's wrong models meet the same states again: the
        # processor's answer is kept, as it does not depend on the model.
        if run not in self.answers:
            self.answers[run] = self.processor.run(*run)
        block, out_frame = self.answers[run]
        after = read_block(self.bits, block)
        after["stack"] = out_frame[WINDOW_START:WINDOW_START + WINDOW_SIZE]
        after["outside"] = out_frame[:WINDOW_START] + out_frame[WINDOW_START + WINDOW_SIZE:]
        return after

    def model_state(self, machine, insn, state):
        isa, bits = machine.isa, self.bits
        regs = {}
        for number in range(1, 32):
            if number == 29:
                regs["sp"] = z3.simplify(machine.sp0 + state["aimed"].get(29, 0))
            elif number in state["aimed"]:
                regs[isa.names[number]] = z3.simplify(machine.sp0 + state["aimed"][number])
            else:
                regs[isa.names[number]] = z3.BitVecVal(state["gprs"][number], bits)
        for k, value in enumerate(state["fprs"]):
            regs[f"f{k}"] = z3.BitVecVal(value, 64)
        regs["lo"] = z3.BitVecVal(state["lo"], bits)
        if is_jalr(raw_of(insn)):
            regs[isa.names[raw_of(insn) >> 21 & 31]] = machine.runtime(self.callee(insn))
        regs["fcsr_control"] = z3.BitVecVal(state["fcsr"] & mips_model.FCSR_CONTROL, 32)
        regs["fcsr_status"] = z3.BitVecVal(state["fcsr"] & mips_model.FCSR_STATUS, 32)
        return State(insn.address, regs, {}, check.frame_of(state["stack"]))

    def differences(self, insn, state, direction):
        direction = DIRECTION_OF_RM[state["fcsr"] & 3]
        machine = self.machines[direction]
        evaluate = check.Evaluator(machine, SP)
        stopped, before, emulated, after, facts = check.both_steps(self, machine, insn, state,
                                                                   evaluate)
        if stopped:
            return stopped
        isa = machine.isa
        call = after.call_since(before)
        if call is not None:
            return self.call_difference(insn, before, after, emulated, evaluate, call)
        found = self.successor_difference(insn, state, emulated, after, evaluate)
        linked = ()
        if is_jalr(raw_of(insn)):
            # $t9 is the target pad there and the callee here; ra each one's
            # own jalr's address plus 8.
            linked = (raw_of(insn) >> 21 & 31, raw_of(insn) >> 11 & 31)
            link = evaluate(after.registers[isa.names[linked[1]]])
            own = evaluate(machine.runtime(insn.address))
            if link is None or emulated["gprs"][linked[1]] - self.stub.first() != link - own:
                found.append(f"link: {self.emulator} ra 0x{emulated['gprs'][linked[1]]:x} "
                             f"(the jalr at 0x{self.stub.first():x}), model {link} (the jalr "
                             f"at {own})")
        named = {isa.names[k]: emulated["gprs"][k] for k in range(1, 32)
                 if k not in SKIPPED_REGISTERS + linked}
        named.update({f"f{k}": emulated["fprs"][k] for k in self.stub.fprs})
        named["lo"] = emulated["lo"]
        if raw_of(insn) >> 21 == 0x11 << 5 | 0x04:
            # MTC1: the high word is UNPREDICTABLE in FR=1, an unknown in the
            # model; the low word is compared.
            fs = raw_of(insn) >> 11 & 31
            low = evaluate(z3.Extract(31, 0, after.registers[f"f{fs}"]))
            if low != emulated["fprs"][fs] & 0xFFFFFFFF:
                found.append(f"f{fs}'s low word: {self.emulator} "
                             f"0x{emulated['fprs'][fs] & 0xFFFFFFFF:08x}, model {low}")
            del named[f"f{fs}"]
        operated = len(after.operations) > len(before.operations)
        found += check.register_differences(named, after, named, evaluate, facts, operated,
                                            self.emulator)
        fcsr = evaluate(after.registers["fcsr_control"] | after.registers["fcsr_status"])
        if fcsr is None or fcsr & self.fcsr_bits != emulated["fcsr"] & self.fcsr_bits:
            found.append(f"FCSR: {self.emulator} 0x{emulated['fcsr']:08x}, model "
                         f"{check.shown(fcsr, after.registers['fcsr_status'])}")
        found += check.window_difference(after.frame, emulated["stack"], False, evaluate,
                                         self.emulator)
        outside = [offset for offset in after.frame if not
                   -check.WINDOW_BELOW <= offset < check.WINDOW_ABOVE]
        if outside or any(emulated["outside"]):
            found.append("a store outside the stack window")
        return found

    def call_difference(self, insn, before, after, emulated, evaluate, call):
        """A jalr of one of libgcc's routines (the model's call contract): the
        stub reaches its target pad with the link PC + 8 and the arguments as
        the delay slot left them; the model calls the routine that
        R_MIPS_JALR names with those arguments and continues past the slot;
        what the routine may change is not compared, the rest is."""
        found = []
        names = self.machine.image.call_sites.get(insn.address, ("none",))[:1]
        if emulated["mark"] != PAD_TARGET or call.name not in names:
            found.append(f"call: {self.emulator} pad {emulated['mark']}, the model calls "
                         f"{call.name} (the relocation names {names[0]})")
        if emulated["gprs"][31] - self.stub.first() != 8 or after.pc != insn.address + 8:
            found.append(f"return point: {self.emulator} ra 0x{emulated['gprs'][31]:x} (the "
                         f"jalr at 0x{self.stub.first():x}), the model continues at "
                         f"0x{after.pc:x}")
        gprs = emulated["gprs"]
        passed = [(gprs[5] << 32) | gprs[4], gprs[6]]  # a1:a0, a2
        if [evaluate(a) for a in call.arguments] != passed:
            found.append(f"call arguments: the registers hold {[hex(v) for v in passed]}, "
                         f"the model passes {call.arguments}")
        isa = self.machine.isa
        for k in range(1, 32):
            name = isa.names[k]
            if k in SKIPPED_REGISTERS or not z3.eq(after.registers[name],
                                                   before.registers[name]):
                continue  # what the routine returns or may change
            value = evaluate(after.registers[name])
            if value != gprs[k]:
                found.append(f"{name}: {self.emulator} 0x{gprs[k]:x}, model {value}")
        found += check.window_difference(after.frame, emulated["stack"], True, evaluate,
                                         self.emulator)
        return found

    def successor_difference(self, insn, state, emulated, after, evaluate):
        raw, mark = raw_of(insn), emulated["mark"]
        if after.returned_to is not None:
            if mark != PAD_RETURN or evaluate(after.returned_to) != state["gprs"][raw >> 21 & 31]:
                return [f"returns: {self.emulator} pad {mark}, model to {after.returned_to}"]
            return []
        expected = {insn.address + 4: PAD_FALL}
        if is_jalr(raw):  # the function of the file, entered past the slot
            expected = {self.callee(insn): PAD_TARGET}
        if is_branch(raw):  # past the delay slot, or the encoded target
            target = insn.address + 4 + (mips_model.sign_extend(raw & 0xFFFF, 16) << 2)
            expected = {insn.address + 8: PAD_FALL, target: PAD_TARGET}
        if expected.get(after.pc) != mark:
            return [f"next: {self.emulator} pad {mark}, model pc 0x{after.pc:x}"]
        return []

    def calls_routine(self, insn):
        site = self.machine.image.call_sites.get(insn.address)
        return is_jalr(raw_of(insn)) and site is not None and not site[2]

    def slot_not_nop(self, insn):
        slot = self.slot(insn)
        return slot is not None and raw_of(slot) != 0

    def callee(self, insn):
        """The file's address of the function a jalr's R_MIPS_JALR names."""
        site = self.machine.image.call_sites.get(insn.address)
        if site is None:
            raise NotModelled(f"0x{insn.address:x}", "a jalr without R_MIPS_JALR: its callee "
                              "unknown")
        return site[1]

    # -- wrong models, for --self-test --

    def mutations(self):
        module, execution, patch = mips_model, mips_model.Execution, check.patch
        found = []
        if self.bits == 64:
            found.append(("word results zero-extended", lambda: patch(
                execution, "word_result",
                lambda o: lambda self_, v: z3.ZeroExt(32, v) if self_.bits == 64 else v), None))
        found.append(("SLTU compared signed",
                      lambda: patch(z3, "ULT", lambda o: lambda a, b: a < b), None))

        def no_slot(original):
            def control(self_, operation):
                saved = execution.run
                execution.run = lambda s: s.next() if s.in_slot else saved(s)
                try:
                    return original(self_, operation)
                finally:
                    execution.run = saved
            return control
        found.append(("the delay slot not run", lambda: patch(execution, "control", no_slot),
                      ("a delay slot that is not a nop", self.slot_not_nop)))
        found.append(("SUB.D adds", lambda: patch(z3, "fpSub", lambda o: z3.fpAdd), None))
        if self.fcsr_bits & module.FCSR_FLAGS:
            found.append(("ADD.D/SUB.D raise no inexact", lambda: patch(
                module, "fp_exceptions", check.flag_dropped(module.FLAG_I)), None))

        def link_plus_four(original):
            def call(self_, state, target, link, where):
                state.registers["ra"] = z3.simplify(link - 4)
                return original(self_, state, target, link - 4, where)
            return call
        found.append(("JALR links the address of its delay slot (PC + 4)",
                      lambda: patch(execution, "call", link_plus_four),
                      ("jalr", lambda insn: is_jalr(raw_of(insn)))))

        def words_swapped(original):
            def integer_call(self_, state, callee, link, where):
                r = state.registers
                r["a0"], r["a1"] = r["a1"], r["a0"]
                return original(self_, state, callee, link, where)
            return integer_call
        found.append(("a 64-bit shift takes its value's words the other way round (a1:a0 "
                      "read as a0:a1)", lambda: patch(execution, "integer_call", words_swapped),
                      ("a jalr of a libgcc routine", self.calls_routine)))

        def lwu_signed(original):
            def transfer(self_, address, register, size, store, fp):
                if self_.operation == "LWU":
                    self_.operation = "LW"  # sign-extended, as LW
                return original(self_, address, register, size, store, fp)
            return transfer
        found.append(("LWU sign-extends its word", lambda: patch(execution, "transfer",
                                                               lwu_signed),
                      ("lwu", lambda insn: raw_of(insn) >> 26 == 0x27)))

        def sb_halfword(original):
            def transfer(self_, address, register, size, store, fp):
                if self_.operation != "SB":
                    return original(self_, address, register, size, store, fp)
                value = z3.Extract(15, 0, self_.gpr(register))
                self_.machine.store(self_.state, z3.simplify(address), value, 2, self_.where)
                return self_.next()
            return transfer
        found.append(("SB stores the register's low halfword",
                      lambda: patch(execution, "transfer", sb_halfword),
                      ("sb", lambda insn: raw_of(insn) >> 26 == 0x28)))

        def halves_swapped(original):
            def move(self_, fmt, rt, fs):
                operation = module.Execution.MOVES[fmt]
                self_.named(operation)
                old, value = self_.fpr(fs), self_.gpr(rt)
                low, high = z3.Extract(31, 0, old), z3.Extract(63, 32, old)
                if operation == "MFC1":
                    self_.set_gpr(rt, self_.word_result(high))
                elif operation == "MFHC1":
                    self_.set_gpr(rt, self_.word_result(low))
                elif operation == "DMFC1":
                    self_.set_gpr(rt, z3.SignExt(32, low))
                elif operation == "MTC1":
                    self_.set_fpr(fs, z3.Concat(z3.Extract(31, 0, value), low))
                elif operation == "MTHC1":
                    self_.set_fpr(fs, z3.Concat(high, z3.Extract(31, 0, value)))
                else:  # DMTC1
                    self_.set_fpr(fs, z3.ZeroExt(32, z3.Extract(31, 0, value)))
                return self_.next()
            return move
        found.append(("MFC1/MTC1 move the high word and MFHC1/MTHC1 the low; DMFC1 the low "
                      "word sign-extended",
                      lambda: patch(execution, "move", halves_swapped),
                      ("a move between a general and an FP register",
                       lambda insn: raw_of(insn) >> 26 == 0x11
                       and raw_of(insn) >> 21 & 31 in (0x00, 0x01, 0x03, 0x04, 0x07))))

        def lo_unwritten(original):
            def special(self_):
                if self_.raw & 0x3F == 0x13:
                    self_.named("MTLO")
                    return self_.next()
                return original(self_)
            return special
        found.append(("MTLO writes nothing", lambda: patch(execution, "special", lo_unwritten),
                      ("mtlo", lambda insn: raw_of(insn) >> 26 == 0
                       and raw_of(insn) & 0x3F == 0x13)))
        return found


class UnicornTarget(Target):
    """The same check in Unicorn's MIPS32 (mipsel): FCSR's control bits only."""

    emulator = "Unicorn"
    stubs = UnicornStubs
    fcsr_bits = mips_model.FCSR_CONTROL

    def __init__(self, image, module):
        if image.elf.bits != 32:
            raise instruction_sets.Unknown(image.elf.what, "Unicorn 2.0.1's MIPS64 engine stops "
                                           "at the first instruction")
        super().__init__(image, module)


TARGETS = {"qemu": Target, "unicorn": UnicornTarget}


# ---- The whole function ----

class FcsrRuns(EmulatorRuns):
    """What both MIPS runners compare besides the result: FCSR at the return,
    in the bits the emulator keeps, as the model's path at x gives it from
    the caller's FCSR."""

    kept = 0xFFFFFFFF  # FCSR's bits the emulator keeps

    def __init__(self, image, models):
        super().__init__(image, models["to-nearest"].isa, None)
        self.models = models

    def fcsr_differences(self, x_bits, direction, before, after):
        model = self.models[direction]
        state = model.path(x_bits).state
        initial = [(z3.BitVec(f"{name}0", 32), z3.BitVecVal(before, 32))
                   for name in ("fcsr_control", "fcsr_status")]
        expected = (model.evaluate(state.registers["fcsr_control"], x_bits, initial)
                    | model.evaluate(state.registers["fcsr_status"], x_bits, initial))
        if expected & self.kept != after & self.kept:
            return [f"FCSR 0x{after:08x} at the return (0x{before:08x} before), the model's "
                    f"0x{expected:08x}"]
        return []


class QemuRuns(FcsrRuns):
    """llrint called by mips_llrint_runs.c under qemu-user, FCSR around the call."""

    emulator = "qemu-user"

    def __init__(self, image, models):
        super().__init__(image, models)
        if image.archive is not None:  # as it is: the linker takes the member from it
            path, linked = pathlib.Path(image.archive.path), []
        else:
            path = pathlib.Path(image.elf.what)
            linked = [f"-Wl,-rpath,{path.parent.resolve()}"]
        self.program = CrossProgram(image, HERE / "mips_llrint_runs.c", str(path), *linked)

    def run(self, rng, x_bits, direction):
        fcsr = mips_model.RM[direction] | rng.getrandbits(32) & CALLERS_FCSR
        result, after = (int(word, 16) for word in self.program.ask(f"{fcsr:x} {x_bits:016x}"))
        return result, [], self.fcsr_differences(x_bits, direction, fcsr, after)


STACK_TOP = 0x7FF08000
ARGUMENTS = 0x4000
RETURNED = 0x600D


class UnicornRuns(FcsrRuns):
    """llrint in Unicorn's MIPS32 (24Kf, FR=0), loaded as the prover's image
    holds it (the object's GOT as core.elf_mips made it), called from a stub
    that writes FCSR (ctc1), calls llrint through t9 (jalr) and reads FCSR
    back (cfc1); FCSR's control bits compared."""

    emulator = "Unicorn"
    kept = mips_model.FCSR_CONTROL

    def __init__(self, image, models):
        import unicorn
        from unicorn import Uc, UC_ARCH_MIPS, UC_MODE_MIPS32, UC_MODE_LITTLE_ENDIAN
        from unicorn import mips_const as M
        super().__init__(image, models)
        self.M, self.unicorn = M, unicorn
        uc = self.uc = Uc(UC_ARCH_MIPS, UC_MODE_MIPS32 | UC_MODE_LITTLE_ENDIAN)
        uc.ctl_set_cpu_model(M.UC_CPU_MIPS32_24KF)
        pieces = [(s.address, bytes(s.data)) for s in image.loaded]
        got = getattr(image, "mips_got", None)
        if got is not None:
            pieces += [(address, value.to_bytes(4, "little"))
                       for address, value in got.entries.items()]
        for page in sorted({(address + k) & ~0xFFF for address, data in pieces
                            for k in range(0, len(data) + 0x1000, 0x1000)
                            if k < len(data) or k == 0}):
            uc.mem_map(page, 0x1000)
        for address, data in pieces:
            uc.mem_write(address, data)
        self.hook_integer_routines(image)
        uc.mem_map(ARGUMENTS, 0x1000)
        # Unicorn's reg_write and reg_read do not reach the FP registers: the
        # stub moves them through memory at ARGUMENTS, addressed from $zero.
        self.saved_fp = range(20, 32, 2)
        words = [0x44C4F800,  # ctc1 a0, $31
                 0xD40C0000 | ARGUMENTS]  # ldc1 $f12, ARGUMENTS($zero)
        words += [0xD4000000 | f << 16 | ARGUMENTS + 0x100 + 8 * k
                  for k, f in enumerate(self.saved_fp)]
        words += [0x0320F809, 0x00000000,  # jalr t9; nop
                  0x4444F800]  # cfc1 a0, $31
        words += [0xF4000000 | f << 16 | ARGUMENTS + 0x200 + 8 * k
                  for k, f in enumerate(self.saved_fp)]
        # Its last word marks that the call came back: Unicorn's pc, read
        # after the stop, is not the stop address on MIPS.
        words.append(i_type(0x0D, 0, 5, RETURNED))  # ori a1, $zero, RETURNED
        self.stub = b"".join(w.to_bytes(4, "little") for w in words)
        uc.mem_map(STUB, 0x1000)
        uc.mem_write(STUB, self.stub)
        uc.mem_map(STACK_TOP - 0x8000, 0x10000)
        self.saved = {f"s{k}": getattr(M, f"UC_MIPS_REG_{16 + k}") for k in range(8)}
        self.saved["s8"] = M.UC_MIPS_REG_30

    def hook_integer_routines(self, image):
        """The slot of each of libgcc's 64-bit shifts that the file calls
        (R_MIPS_JALR against an undefined routine) as a routine of its own:
        jr ra, with a hook at its entry that shifts a1:a0 by a2 into v1:v0,
        as the routine's contract says."""
        uc, M = self.uc, self.M
        routines = {start: name for name, start, defined, _, _ in image.call_sites.values()
                    if not defined and name in INTEGER_ROUTINES}
        mapped = {page for begin, end, _ in uc.mem_regions()
                  for page in range(begin, end + 1, 0x1000)}
        for start, name in routines.items():
            if start & ~0xFFF not in mapped:
                uc.mem_map(start & ~0xFFF, 0x1000)
                mapped.add(start & ~0xFFF)
            uc.mem_write(start, (0x03E00008).to_bytes(4, "little") + bytes(4))  # jr ra; nop
            kind = INTEGER_ROUTINES[name]

            def shift(uc_, address, size, data, kind=kind):
                value = uc_.reg_read(M.UC_MIPS_REG_A1) << 32 | uc_.reg_read(M.UC_MIPS_REG_A0)
                count = uc_.reg_read(M.UC_MIPS_REG_A2)
                if kind == "logical right":
                    result = value >> count if count < 64 else 0
                elif kind == "arithmetic right":
                    signed = value - (1 << 64) if value >> 63 else value
                    result = (signed >> min(count, 63)) & (1 << 64) - 1
                else:
                    result = value << count & (1 << 64) - 1 if count < 64 else 0
                uc_.reg_write(M.UC_MIPS_REG_V0, result & 0xFFFFFFFF)
                uc_.reg_write(M.UC_MIPS_REG_V1, result >> 32)

            uc.hook_add(self.unicorn.UC_HOOK_CODE, shift, begin=start, end=start)

    def run(self, rng, x_bits, direction):
        uc, M = self.uc, self.M
        fcsr = mips_model.RM[direction] | rng.getrandbits(32) & CALLERS_FCSR
        entry = {name: rng.getrandbits(32) for name in self.saved}
        for name, value in entry.items():
            uc.reg_write(self.saved[name], value)
        doubles = rng.randbytes(8 * len(self.saved_fp))
        uc.mem_write(ARGUMENTS, x_bits.to_bytes(8, "little"))
        uc.mem_write(ARGUMENTS + 0x100, doubles)
        uc.reg_write(M.UC_MIPS_REG_A0, fcsr)
        uc.reg_write(M.UC_MIPS_REG_T9, self.function.address)
        uc.reg_write(M.UC_MIPS_REG_SP, STACK_TOP)
        read = lambda name: uc.reg_read(self.saved[name]) & 0xFFFFFFFF  # noqa: E731
        uc.reg_write(M.UC_MIPS_REG_A1, 0)
        uc.emu_start(STUB, STUB + len(self.stub), count=10000)
        came_back = uc.reg_read(M.UC_MIPS_REG_A1) == RETURNED
        broken = return_differences(STUB + len(self.stub) if came_back
                                    else uc.reg_read(M.UC_MIPS_REG_PC),
                                    STUB + len(self.stub), self.saved, entry, read)
        if uc.reg_read(M.UC_MIPS_REG_SP) != STACK_TOP:
            broken.append("sp not as at entry")
        if bytes(uc.mem_read(ARGUMENTS + 0x200, len(doubles))) != doubles:
            broken.append("f20-f30 not as at entry")
        broken += self.fcsr_differences(x_bits, direction, fcsr, uc.reg_read(M.UC_MIPS_REG_A0))
        result = uc.reg_read(M.UC_MIPS_REG_V1) << 32 | uc.reg_read(M.UC_MIPS_REG_V0)
        return result, [], broken


def run_modes(image, models):
    """core.function_runs' modes for a MIPS file: under qemu-user, and for
    mipsel in Unicorn's MIPS32 too; FCSR.RM in each direction."""
    modes = [("qemu-user, FCSR.RM", QemuRuns(image, models), list(contract.DIRECTIONS), False)]
    if image.elf.bits == 32:
        modes.append(("Unicorn MIPS32, FCSR.RM (control bits)", UnicornRuns(image, models),
                      list(contract.DIRECTIONS), False))
    return modes
