#!/usr/bin/python3
# SPDX-License-Identifier: MIT
"""x86_64_model checked against this machine's own x86-64 processor.

Every instruction that the machine-code proof meets in llrint's x86-64 files
(the shared object and the archive member that the Debian packages ship,
when they are unpacked, and the objects that GCC 12 and Clang 14 make from
the source at -O2), and a table of further encodings of the forms that the
model implements (every condition of jcc, cmovcc and setcc, sar, not, 8-
and 16-bit writes, shifts of 32-bit operands by cl, the operand swaps and
condition changes of the broken copies), is run natively from many states:
random registers, flags (every combination of the six arithmetic flags,
twice, for the forms of a condition: jcc, cmovcc, setcc), XMM registers and
MXCSR exception flags, and the
operand values that matter (shift counts 0, 1, 31, 32, 33, 63, 64 and 255
with random bits above, values around the immediate, 0, all ones, the sign
bit, carries; for addsd/subsd zeros, subnormals, the extremes, infinities,
quiet and signalling NaNs, ties, the bias 2^52 with arguments of the
rounding range) in each of MXCSR's four rounding directions.  After each,
every general register, every arithmetic flag that the model defines, every
XMM register, MXCSR and the path taken (fall-through, branch target, ret's
return address and rsp) must be what the model computes.

The native side is a trampoline per instruction, written in assembly and
built with gcc into a shared object that ctypes loads: it loads a state from
a struct (XMM registers, MXCSR with ldmxcsr, RFLAGS with popfq, the general
registers but rsp), runs the instruction's bytes, and stores the state back
(pushfq, stmxcsr).  The instruction's bytes are the file's, except that a
jcc's or jmp's displacement is pointed at the trampoline's own "taken"
label; the model decodes the bytes where they run, from the loaded object.
A memory operand's base register points at a table in the struct, its index
stays inside it; ret returns to a landing label that the trampoline pushed.

Unicorn is not the reference here: Debian's Unicorn 2.0.1 leaves MXCSR's
exception flags clear after an inexact addsd.

--self-test checks that the check can fail: the model as it is must agree,
and each of a few wrong models (a fault monkeypatched into x86_64_model, one
at a time: a flag of addsd/subsd not raised, MXCSR's rounding ignored, a
carry inverted, a shift count masked to the wrong width, a 32-bit write
that keeps the upper half) must be caught.

Exit status 0 when every form agrees (with --self-test: when the model
agrees and every fault is caught); 1 with a line naming the form, the state
and the difference otherwise.
"""

import argparse
import ctypes
import pathlib
import random
import struct
import subprocess
import sys
import tempfile

import z3

from prover import ROOT
from prover.core import elf_image
from prover.x86 import x86_64_model as model
from prover.x86 import x86_64_native
from prover.x86.x86_64_model import X

HERE = pathlib.Path(__file__).resolve().parent

FUNCTION = "llrint"

# The library's compile options without the warnings (compile_ir's less the IR).
COMPILE_OPTIONS = ["-std=c++20", "-O2", "-fPIC", "-fvisibility=hidden", "-fno-exceptions",
                   "-fno-rtti"]

# Where the packages' files are when unpacked (dpkg-deb -x) into a root.
PACKAGED = (("usr/lib/x86_64-linux-gnu/libllrint.so.1", None),
            ("usr/lib/x86_64-linux-gnu/libllrint.a", "llrint.cpp.o"))

# Encodings beyond the files': forms the model implements that the shipped
# code does not contain, or contains in one variant only.  (bytes, what)
EXTRA_ENCODINGS = (
    [(bytes([0x70 + cc, 0x10]), "jcc rel8") for cc in range(16)]
    + [(bytes([0x0F, 0x80 + cc, 0, 0, 0, 0]), "jcc rel32") for cc in range(16)]
    + [(bytes([0x48, 0x0F, 0x40 + cc, 0xC2]), "cmovcc rax, rdx") for cc in range(16)]
    + [(bytes([0x0F, 0x40 + cc, 0xCE]), "cmovcc ecx, esi") for cc in range(16)]
    + [(bytes([0x0F, 0x90 + cc, 0xC0]), "setcc al") for cc in range(16)]
    + [(bytes([0x0F, 0x90 + cc, 0xE4]), "setcc ah") for cc in range(16)]
    + [
        (bytes.fromhex("e900000000"), "jmp rel32"),
        (bytes.fromhex("eb00"), "jmp rel8"),
        (bytes.fromhex("48c1f820"), "sar rax, 0x20"),
        (bytes.fromhex("c1f81f"), "sar eax, 0x1f"),
        (bytes.fromhex("48d3f8"), "sar rax, cl"),
        (bytes.fromhex("d3f8"), "sar eax, cl"),
        (bytes.fromhex("d3e8"), "shr eax, cl"),
        (bytes.fromhex("d3e0"), "shl eax, cl"),
        (bytes.fromhex("48d1e8"), "shr rax, 1"),
        (bytes.fromhex("48d1e0"), "shl rax, 1"),
        (bytes.fromhex("48f7d0"), "not rax"),
        (bytes.fromhex("f7d0"), "not eax"),
        (bytes.fromhex("f7d8"), "neg eax"),
        (bytes.fromhex("4829d0"), "sub rax, rdx"),
        (bytes.fromhex("4839d0"), "cmp rax, rdx"),
        (bytes.fromhex("4831d0"), "xor rax, rdx"),
        (bytes.fromhex("21d0"), "and eax, edx"),
        (bytes.fromhex("09d0"), "or eax, edx"),
        (bytes.fromhex("4885c0"), "test rax, rax"),
        (bytes.fromhex("a9ffff0f00"), "test eax, imm32"),
        (bytes.fromhex("4883e0f0"), "and rax, -16"),
        (bytes.fromhex("4883f8ff"), "cmp rax, -1"),
        (bytes.fromhex("4881e900000080"), "sub rcx, imm32 sign-extended"),
        (bytes.fromhex("80e9cd"), "sub cl, 0xcd"),
        (bytes.fromhex("80f4cd"), "xor ah, 0xcd"),
        (bytes.fromhex("00d1"), "add cl, dl"),
        (bytes.fromhex("6601d1"), "add cx, dx"),
        (bytes.fromhex("6689d1"), "mov cx, dx"),
        (bytes.fromhex("88d4"), "mov ah, dl"),
        (bytes.fromhex("b0cd"), "mov al, 0xcd"),
        (bytes.fromhex("48c7c0ffffffff"), "mov rax, -1 (imm32 sign-extended)"),
        (bytes.fromhex("488d04d500000080"), "lea rax, [rdx*8 - 2^31]"),
        (bytes.fromhex("8d4c5007"), "lea ecx, [rax + rdx*2 + 7]"),
        (bytes.fromhex("90"), "nop"),
        (bytes.fromhex("660f1f440000"), "nop word [rax + rax]"),
        (bytes.fromhex("f20f5cc8"), "subsd xmm1, xmm0 (swapped)"),
        (bytes.fromhex("f20f58ca"), "addsd xmm1, xmm2 (swapped)"),
        (bytes.fromhex("f2440f58c1"), "addsd xmm8, xmm1"),
        (bytes.fromhex("66490f6ec0"), "movq xmm0, r8"),
        (bytes.fromhex("664c0f7ec0"), "movq rax, xmm8"),
        (bytes.fromhex("f2440f1004c8"), "movsd xmm8, [rax + rcx*8]"),
        (bytes.fromhex("450f28c1"), "movaps xmm8, xmm9"),
    ]
)


# ---- The state struct the trampolines load and store ----

REGISTERS = model.GENERAL_REGISTERS
OFF_GPR = 0
OFF_RFLAGS = 128
OFF_MXCSR = 136
OFF_PATH = 144  # 0 fall-through, 1 the branch target, 2 ret's landing
OFF_PRE_RSP = 152  # rsp as the instruction sees it
OFF_XMM = 160
OFF_TABLE = 416  # 16 words that a memory operand reads
TABLE_WORDS = 16
STATE_SIZE = OFF_TABLE + 8 * TABLE_WORDS

PATHS = {0: "fall-through", 1: "branch", 2: "return"}

# RFLAGS: bit 1 is always set; IF (0x200) stays as the kernel has it (popfq
# in user mode cannot change it); DF, TF and AC stay clear.
RFLAGS_FIXED = 0x202
ARITHMETIC_FLAGS = sum(model.FLAG_BITS.values())


def trampoline(n, code, kind):
    """The assembly of case n: load, run code (bytes, or a jump to patch), store."""
    lines = [f".globl case_{n}", f".type case_{n}, @function", f"case_{n}:"]
    lines += ["push rbx", "push rbp", "push r12", "push r13", "push r14", "push r15",
              "mov [rip + state_ptr], rdi", "stmxcsr [rip + host_mxcsr]",
              "mov [rip + saved_rsp], rsp"]
    if kind == "ret":
        lines += [f"lea rax, [rip + .Llanding_{n}]", "push rax"]
    lines.append(f"mov [rdi + {OFF_PRE_RSP}], rsp")
    lines += [f"movdqu xmm{k}, [rdi + {OFF_XMM + 16 * k}]" for k in range(16)]
    lines += [f"ldmxcsr [rdi + {OFF_MXCSR}]", f"push qword ptr [rdi + {OFF_RFLAGS}]", "popfq"]
    lines += [f"mov {r}, [rdi + {OFF_GPR + 8 * k}]" for k, r in enumerate(REGISTERS)
              if r not in ("rsp", "rdi")]
    lines.append(f"mov rdi, [rdi + {OFF_GPR + 8 * REGISTERS.index('rdi')}]")
    lines += [f".globl insn_{n}", f"insn_{n}:"]
    if kind == "rel8":
        lines += [".byte " + ", ".join(f"0x{b:02x}" for b in code[:-1]),
                  f".byte .Ltarget_{n} - (. + 1)"]
    elif kind == "rel32":
        lines += [".byte " + ", ".join(f"0x{b:02x}" for b in code[:-4]),
                  f".long .Ltarget_{n} - (. + 4)"]
    else:
        lines.append(".byte " + ", ".join(f"0x{b:02x}" for b in code))
    # The exported labels are for ctypes; the code refers to the local ones,
    # which the assembler resolves (an exported symbol could be preempted).
    lines += ["mov qword ptr [rip + path_slot], 0", f"jmp .Ldone_{n}",
              f".globl target_{n}", f"target_{n}:", f".Ltarget_{n}:",
              "mov qword ptr [rip + path_slot], 1", f"jmp .Ldone_{n}",
              f".globl landing_{n}", f"landing_{n}:", f".Llanding_{n}:",
              "mov qword ptr [rip + path_slot], 2",
              f".Ldone_{n}:",
              "mov [rip + scratch], rdi", "mov rdi, [rip + state_ptr]"]
    lines += [f"mov [rdi + {OFF_GPR + 8 * k}], {r}" for k, r in enumerate(REGISTERS)
              if r != "rdi"]
    lines += ["pushfq", f"pop qword ptr [rdi + {OFF_RFLAGS}]", f"stmxcsr [rdi + {OFF_MXCSR}]"]
    lines += [f"movdqu [rdi + {OFF_XMM + 16 * k}], xmm{k}" for k in range(16)]
    lines += ["mov rax, [rip + scratch]",
              f"mov [rdi + {OFF_GPR + 8 * REGISTERS.index('rdi')}], rax",
              "mov rax, [rip + path_slot]", f"mov [rdi + {OFF_PATH}], rax",
              "ldmxcsr [rip + host_mxcsr]", "mov rsp, [rip + saved_rsp]",
              "pop r15", "pop r14", "pop r13", "pop r12", "pop rbp", "pop rbx", "ret"]
    return "\n".join(lines)


def build_harness(cases, workdir):
    """The shared object with one trampoline per case; returns the ctypes library."""
    text = [trampoline(n, code, kind) for n, (code, kind) in enumerate(cases)]
    text += [".bss", ".balign 16", "state_ptr: .skip 8", "host_mxcsr: .skip 8",
             "saved_rsp: .skip 8", "scratch: .skip 8", "path_slot: .skip 8"]
    return x86_64_native.build_library("\n".join(text), workdir, "harness")


def jump_kind(insn):
    """How the trampoline places the instruction: its displacement patched or not."""
    opcode = list(insn.opcode)
    if insn.id in model.JCCS or insn.id == X.X86_INS_JMP:
        if opcode[0] in (0xEB,) or 0x70 <= opcode[0] <= 0x7F:
            return "rel8"
        return "rel32"
    if insn.id == X.X86_INS_RET:
        return "ret"
    return "plain"


# ---- Random states ----

def interesting(bits, immediate=None):
    mask = (1 << bits) - 1
    values = [0, 1, mask, 1 << (bits - 1), (1 << (bits - 1)) - 1, (1 << (bits - 1)) + 1,
              mask - 1, 0x7FC00000 & mask, 0x7FBFFFFF & mask]
    if immediate is not None:
        values += [(immediate + d) & mask for d in (-1, 0, 1)] + [(-immediate) & mask]
    return values


SHIFT_COUNTS = (0, 1, 31, 32, 33, 63, 64, 255)


def double_bits(value):
    return struct.unpack("<Q", struct.pack("<d", value))[0]


INTERESTING_DOUBLES = [
    0x0000000000000000, 0x8000000000000000,  # zeros
    0x0000000000000001, 0x800FFFFFFFFFFFFF, 0x000FFFFFFFFFFFFF,  # subnormals
    0x0010000000000000, 0x8010000000000000, 0x0010000000000001,  # smallest normals
    0x7FEFFFFFFFFFFFFF, 0xFFEFFFFFFFFFFFFF, 0x7FE0000000000000,  # the largest
    0x7FF0000000000000, 0xFFF0000000000000,  # infinities
    0x7FF8000000000000, 0xFFF8000000000001, 0x7FFC000000000123,  # quiet NaNs
    0x7FF0000000000001, 0xFFF4000000000000, 0x7FF7FFFFFFFFFFFF,  # signalling NaNs
    0x4330000000000000, 0xC330000000000000,  # the bias +-2^52
    double_bits(0.5), double_bits(-0.5), double_bits(1.5), double_bits(2.5),
    0x3FDFFFFFFFFFFFFF, 0x3FE0000000000001,  # just below and above 0.5
    double_bits(2.0 ** 52 - 0.5), double_bits(-(2.0 ** 52 - 0.5)), double_bits(2.0 ** 53),
    0x432FFFFFFFFFFFFF, 0x4330000000000001,  # 2^52 - 0.5 and 2^52 + 1
]


def random_double(rng):
    choice = rng.randrange(5)
    if choice == 0:
        return rng.choice(INTERESTING_DOUBLES)
    if choice == 1:  # a fraction in the rounding range, either sign
        exponent = rng.randrange(1022, 1075)
        return rng.getrandbits(1) << 63 | exponent << 52 | rng.getrandbits(52)
    if choice == 2:  # a tie: an odd multiple of 1/2 from 0.5 up
        return double_bits(rng.choice((1, -1)) * (rng.getrandbits(rng.randrange(1, 52)) + 0.5))
    if choice == 3:  # tiny or huge
        exponent = rng.choice((0, 1, 2, 0x7FD, 0x7FE))
        return rng.getrandbits(1) << 63 | exponent << 52 | rng.getrandbits(52)
    return rng.getrandbits(64)


def registers_read(insn):
    """The general registers an instruction reads, with their operand widths."""
    read = []
    for op in insn.operands:
        if op.type == X.X86_OP_REG:
            name = insn.reg_name(op.reg)
            if not name.startswith("xmm"):
                read.append((name, op.size * 8))
        elif op.type == X.X86_OP_MEM:
            for reg in (op.mem.base, op.mem.index):
                if reg and insn.reg_name(reg) != "rip":
                    read.append((insn.reg_name(reg), 64))
    return read


def immediate_of(insn):
    for op in insn.operands:
        if op.type == X.X86_OP_IMM:
            return op.imm
    return None


def set_part(full, part, value):
    """full (64-bit) with the register part set to value."""
    mask = (1 << part.bits) - 1
    return (full & ~(mask << part.low)) | (value & mask) << part.low


def random_state(rng, insn, address_of_table):
    gpr = {r: rng.getrandbits(64) for r in REGISTERS}
    imm = immediate_of(insn)
    is_shift = insn.id in model.SHIFTS
    for name, bits in registers_read(insn):
        part = model.REGISTER_PARTS[name]
        if is_shift and name == "cl":
            gpr["rcx"] = set_part(gpr["rcx"], part, rng.choice(SHIFT_COUNTS))
        elif rng.random() < 0.6:
            gpr[part.full] = set_part(gpr[part.full], part, rng.choice(interesting(bits, imm)))
    # Registers used in the same instruction often hold related values.
    if rng.random() < 0.2:
        names = [n for n, _ in registers_read(insn) if not (is_shift and n == "cl")]
        if len(names) >= 2:
            a, b = (model.REGISTER_PARTS[n] for n in names[:2])
            value = (gpr[a.full] >> a.low) & ((1 << a.bits) - 1)
            delta = rng.choice((0, 1, -1))
            gpr[b.full] = set_part(gpr[b.full], b, value + delta)
    for op in insn.operands:
        if op.type == X.X86_OP_MEM and insn.id not in (X.X86_INS_LEA, X.X86_INS_NOP):
            # The base at the table, the index inside it.
            base, index = insn.reg_name(op.mem.base), insn.reg_name(op.mem.index)
            slots = TABLE_WORDS * 8 // op.mem.scale
            gpr[base] = address_of_table
            if op.mem.index:
                gpr[index] = rng.randrange(slots - op.size // op.mem.scale + 1)
    xmm = [rng.getrandbits(64) << 64 | random_double(rng) for _ in range(16)]
    if rng.random() < 0.3:
        # The bias and an argument of the rounding range, as llrint adds them.
        for k in range(16):
            xmm[k] = xmm[k] & ~((1 << 64) - 1) | rng.choice((0x4330000000000000,
                                                            0xC330000000000000))
        exponent = rng.randrange(1022, 1075)
        x = rng.getrandbits(1) << 63 | exponent << 52 | rng.getrandbits(52)
        k = rng.randrange(16)
        xmm[k] = xmm[k] & ~((1 << 64) - 1) | x
    rflags = RFLAGS_FIXED | (rng.getrandbits(12) & ARITHMETIC_FLAGS)
    mxcsr = (model.MXCSR_MASKED_NO_DAZ_NO_FTZ | rng.randrange(4) << model.MXCSR_ROUNDING_SHIFT
             | (rng.getrandbits(6) if rng.random() < 0.5 else 0))
    table = [random_double(rng) for _ in range(TABLE_WORDS)]
    return {"gpr": gpr, "rflags": rflags, "mxcsr": mxcsr, "xmm": xmm, "table": table}


# ---- Running natively ----

class StateBuffer:
    def __init__(self):
        self.buffer = ctypes.create_string_buffer(STATE_SIZE)
        self.address = ctypes.addressof(self.buffer)

    def store(self, state):
        b = self.buffer
        for k, r in enumerate(REGISTERS):
            struct.pack_into("<Q", b, OFF_GPR + 8 * k, state["gpr"][r])
        struct.pack_into("<Q", b, OFF_RFLAGS, state["rflags"])
        struct.pack_into("<Q", b, OFF_MXCSR, state["mxcsr"])
        struct.pack_into("<QQ", b, OFF_PATH, 0xDEAD, 0)
        for k, v in enumerate(state["xmm"]):
            struct.pack_into("<QQ", b, OFF_XMM + 16 * k, v & ((1 << 64) - 1), v >> 64)
        for k, v in enumerate(state["table"]):
            struct.pack_into("<Q", b, OFF_TABLE + 8 * k, v)

    def load(self):
        b = self.buffer
        gpr = {r: struct.unpack_from("<Q", b, OFF_GPR + 8 * k)[0]
               for k, r in enumerate(REGISTERS)}
        xmm = []
        for k in range(16):
            low, high = struct.unpack_from("<QQ", b, OFF_XMM + 16 * k)
            xmm.append(high << 64 | low)
        return {"gpr": gpr, "rflags": struct.unpack_from("<Q", b, OFF_RFLAGS)[0],
                "mxcsr": struct.unpack_from("<I", b, OFF_MXCSR)[0],
                "path": struct.unpack_from("<Q", b, OFF_PATH)[0],
                "pre_rsp": struct.unpack_from("<Q", b, OFF_PRE_RSP)[0], "xmm": xmm}


# ---- The model on the same state ----

def model_run(insn, state, pre_rsp, landing, table_address):
    """The model's state after insn, from concrete values; plus the Flow and NaN facts."""
    gpr = {r: z3.BitVecVal(state["gpr"][r], 64) for r in REGISTERS}
    gpr["rsp"] = z3.BitVecVal(pre_rsp, 64)
    flags = {name: model.defined_flag(z3.BoolVal(bool(state["rflags"] & bit)))
             for name, bit in model.FLAG_BITS.items()}
    xmm = [z3.BitVecVal(v, 128) for v in state["xmm"]]
    s = model.X86State(gpr, flags, xmm, z3.BitVecVal(state["mxcsr"], 32),
                       z3.BitVecVal(0x037F, 16))
    nan_facts = []

    def load(address, size, insn_):
        address = z3.simplify(address)
        if not z3.is_bv_value(address):
            raise AssertionError("a symbolic address in a concrete state")
        a = address.as_long()
        if a == pre_rsp and size == 8:
            return z3.BitVecVal(landing, 64)
        offset = a - table_address
        if offset % 8 or not 0 <= offset <= 8 * (TABLE_WORDS - 1) or size != 8:
            raise AssertionError(f"a load of {size} bytes at 0x{a:x}, outside the table")
        return z3.BitVecVal(state["table"][offset // 8], 64)

    def fp_operation(kind, a, b, rounding, insn_):
        def new_nan():
            bits = z3.BitVec(f"nan{len(nan_facts)}", 64)
            nan_facts.append(z3.fpIsNaN(model.to_float(bits)))
            return bits
        return model.ieee_result(kind, a, b, rounding, new_nan)

    # The instructions run where they are linked: their own address is rip.
    flow = model.execute(insn, s, model.Environment(load, fp_operation,
                                                    lambda address, insn_: z3.BitVecVal(address,
                                                                                        64)))
    return s, flow, nan_facts


def shown(term):
    term = z3.simplify(term)
    return f"0x{term.as_long():x}" if z3.is_bv_value(term) else str(term)


def simplified(term):
    """The term simplified; a value (most of a concrete state) as it is."""
    return term if z3.is_bv_value(term) or z3.is_true(term) or z3.is_false(term) \
        else z3.simplify(term)


def allowed(term, native, facts):
    """The native value is one that the model's term can take."""
    term = simplified(term)
    if z3.is_bv_value(term):
        return term.as_long() == native
    solver = z3.Solver()
    solver.add(facts)
    solver.add(term == native)
    return solver.check() == z3.sat


def differences(insn, state, native, after, flow, facts, addresses):
    found = []
    for r in REGISTERS:
        if not allowed(after.gpr[r], native["gpr"][r], facts):
            found.append(f"{r}: native 0x{native['gpr'][r]:016x}, model "
                         f"{shown(after.gpr[r])}")
    for name, bit in model.FLAG_BITS.items():
        flag = after.flags[name]
        defined = simplified(flag.defined)
        if z3.is_false(defined):
            continue
        if not z3.is_true(defined):
            found.append(f"{name}: definedness not decided: {defined}")
            continue
        value = z3.is_true(simplified(flag.value))
        if value != bool(native["rflags"] & bit):
            found.append(f"{name}: native {int(bool(native['rflags'] & bit))}, "
                         f"model {int(value)}")
    for k in range(16):
        if not allowed(after.xmm[k], native["xmm"][k], facts):
            found.append(f"xmm{k}: native 0x{native['xmm'][k]:032x}, model "
                         f"{shown(after.xmm[k])}")
    if not allowed(after.mxcsr, native["mxcsr"], facts):
        found.append(f"mxcsr: native 0x{native['mxcsr']:08x}, model "
                     f"{shown(after.mxcsr)}")
    # The path.
    next_address = insn.address + insn.size
    if flow.kind == "next":
        wanted = 0
    elif flow.kind == "jump":
        wanted = 1 if flow.target == addresses["target"] else None
    elif flow.kind == "branch":
        taken = z3.is_true(z3.simplify(flow.condition))
        if flow.target != addresses["target"]:
            wanted = None
        else:
            wanted = 1 if taken else 0
    else:
        returned = z3.simplify(flow.return_address)
        wanted = 2 if z3.is_bv_value(returned) and returned.as_long() == addresses["landing"] \
            else None
    if wanted is None or native["path"] != wanted:
        found.append(f"path: native {PATHS.get(native['path'], native['path'])}, model "
                     f"{flow.kind} to {flow.target if flow.target is not None else ''}"
                     f" (next 0x{next_address:x}, target 0x{addresses['target']:x})")
    return found


def show_state(state):
    regs = " ".join(f"{r}=0x{state['gpr'][r]:x}" for r in REGISTERS if r != "rsp")
    xmm = " ".join(f"xmm{k}=0x{v:032x}" for k, v in enumerate(state["xmm"]))
    return (f"{regs} rflags=0x{state['rflags']:x} mxcsr=0x{state['mxcsr']:x} {xmm} "
            f"table={[hex(v) for v in state['table']]}")


# ---- The instructions to check ----

def file_instructions(path, member):
    """(bytes, where) of each instruction of llrint in one ELF file."""
    image = elf_image.load_image(path, member)
    function = image.function(FUNCTION)
    code = image.fetch(function.address, function.size)
    md = model.disassembler()
    found, offset = [], 0
    while offset < len(code):
        insn = model.decode_one(code[offset:], function.address + offset, md)
        found.append((bytes(insn.bytes), f"{pathlib.Path(path).name} 0x{insn.address:x}"))
        offset += insn.size
    return found


def compiled_objects(workdir):
    """llrint.cpp as GCC 12 and Clang 14 compile it at -O2."""
    objects = []
    for compiler in ("g++", "clang++-14"):
        output = workdir / f"llrint-{compiler}.o"
        subprocess.run([compiler, *COMPILE_OPTIONS, "-I", str(ROOT / "include"), "-c",
                        str(ROOT / "src" / "llrint.cpp"), "-o", str(output)], check=True)
        objects.append((output, None))
    return objects


# The forms whose outcome is a condition of the arithmetic flags run from
# every combination of those flags (with the rest of the state random), a
# round of them for every FLAGS_PER_ROUND states asked for (400: two rounds,
# each combination twice), rather than from random flags.
CONDITIONAL = model.JCCS | model.CMOVS | model.SETS
FLAG_COMBINATIONS = tuple(sum(bit for k, bit in enumerate(model.FLAG_BITS.values())
                              if n >> k & 1) for n in range(1 << len(model.FLAG_BITS)))
FLAGS_PER_ROUND = 200


def check(cases, harness, states, seed, out, stop_at_first=False):
    """Runs every case; returns ({form: [(bytes, states checked, where)]}, agreed)."""
    rng = random.Random(seed)
    md = model.disassembler()
    buffer = StateBuffer()
    table_address = buffer.address + OFF_TABLE
    per_form, agreed = {}, True
    for n, (code, kind, where) in enumerate(cases):
        address = ctypes.cast(getattr(harness, f"insn_{n}"), ctypes.c_void_p).value
        addresses = {name: ctypes.cast(getattr(harness, f"{name}_{n}"), ctypes.c_void_p).value
                     for name in ("target", "landing")}
        insn = model.decode_one(ctypes.string_at(address, len(code)), address, md)
        form = model.form_of(insn)
        runner = getattr(harness, f"case_{n}")
        runner.argtypes = [ctypes.c_void_p]
        runner.restype = None
        count = states * (4 if insn.id in (X.X86_INS_ADDSD, X.X86_INS_SUBSD) else 1)
        # A condition reads the flags alone: every combination, in rounds.
        flag_rounds = states // FLAGS_PER_ROUND if insn.id in CONDITIONAL else 0
        if flag_rounds:
            count = len(FLAG_COMBINATIONS) * flag_rounds
        checked = 0
        for k in range(count):
            state = random_state(rng, insn, table_address)
            if flag_rounds:
                state["rflags"] = RFLAGS_FIXED | FLAG_COMBINATIONS[k % len(FLAG_COMBINATIONS)]
            buffer.store(state)
            runner(buffer.address)
            native = buffer.load()
            after, flow, facts = model_run(insn, state, native["pre_rsp"], addresses["landing"],
                                           table_address)
            found = differences(insn, state, native, after, flow, facts, addresses)
            if found:
                print(f"DIFFERENCE in {form} ({insn.mnemonic} {insn.op_str}, bytes "
                      f"{code.hex(' ')}, from {where}):", file=out)
                for line in found:
                    print(f"    {line}", file=out)
                print(f"    state: {show_state(state)}", file=out)
                agreed = False
                if stop_at_first:
                    return per_form, agreed
                break
            checked += 1
        per_form.setdefault(form, []).append((insn.bytes.hex(), checked, where))
    return per_form, agreed


# ---- Wrong models that the check must catch ----
#
# Each is a fault put into x86_64_model (monkeypatched, one at a time) of a
# kind the model could plausibly have: the check must find a difference.

def _faults():
    original = {name: getattr(model, name) for name in
                ("sse_exceptions", "mxcsr_rounding", "add_flags", "SHIFT_COUNT_MASKS")}
    original_write = model.X86State.write

    def without(bit):
        return lambda kind, a, b, rounding: original["sse_exceptions"](kind, a, b, rounding) \
            & (model.MXCSR_EXCEPTION_FLAGS & ~bit)

    def upper_half_kept(self, name, value):
        part = model.REGISTER_PARTS[name]
        if part.bits == 32 and not part.full.startswith("xmm"):
            self.gpr[part.full] = z3.Concat(z3.Extract(63, 32, self.gpr[part.full]), value)
            return
        original_write(self, name, value)

    def carry_inverted(a, b, r):
        flags = original["add_flags"](a, b, r)
        flags["cf"] = model.defined_flag(z3.Not(flags["cf"].value))
        return flags

    return original, original_write, {
        "addsd/subsd raise no inexact": ("sse_exceptions", without(model.MXCSR_INEXACT)),
        "addsd/subsd raise no denormal": ("sse_exceptions", without(model.MXCSR_DENORMAL)),
        "addsd/subsd raise no overflow": ("sse_exceptions", without(model.MXCSR_OVERFLOW)),
        "addsd/subsd raise no invalid": ("sse_exceptions", without(model.MXCSR_INVALID)),
        "MXCSR's rounding field ignored (always to nearest)":
            ("mxcsr_rounding", lambda mxcsr, insn: (original["mxcsr_rounding"](mxcsr, insn),
                                                    z3.RNE())[1]),
        "the carry of an addition inverted": ("add_flags", carry_inverted),
        "a 64-bit shift count masked to 7 bits": ("SHIFT_COUNT_MASKS", {64: 0x7F, 32: 0x1F}),
        "a 32-bit shift count masked to 6 bits": ("SHIFT_COUNT_MASKS", {64: 0x3F, 32: 0x3F}),
        "a 32-bit write keeps the upper half": ("write", upper_half_kept),
    }


# A wrong model is first run on this many states per encoding.
FIRST_STATES = 4


def self_test(cases, harness, states, seed, out):
    """The model must agree, and each wrong model must be caught."""
    import io
    _, agreed = check(cases, harness, states, seed, io.StringIO())
    print(f"the model as it is: {'agrees' if agreed else 'DISAGREES'}", file=out)
    ok = agreed
    original, original_write, faults = _faults()
    for what, (name, replacement) in faults.items():
        if name == "write":
            model.X86State.write = replacement
        else:
            setattr(model, name, replacement)
        try:
            # A few states per encoding first: most faults show at once, and
            # only one that does not is run on every state.
            text = io.StringIO()
            _, agreed = check(cases, harness, min(states, FIRST_STATES), seed, text,
                              stop_at_first=True)
            if agreed and states > FIRST_STATES:
                text = io.StringIO()
                _, agreed = check(cases, harness, states, seed, text, stop_at_first=True)
        finally:
            model.X86State.write = original_write
            for key, value in original.items():
                setattr(model, key, value)
        first = next((line for line in text.getvalue().splitlines()
                      if line.startswith("DIFFERENCE")), "")
        print(f"{'caught' if not agreed else 'NOT CAUGHT'}: {what}"
              f"{': ' + first if first else ''}", file=out)
        ok = ok and not agreed
    return ok


def main():
    parser = argparse.ArgumentParser(description=__doc__,
                                     formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--packages-root", action="append", default=[],
                        help="a root where the amd64 packages are unpacked (dpkg-deb -x)")
    parser.add_argument("--states", type=int, default=400,
                        help="random states per encoding (addsd/subsd get four times as many)")
    parser.add_argument("--seed", type=int, default=20261224)
    parser.add_argument("--self-test", action="store_true",
                        help="check that the check catches each of a few wrong models")
    args = parser.parse_args()
    md = model.disassembler()

    with tempfile.TemporaryDirectory() as directory:
        workdir = pathlib.Path(directory)
        sources = compiled_objects(workdir)
        for root in args.packages_root:
            for relative, member in PACKAGED:
                sources.append((pathlib.Path(root) / relative, member))
        encodings = {}
        for path, member in sources:
            for code, where in file_instructions(path, member):
                encodings.setdefault(code, where)
        for code, what in EXTRA_ENCODINGS:
            encodings.setdefault(code, f"table: {what}")
        cases = []
        for code, where in encodings.items():
            cases.append((code, jump_kind(model.decode_one(code, 0, md)), where))
        harness = build_harness([(c, k) for c, k, _ in cases], workdir)

        if args.self_test:
            if self_test(cases, harness, args.states, args.seed, sys.stdout):
                print("the check agrees with the model and catches every wrong model")
                return 0
            print("FAILED: the self-test")
            return 1
        per_form, agreed = check(cases, harness, args.states, args.seed, sys.stdout)
        for form in sorted(per_form):
            entries = per_form[form]
            total = sum(c for _, c, _ in entries)
            print(f"{form:<28} {len(entries):3} encoding(s), {total:6} states")
        if not agreed:
            print("FAILED: the model and this processor disagree")
            return 1
        print(f"every form agrees: {len(per_form)} forms, {len(cases)} encodings")
        return 0


if __name__ == "__main__":
    sys.exit(main())
