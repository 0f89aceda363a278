#!/usr/bin/python3
# SPDX-License-Identifier: MIT
"""The instruction models checked against Unicorn, one instruction form at a time.

    python3 -m prover.core.instruction_check PATH [--member NAME] [--debug-file FILE]
                                 [--states N] [--seed S] [--self-test]

PATH, --member and --debug-file name the file as prover.machine_code takes
it.  The instructions checked are those the proofs meet: symbolic_machine
explores llrint in the file with the model of its machine
(core.machine_code_proof.model_for), and where the file holds its own
soft-float routines (armel's shared object, a Cortex-M firmware image),
core.support_routines explores those on llrint's arguments (the
instruction set's routine_instructions).  Every instruction a model decoded on the
way is grouped by its form: mnemonic, condition, S bit (flag setting),
and the kind of each operand (immediate, register, register shifted by an
immediate or by a register with the shift's type, memory operand with its
addressing mode, register list).  Each form is run from --states random
states, spread over the form's instructions, with each instruction's own
bytes at its own address, in Unicorn (core.emulation: the file's loaded
sections at the addresses the model reads) and in the model (its step() on
a symbolic_machine.State of Z3 constants); then every register, every flag,
the next pc or return address and the stack bytes must agree.

The states are random registers and flags, with the operand values that
matter put in often: 0, 1, all ones, the sign bit and its neighbours, the
instruction's immediate and its negation and their neighbours, the other
operand (so that a comparison meets equality, a carry or a borrow), and in
a shift's count register (ARM: the count byte's register; x86-64: cl) the
counts 0, 1, 31, 32, 33, 63, 64 and 255 under random upper bits.  The
stack pointer is "sp0 + offset" in the model, as its frame requires, and
sp0 is Unicorn's stack address: every term is evaluated with sp0 replaced
by that address.  Memory forms: a literal or table load reads the file's
bytes, at a random aligned address of a read-only region the model may
read, with the base and index chosen to reach it (an index sometimes large,
so that the address wraps); the stack window around sp0 holds the same
random bytes in both, a popped pc or a returned-to word points at
Unicorn's landing page (ARM: sometimes with bit 0 set, a Thumb return).  A
`bl` is compared by where it goes: Unicorn's pc is the routine that the
model says it called, Unicorn's lr the model's next pc; what the model
leaves unknown after the call (the routine's clobbers) is not compared.  A
conditionally executed instruction is compared on the one successor whose
condition holds.

ARM is compared on every register and N Z C V.  armhf's Thumb-2 with VFP
(t32.model) has its Target in t32.emulator (the table's emulator module), which
also compares d0-d15, FPSCR and the IT state.  x86-64 is compared on the
general and XMM registers, MXCSR's control bits, the x87 control word and
CF ZF SF OF where the model defines them; not on MXCSR's exception flags
(Unicorn 2.0.1 leaves them clear after an inexact addsd:
x86_64_native_check compares them, and the flags, against this machine's
own processor).  addsd and subsd run each state in all four rounding
directions, MXCSR's rounding field set for each; a NaN result of the model
is any NaN, so there Unicorn's value must be one.  arm64 (a64.emulator.Target)
is compared on every register, both halves of the vector registers, N Z C
V, FPCR and FPSR (whose flags Unicorn keeps), FADD and FSUB in all four
FPCR rounding modes.

RISC-V (riscv.emulator.Target) is compared on every integer and
floating-point register, frm and fflags (Unicorn keeps them); fadd.d and
fsub.d run each state in all four directions, frm set for each.

IA-32 (x87 and SSE2, x86.ia32_emulator.Target) as x86-64, with the x87 stack,
its control word, TOP and tag word compared too, and neither unit's
exception flags (ia32_native_check compares those against this processor).

s390x (z.emulator.Target) is compared on every general and
floating-point register, the cc, FPC's control bits and its flags (Unicorn
keeps them), the next pc and the stack bytes; adb and sdb run in all four
BFP rounding modes.

MIPS (mips.emulator.Target) runs each state in a stub under qemu-user, one
process asked a state at a time (Unicorn has no MIPS64 and keeps no FCSR
flags): every general and FP register, FCSR, the stack window and the
successor (a branch with its delay slot); add.d and sub.d in all four
directions.  --emulator unicorn takes the module's other target (mipsel in
Unicorn's MIPS32, FCSR's control bits only).  Power (power.qemu.Target)
likewise runs its states in a harness under qemu-ppc64le.

--self-test checks that the check can fail: it runs the check once as it
is, which must pass, then once with each of a few wrong models (a
deliberate fault monkeypatched into the model, one at a time), each of
which must be caught.  A fault that only one kind of instruction can show
(the carry out of the shifter, which only a flag-setting logical
instruction puts in C) is tried only where the proofs meet such an
instruction: in the shared object's support routines, not in llrint.

Exit status 0 when every form agrees (or, with --self-test, when the model
agrees and every fault is caught); 1 with a line naming the form, the
instruction and the state otherwise; 2 when the model cannot run on the
file (NotModelled, an ElfError).
"""

import argparse
import random
import sys

import capstone
import z3
from unicorn import UcError

from prover.core import elf_image
from prover.core.emulation import EmulatorStopped
from prover.core import instruction_sets
from prover.core import llrint_contract as contract
from prover.core import printing
from prover.core.proof_cache import Cache
from prover.core.symbolic_machine import Machine, NotModelled
from prover.core.term_values import Substitution, python_value

FUNCTION = "llrint"
SHIFT_COUNTS = (0, 1, 31, 32, 33, 63, 64, 255)

# The stack bytes compared, around sp0: room below for a push of many
# registers, and the caller's words just above.
WINDOW_BELOW = 128
WINDOW_ABOVE = 64


# The frame's bytes as Z3 constants, made once: a state seeds a few hundred
# of them, and most come back unchanged.
BYTE_TERMS = tuple(z3.BitVecVal(b, 8) for b in range(256))
BYTE_OF_TERM = {id(term): b for b, term in enumerate(BYTE_TERMS)}


def frame_of(stack):
    """The model's frame (offsets from sp0) holding the stack window's bytes."""
    return {k - WINDOW_BELOW: BYTE_TERMS[byte] for k, byte in enumerate(stack)}


def random_window(rng):
    """The stack window's bytes of a state: random, from sp0 - WINDOW_BELOW."""
    return bytearray(rng.getrandbits(8) for _ in range(WINDOW_BELOW + WINDOW_ABOVE))


def window_offset(rng, size, align=8):
    """An offset from sp0, a multiple of align, at which size bytes lie inside
    the stack window."""
    return align * rng.randrange(-(WINDOW_BELOW // align), (WINDOW_ABOVE - size) // align + 1)


def write_window(emulation, stack):
    """The stack window's bytes into the emulator's memory around its sp0."""
    emulation.uc.mem_write(emulation.stack_top - WINDOW_BELOW, bytes(stack))


def read_window(emulation):
    """The stack window's bytes as the emulator's memory holds them."""
    return bytes(emulation.uc.mem_read(emulation.stack_top - WINDOW_BELOW,
                                       WINDOW_BELOW + WINDOW_ABOVE))


def write_registers(emulation, state, stack_pointer):
    """The state's registers into the emulator, its stack pointer at sp0 plus
    the state's offset, and each of its frame registers (a frame pointer, a
    base register aimed into the window) at sp0 plus its own."""
    for name, value in state["regs"].items():
        emulation.write(name, value)
    emulation.write(stack_pointer, emulation.stack_top + state["sp"])
    write_frame_registers(emulation, state)


def at_frame(rng, state, name, displacement, size, isa, align=1):
    """The register name at sp0 plus an offset (state["frame_registers"], taken
    out of its random registers), so that the size bytes at name + displacement
    lie in the stack window and in the model's frame (isa's red zone below the
    state's stack pointer up to its incoming bytes above sp0): the base of a
    store, which the model lets write the frame only (an unoptimised build's
    frame pointer, a local's address), at a multiple of align from sp0 (which
    is 16-byte aligned).  False where no offset fits."""
    low = max(-WINDOW_BELOW, state["sp"] - isa.red_zone)
    high = min(WINDOW_ABOVE, isa.incoming_bytes) - size
    low, high = -(-low // align) * align, high // align * align
    if high < low:
        return False
    frame_register(state, name, align * rng.randrange(low // align, high // align + 1)
                   - displacement)
    return True


def frame_register(state, name, offset):
    """The register name at sp0 plus offset, taken out of the state's random
    registers: a base that the model must see as a place of the frame."""
    state["regs"].pop(name, None)
    state.setdefault("frame_registers", {})[name] = offset


def write_frame_registers(emulation, state):
    """The state's frame registers into the emulator, at its sp0 plus their offsets."""
    for name, offset in state.get("frame_registers", {}).items():
        emulation.write(name, emulation.stack_top + offset)


def model_frame_registers(machine, state, regs):
    """The state's frame registers into the model's registers regs, sp0 plus their
    offsets."""
    for name, offset in state.get("frame_registers", {}).items():
        regs[name] = z3.simplify(machine.sp0 + offset)
    return regs


def frame_registers_text(state):
    return "".join(f"{name}=sp0{offset:+d} "
                   for name, offset in state.get("frame_registers", {}).items())


def state_text(emulation, state, stack_pointer, extra="", digits=0):
    """A state as a difference's line shows it: its registers (in hex, at least
    digits digits), the stack pointer as sp0 plus its offset, its flags, what
    the instruction set adds (extra), sp0 and the stack window's bytes."""
    parts = [" ".join(f"{name}=0x{value:0{digits}x}" for name, value in state["regs"].items()),
             f"{stack_pointer}=sp0{state['sp']:+d}", frame_registers_text(state).rstrip(),
             *(f"{name}={int(value)}" for name, value in state.get("flags", {}).items()),
             extra, f"(sp0=0x{emulation.stack_top:x}); stack from sp0-{WINDOW_BELOW}: "
                    f"{bytes(state['stack']).hex()}"]
    return " ".join(part for part in parts if part)


def direction_machines(image, module, directions=tuple(contract.DIRECTIONS)):
    """{direction: a Machine of the module's model on llrint in the file}: one a
    direction, since a floating-point operation takes its machine's direction
    and the emulator's rounding field must say the same."""
    return {direction: Machine(image, module.Model(), FUNCTION, contract.DIRECTIONS[direction],
                               base=0)
            for direction in directions}


INTERESTING_DOUBLES = (
    0x0000000000000000, 0x8000000000000000,  # zeros
    0x0000000000000001, 0x800FFFFFFFFFFFFF,  # subnormals
    0x0010000000000000, 0x7FEFFFFFFFFFFFFF, 0xFFEFFFFFFFFFFFFF,  # the extremes
    0x7FF0000000000000, 0xFFF0000000000000,  # infinities
    0x7FF8000000000000, 0xFFF8000000000001, 0x7FF0000000000001,  # NaNs, quiet and signalling
    0x3FE0000000000000, 0xBFE0000000000000, 0x3FDFFFFFFFFFFFFF, 0x3FE0000000000001,  # 0.5
    0x3FF8000000000000, 0x4004000000000000, 0xC004000000000000,  # 1.5, 2.5, -2.5
    0x432FFFFFFFFFFFFF, 0x4330000000000001, 0x4340000000000000,  # 2^52 - 0.5, 2^52 + 1, 2^53
)


def interesting(bits, immediates=()):
    """Values that decide carries, borrows, signs and equalities."""
    mask = (1 << bits) - 1
    top = 1 << (bits - 1)
    values = [0, 1, 2, mask, mask - 1, top, top - 1, top + 1]
    for imm in immediates:
        for delta in (-1, 0, 1):
            values += [(imm + delta) & mask, (-imm + delta) & mask]
        values.append(~imm & mask)
    return values


def random_double(rng, doubles=INTERESTING_DOUBLES, around_bias=False):
    """A binary64 encoding that llrint's operations meet: one of the doubles, one
    in the rounding range or of the bias 2^52 (either sign), a tiny or a huge
    one, with around_bias one near 2^52 too (where the sum of the bias and x
    lies), or any 64 bits."""
    choice = rng.randrange(6 if around_bias else 5)
    if choice == 0:
        return rng.choice(doubles)
    if choice == 1:  # the rounding range, either sign
        return rng.getrandbits(1) << 63 | rng.randrange(1022, 1075) << 52 | rng.getrandbits(52)
    if choice == 2:  # the bias
        return rng.choice((0x4330000000000000, 0xC330000000000000))
    if choice == 3:  # tiny or huge
        exponent = rng.choice((0, 1, 2, 0x7FD, 0x7FE, 0x7FF))
        return rng.getrandbits(1) << 63 | exponent << 52 | rng.getrandbits(52)
    if choice == 4 and around_bias:
        return rng.getrandbits(1) << 63 | rng.randrange(0x432, 0x434) << 52 | rng.getrandbits(52)
    return rng.getrandbits(64)


def near(rng, value, bits):
    """value, or one of its neighbours."""
    return (value + rng.choice((0, 0, 1, -1))) & ((1 << bits) - 1)


def count_byte(rng):
    """A shift count: mostly one at a rule's edge, sometimes any byte."""
    return rng.choice(SHIFT_COUNTS) if rng.random() < 0.75 else rng.getrandbits(8)


def count_value(rng, bits):
    """A shift count in the low byte, random bits above it half of the time."""
    high = rng.getrandbits(bits - 8) << 8 if rng.random() < 0.5 else 0
    return high | count_byte(rng)


class Evaluator:
    """Terms of the model's state as Python values, sp0 replaced by Unicorn's stack."""

    def __init__(self, machine, stack_top):
        self.machine = machine
        self.substitution = (machine.sp0, z3.BitVecVal(stack_top, machine.sp0.size()))
        self.substituted = Substitution([self.substitution])

    def __call__(self, term):
        """The int or bool the term is, or None when it is not a constant."""
        if isinstance(term, bool):
            return term
        byte = BYTE_OF_TERM.get(id(term))
        if byte is not None:
            return byte  # a frame byte as it was seeded
        # Most terms are constants already: no substitution needed.
        return python_value(term if z3.is_bv_value(term) else self.substituted(term))

    def allowed(self, term, value, facts):
        """The model's term can be value, under facts (that a NaN result is a NaN)."""
        solver = z3.Solver()
        solver.add(facts)
        solver.add(z3.substitute(term, self.substitution) == value)
        return solver.check() == z3.sat


def shown(value, term=None):
    """A value for a difference's line: registers in hex, flags as 0 or 1."""
    if value is None:
        return str(z3.simplify(term))
    if isinstance(value, bool):
        return str(int(value))
    return f"0x{value:x}"


def chosen_successor(successors, before, evaluate):
    """The one successor whose added path condition holds for the concrete state."""
    holding = []
    for successor in successors:
        added = successor.path[len(before):]
        values = [evaluate(condition) for condition in added]
        if None in values:
            raise AssertionError("a path condition that is not decided by a concrete state: "
                                 f"{added}")
        if all(values):
            holding.append(successor)
    if len(holding) != 1:
        raise AssertionError(f"{len(holding)} of {len(successors)} successors hold")
    return holding[0]


def both_steps(target, machine, insn, state, evaluate):
    """The instruction run from one state by Unicorn and by the model:
    (stopped, before, emulated, after, facts), stopped a non-empty list when
    either of them stops, facts what the model's step assumed."""
    before = target.model_state(machine, insn, state)
    try:
        emulated = target.run_emulator(insn, state)
    except (UcError, EmulatorStopped) as error:
        return [f"{emulator_of(target)} stops: {error}"], before, None, None, []
    assumed = len(machine.assumptions)
    try:
        successors = machine.isa.step(machine, before.copy())
        after = chosen_successor(successors, before.path, evaluate)
    except (NotModelled, AssertionError) as error:
        return [f"the model: {error}"], before, emulated, None, []
    finally:
        # What this step assumed (a NaN result is a NaN) holds for this state
        # only: the machine's list would grow with every state.
        facts = machine.assumptions[assumed:]
        del machine.assumptions[assumed:]
    return [], before, emulated, after, facts


def readable_addresses(machine, size, past_unapplied=False):
    """Addresses aligned to size whose size bytes the model reads from the file.
    A relocation that is not applied there refuses the file (an ElfError), or
    with past_unapplied only that address: the model refuses its bytes."""
    found = set()
    for _, start, length in machine.places():
        first = (start + size - 1) // size * size
        for address in range(first, start + length - size + 1, size):
            try:
                if machine.image.read_only(address, size) is not None:
                    found.add(address)
            except elf_image.ElfError:
                if not past_unapplied:
                    raise
    return sorted(found)


def window_difference(model_frame, emulated, called, evaluate, emulator="Unicorn"):
    """The stack bytes: the model's frame against the emulator's memory."""
    found = []
    for k, byte in enumerate(emulated):
        offset = k - WINDOW_BELOW
        term = model_frame.get(offset)
        if term is None:
            if not called:
                found.append(f"stack byte at sp0{offset:+d}: the model lost it, "
                             f"{emulator} 0x{byte:02x}")
            continue
        value = BYTE_OF_TERM.get(id(term))
        if value is None:
            value = evaluate(term)
        if value != byte:
            found.append(f"stack byte at sp0{offset:+d}: {emulator} 0x{byte:02x}, model {term}")
    return found


def successor_differences(after, emulated_pc, evaluate, pc="pc", thumb_returns=False,
                          thumb=False):
    """Where the instruction goes: the return address a return went to, or the
    next pc, the model's (after) against the emulator's.  thumb_returns: a
    return may go to Thumb code (bit 0 set); thumb: the code is Thumb, which
    the emulator's pc shows by bit 0."""
    if after.returned_to is not None:
        if evaluate(after.returned_to) != emulated_pc:
            note = " (bit 0: Thumb)" if thumb_returns or thumb else ""
            return [f"returns to: Unicorn 0x{emulated_pc:x}{note}, model {after.returned_to}"]
        return []
    if (after.pc | 1 if thumb else after.pc) != emulated_pc:
        state = " in Thumb state" if thumb else ""
        return [f"next {pc}: Unicorn 0x{emulated_pc:x}, model 0x{after.pc:x}{state}"]
    return []


def register_differences(names, after, emulated, evaluate, facts, choice=True,
                         emulator="Unicorn"):
    """Each named register, the model's term (after) against the emulator's
    value (emulated[name]).  choice: a term that the state leaves open (a NaN
    result's encoding, the bits a write keeps) agrees when the emulator's
    value is one it allows under facts."""
    found = []
    for name in names:
        term = after.registers[name]
        value = evaluate(term)
        if value is None and choice and evaluate.allowed(term, emulated[name], facts):
            continue
        if value != emulated[name]:
            found.append(f"{name}: {emulator} 0x{emulated[name]:x}, model "
                         f"{shown(value, term)}")
    return found


def flag_differences(names, after, emulated_flags, evaluate):
    """Each named flag, the model's (after) against the emulator's."""
    found = []
    for name in names:
        value = evaluate(after.flags[name])
        if value != emulated_flags[name]:
            found.append(f"{name}: Unicorn {int(emulated_flags[name])}, model "
                         f"{shown(value, after.flags[name])}")
    return found


class EmulatorTarget:
    """What every instruction set's Target starts from: the file, its model's
    module, the emulator with the file mapped (an emulation.Emulation), one
    machine a direction (direction_machines), the to-nearest one the check's
    machine, and readable: {size: the addresses a load of size may aim at}."""

    def __init__(self, image, module, emulation, sizes, directions=tuple(contract.DIRECTIONS)):
        self.image, self.module, self.emulation = image, module, emulation
        self.machines = direction_machines(image, module, directions)
        self.machine = self.machines["to-nearest"]
        self.readable = {size: readable_addresses(self.machine, size) for size in sizes}

    def stepped(self, insn, state, direction):
        """The instruction run from the state by the emulator and by the
        direction's machine: (evaluate, stopped, before, emulated, after,
        facts), as both_steps gives them, with the Evaluator of the machine."""
        machine = self.machines[direction]
        evaluate = Evaluator(machine, self.emulation.stack_top)
        return (evaluate, *both_steps(self, machine, insn, state, evaluate))

    @staticmethod
    def model_registers(machine, state, stack_pointer, bits):
        """The state's registers as the model's constants of bits bits, the stack
        pointer and the frame registers sp0 plus their offsets."""
        regs = {name: z3.BitVecVal(value, bits) for name, value in state["regs"].items()}
        regs[stack_pointer] = z3.simplify(machine.sp0 + state["sp"])
        return model_frame_registers(machine, state, regs)


def patch(owner, attribute, make):
    """Replaces owner.attribute by make(original); returns the undo."""
    original = getattr(owner, attribute)
    setattr(owner, attribute, make(original))
    return lambda: setattr(owner, attribute, original)


def flag_dropped(bit):
    """A make for patch: a model's exception function (kind, a, b, rounding ->
    the exception bits an operation raises) that never raises bit."""
    def make(original):
        return lambda *arguments: original(*arguments) & ~bit
    return make


# ---- The check ----

def met_instructions(image, module, target):
    """{address: (instruction, whose)} of what the proofs decode in the file.

    llrint's instructions, exploring it in one direction (the same in every
    direction), and those of what else the target says a proof of the file
    runs (its own_instructions: armel's own __adddf3 and __subdf3, a Cortex-M
    image's __aeabi_dadd and __aeabi_dsub).
    """
    isa = module.Model()
    Machine(image, isa, FUNCTION, z3.RNE()).explore()
    met = {address: (insn, FUNCTION) for address, insn in isa.decoded.items()}
    own = getattr(target, "own_instructions", None)
    for name, instructions in own() if own else ():
        for insn in instructions:
            met.setdefault(insn.address, (insn, name))
    return {address: met[address] for address in sorted(met)}


def by_form(target, met):
    forms = {}
    for insn, _ in met.values():
        forms.setdefault(target.form(insn), []).append(insn)
    return forms


# capstone's groups of an instruction that moves the pc.
CONTROL_GROUPS = frozenset((capstone.CS_GRP_JUMP, capstone.CS_GRP_CALL, capstone.CS_GRP_RET,
                            capstone.CS_GRP_INT, capstone.CS_GRP_IRET))
PC_NAMES = frozenset(("pc", "rip", "eip", "ip"))


def file_independent(insn, isa):
    """The instruction touches nothing but registers and flags (no memory
    operand) and neither reads nor moves the pc: then its check is the same
    at any address of any file, for the same bytes and the same text.  A
    model with a decoder of its own says so itself (its file_independent);
    otherwise capstone's view of the instruction decides, and an instruction
    without one is taken as dependent.  A PC-relative immediate (adr) is
    shown as the address it names, so its text differs where its address
    does."""
    own = getattr(isa, "file_independent", None)
    if own is not None:
        return own(insn)
    try:
        decoded = getattr(insn, "insn", insn)  # a model's wrapper of capstone's instruction
        groups, operands = decoded.groups, decoded.operands
        read, written = decoded.regs_access()
    except (AttributeError, capstone.CsError):
        return False
    if CONTROL_GROUPS & set(groups):
        return False
    if any(op.type == capstone.CS_OP_MEM for op in operands):
        return False
    return not PC_NAMES & {decoded.reg_name(r) for r in (*read, *written)}


def form_key(cache, target, form, instructions, states, seed):
    """What a form's check depends on: the target and its model, the form,
    the states and the seed; the instructions' bytes and text, and, unless
    each is file_independent, their addresses and the file itself."""
    common = (type(target).__module__, type(target).__name__, target.machine.isa.name, form,
              states, seed)
    # The model's own view of each instruction, where it wraps capstone's
    # (armhf: the IT state it runs in).
    code = [(bytes(insn.bytes).hex(), insn.mnemonic, insn.op_str,
             sorted((k, v) for k, v in vars(insn).items()
                    if k not in ("address", "bytes") and isinstance(v, (bool, int, str))))
            for insn in instructions]
    if all(file_independent(insn, target.machine.isa) for insn in instructions):
        return cache.key("forms", *common, code)
    return cache.key("forms", *common, code, [insn.address for insn in instructions],
                     target.image.digest())


def check(target, forms, states, seed, cache=None, same=None):
    """{form: states checked}, and the first difference's text or None.

    Each form's states come from a generator seeded with the seed and the
    form, so that a form's check is the same whichever forms come before it.
    With a cache (proof_cache.Cache), a form whose check agreed in another
    program of this run is not run again; same, a dict, gets form -> the file
    it was run on."""
    cache = cache or Cache(None)
    checked = {}
    for form, instructions in forms.items():
        key = form_key(cache, target, form, instructions, states, seed) if cache.enabled else None
        with cache.turn(key):
            kept = cache.lookup(key) if key else None
            if kept is not None:
                checked[form] = kept["states"]
                if same is not None:
                    same[form] = kept["file"]
                continue
            count, text = check_form(target, form, instructions, states, seed)
            checked[form] = count
            if text:
                return checked, text
            if key:
                cache.store(key, {"file": target.image.elf.what, "form": form,
                                  "states": count})
    return checked, None


def check_form(target, form, instructions, states, seed):
    """(states checked, the first difference's text or None) of one form."""
    rng = random.Random(f"{seed} {form}")
    count = 0
    for k in range(states):
        insn = instructions[k % len(instructions)]
        for direction in target.directions(insn):
            state = target.random_state(rng, insn, direction)
            found = target.differences(insn, state, direction)
            if found:
                text = (f"DIFFERENCE in form '{form}': {insn.address:#x} "
                        f"[{bytes(insn.bytes).hex()}] {insn.mnemonic} {insn.op_str}"
                        f"{', ' + direction if len(target.directions(insn)) > 1 else ''}"
                        f", seed {seed}\n"
                        + "".join(f"    {line}\n" for line in found)
                        + f"    state: {target.show(state)}")
                return count, text
        count += 1
    return count, None


def print_forms(forms, checked, target, out, same=None):
    same = same or {}
    for form, instructions in forms.items():
        directions = len(target.directions(instructions[0]))
        where = " ".join(f"{insn.address:#x}" for insn in instructions)
        each = f" (each in {directions} directions)" if directions > 1 else ""
        print(f"  {form:<44} {checked.get(form, 0):5} states{each}, "
              f"{len(instructions)} instruction(s): {where}", file=out)
    if same:
        print(f"  {len(same)} of {len(forms)} forms agreed in this run already (the same "
              "check: file, instructions, states and seed), on "
              + ", ".join(sorted(set(same.values()))), file=out)


# A wrong model is first run on this many states per form: most faults show
# at once, and only one that does not is run on every state.
FIRST_STATES = 10


def self_test(target, forms, states, seed, out, cache=None, chosen=False):
    """The check passes as the model is, and fails under each fault.  The model
    as it is runs the check itself (so a cache serves both); a wrong model
    never reads or fills the cache.  chosen: forms are some of the file's
    (--form): a wrong model made for a form must be caught if one of them is
    that form, and one of any file is reported caught or not shown by them
    (in FIRST_STATES states a form)."""
    same = {}
    checked, difference = check(target, forms, states, seed, cache, same)
    if difference:
        print(difference, file=out)
        print("SELF-TEST FAILED: the model as it is already differs", file=out)
        return 1
    print(f"the model as it is: every form agrees ({sum(checked.values())} states"
          + (f"; {len(same)} of {len(forms)} forms checked in this run already, on "
             + ", ".join(sorted(set(same.values()))) if same else "") + ")", file=out)

    def unmet(fault):
        needs = fault[2]
        if needs and not any(needs[1](insn) for insns in forms.values() for insn in insns):
            # No form met can show it: llrint alone has no such instruction.
            return f"no {needs[0]}"
        return None

    def difference(fault):
        # The forms a wrong model is written for first: the check stops at
        # the first difference, and the others seldom show it.
        needs = fault[2]
        ordered = forms
        if needs:
            shows = {form: any(needs[1](insn) for insn in insns) for form, insns in forms.items()}
            ordered = {form: forms[form] for form in sorted(forms, key=lambda f: not shows[f])}
        _, text = check(target, ordered, min(states, FIRST_STATES), seed)
        # One that no chosen form is written for need not be caught: it
        # has the first states only.
        if not text and states > FIRST_STATES and not (chosen and not needs):
            _, text = check(target, ordered, states, seed)
        return text
    return faults_caught(target.mutations(), difference, out, lines=2, unmet=unmet,
                         optional=lambda fault: chosen and not fault[2])


def faults_caught(faults, difference, out, lines=1, unmet=lambda fault: None, label="",
                  optional=lambda fault: False):
    """Each fault, a wrong model (what, apply, ...), must make difference(fault)
    give a difference's text: apply() puts the fault in and returns its undo.
    Prints "caught: what" with the text's first lines, or "NOT CAUGHT: what",
    then the verdict (after label); returns 0 when every fault is caught, 1
    otherwise.  A fault for which unmet(fault) gives a reason is passed over,
    with it; one that is optional(fault) and not caught is reported as not
    shown here, and does not fail."""
    missed = []
    for fault in faults:
        what, apply = fault[:2]
        reason = unmet(fault)
        if reason:
            print(f"not met here: {what} ({reason})", file=out)
            continue
        undo = apply()
        try:
            text = difference(fault)
        finally:
            undo()
        if text:
            print(f"caught: {what}" + "".join(f"\n    {line.strip()}"
                                              for line in text.splitlines()[:lines]), file=out)
        elif optional(fault):
            print(f"not shown by these forms: {what}", file=out)
        else:
            print(f"NOT CAUGHT: {what}", file=out)
            missed.append(what)
    if missed:
        print(f"{label}SELF-TEST FAILED: {len(missed)} wrong model(s) pass the check", file=out)
        return 1
    print(f"{label}self-test: every wrong model is caught", file=out)
    return 0


def add_check_arguments(parser, states, each):
    """The file's arguments (elf_image), --states (random states per each, states
    by default), --seed and --self-test."""
    elf_image.add_file_arguments(parser)
    parser.add_argument("--states", type=int, default=states, help=f"random states per {each}")
    parser.add_argument("--seed", type=int, default=20261224)
    parser.add_argument("--self-test", action="store_true",
                        help="check that wrong models are caught")


def emulator_of(target):
    """What the target runs the instructions in: Unicorn unless it names another."""
    return getattr(target, "emulator", "Unicorn")


def target_class(emulator_module, name=None):
    """The emulator module's Target, or the one of its TARGETS that name names."""
    if name is None:
        return emulator_module.Target
    targets = getattr(emulator_module, "TARGETS", {})
    if name not in targets:
        raise NotModelled(emulator_module.__name__, f"no emulator {name} (the module has "
                          f"{', '.join(targets) or 'only its Target'})")
    return targets[name]


def main():
    parser = argparse.ArgumentParser(description=__doc__,
                                     formatter_class=argparse.RawDescriptionHelpFormatter)
    add_check_arguments(parser, 300, "form")
    parser.add_argument("--emulator", help="another emulator of the instruction set's "
                        "(its emulator module's TARGETS: mipsel's unicorn)")
    parser.add_argument("--form", action="append",
                        help="check this form only (repeated: these forms; as --list-forms "
                        "names them)")
    parser.add_argument("--list-forms", action="store_true",
                        help="print the forms the proofs meet, one a line, and check none")
    args = parser.parse_args()
    out = sys.stdout
    try:
        image = elf_image.load_image(args.path, args.member, args.debug_file)
        entry = instruction_sets.of_file(image)
        module = entry.model_module()
        target = target_class(entry.emulator_module(), args.emulator)(image, module)
        met = met_instructions(image, module, target)
        forms = by_form(target, met)
        if args.form:
            unmet = [form for form in args.form if form not in forms]
            if unmet:
                raise NotModelled(args.path, f"forms not met in the file: {', '.join(unmet)}")
            forms = {form: insns for form, insns in forms.items() if form in args.form}
    except (NotModelled, elf_image.ElfError) as error:
        print(f"NOT MODELLED: {error}", file=out)
        return 2
    if args.list_forms:
        for form in forms:
            print(form, file=out)
        return 0
    what = elf_image.file_label(args.path, args.member)
    owners = {}
    for _, whose in met.values():
        owners[whose] = owners.get(whose, 0) + 1
    print(f"== {what}: {target.machine.isa.name}, the instructions the proofs meet ("
          + ", ".join(f"{count} of {whose}" for whose, count in owners.items())
          + f") in {len(forms)} forms, {args.states} states per form, seed {args.seed}",
          file=out)
    cache = Cache.from_environment()
    if args.self_test:
        return self_test(target, forms, args.states, args.seed, out, cache,
                         chosen=bool(args.form))
    same = {}
    checked, difference = check(target, forms, args.states, args.seed, cache, same)
    print_forms(forms, checked, target, out, same)
    emulator = emulator_of(target)
    return printing.verdict(what, difference, f"the model and {emulator} differ",
                            f"every form agrees with {emulator}", out)


if __name__ == "__main__":
    sys.exit(main())
