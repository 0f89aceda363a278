#!/usr/bin/python3
# SPDX-License-Identifier: MIT
"""ia32_model's x87 and SSE2 instructions checked against this machine's processor.

    python3 -m prover.x86.ia32_native_check [FILE ...] [--states N] [--seed S] [--self-test]

This x86-64 host runs 32-bit i386 programs natively: a small program, built
by i686-linux-gnu-gcc from a C main and generated assembly, runs each
floating-point instruction form of the model from a state that it loads
with frstor (the x87 control word, the exception flags, TOP, the tag word
and the registers), ldmxcsr and movdqu (MXCSR, xmm0, xmm1), with eax
pointing at a 16-byte table that holds the memory operand; after the
instruction it stores the state with fsave, stmxcsr and movdqu.  The model
(ia32_model.execute) runs the same bytes, decoded by capstone, on the same
state.  Then these must agree: the x87 control word, the status word's
exception flags (IE DE ZE OE UE PE) and its stack fault bit, the stack's
depth (from TOP and the tag word) and each register on it (a NaN result of
an operation is any quiet NaN in the model, so there the processor's value
must be one), MXCSR, xmm0, xmm1 and the table's bytes.  Unicorn is not the
reference for these: Debian's Unicorn 2.0.1 keeps the x87 precision field
but raises no exception flag in the status word, and none in MXCSR.

The forms are those of every x87 and SSE2 arithmetic or move instruction
the proofs meet in llrint's i386 and i686-sse2 code, with a memory operand
at [eax] where the code has one at [esp + d] or [edi + edx*8 + d] (the
operation does not depend on the address; the integer instructions and the
addressing are checked in Unicorn, x86/ia32_emulator.py), and the forms of the
broken copies (fsubr, fnop).  Each FILE named (an ELF file or PATH:MEMBER)
is explored by the model, and every x87 or SSE2 form met there must be in
the table here, so that a rebuilt library with a new form is not skipped.

States: control words with every exception masked, each rounding field and
precision fields 24, 53 and 64 bits; caller's exception flags random; stack
depths 0 to 7 (the forms that need more stop in the model and are skipped
for that state, as the prover would stop); register values that are doubles
(zeros, subnormals, the extremes, infinities, NaNs quiet and signalling, the
bias 2^52 and arguments of the rounding range, ties) and extended values
that are no doubles (64-bit significands, beyond the double range, just
below 2^-1022, where a store overflows, underflows or rounds); memory
operands the same doubles.

--self-test: the check as it is must pass, and each of a few wrong models
(a fault monkeypatched into ia32_model: fld raising no denormal flag, the
precision field ignored, a store that raises no inexact, a store rounding
to nearest whatever the rounding field, underflow detected before rounding,
addsd's inexact not raised, fxch not swapping) must be caught.

Exit status 0 when every form agrees (with --self-test: the model agrees and
every fault is caught); 1 with the form, the state and the difference
otherwise; 2 when the program cannot be built or a file's form is missing.
"""

import argparse
import pathlib
import random
import struct
import subprocess
import sys
import tempfile

import z3

from prover.core import binary64_exact
from prover.core.instruction_check import INTERESTING_DOUBLES, flag_dropped, patch
from prover.x86 import ia32_model as model
from prover.x86 import x86_64_model

HERE = pathlib.Path(__file__).resolve().parent

COMPILER = "i686-linux-gnu-gcc"
TABLE_ADDRESS = 0x1000  # the model's eax: the table's address

# (bytes, what): each form as it runs here.
FORMS = (
    ("dd00", "fld m64"), ("d9c0", "fld st(0)"), ("d9c1", "fld st(1)"),
    ("dd10", "fst m64"), ("dd18", "fstp m64"), ("ddd8", "fstp st(0)"), ("ddd9", "fstp st(1)"),
    ("d9c9", "fxch st(1)"), ("dc00", "fadd m64"), ("dc20", "fsub m64"), ("dc28", "fsubr m64"),
    ("d938", "fnstcw m16"), ("d928", "fldcw m16"), ("d9d0", "fnop"),
    ("f20f58c1", "addsd xmm0, xmm1"), ("f20f5cc1", "subsd xmm0, xmm1"),
    ("f20f5cc8", "subsd xmm1, xmm0"),
    ("f20f1000", "movsd xmm0, m64"), ("f20f1100", "movsd m64, xmm0"),
    ("660f28c1", "movapd xmm0, xmm1"), ("660fefc1", "pxor xmm0, xmm1"),
    ("660fefc0", "pxor xmm0, xmm0"), ("660f73d020", "psrlq xmm0, 0x20"),
)

# The record the program reads and writes back, one per run.
OFF_FORM, OFF_IN, OFF_MXCSR, OFF_XMM, OFF_TABLE = 0, 4, 112, 116, 148
OFF_OUT, OFF_MXCSR_OUT, OFF_XMM_OUT = 164, 272, 276
RECORD = 320
SAVE_ST = 28  # the registers' offset in a 32-bit fsave image, 10 bytes each


def program_sources():
    """The C main and the assembly: run_k(record) for each form k."""
    asm = [".text"]
    for k, (code, _) in enumerate(FORMS):
        raw = bytes.fromhex(code)
        asm += [f".globl run_{k}", f"run_{k}:", "push %ebp", "push %ebx", "push %esi",
                "push %edi", "mov 20(%esp), %esi",
                f"frstor {OFF_IN}(%esi)", f"ldmxcsr {OFF_MXCSR}(%esi)",
                f"movdqu {OFF_XMM}(%esi), %xmm0", f"movdqu {OFF_XMM + 16}(%esi), %xmm1",
                f"lea {OFF_TABLE}(%esi), %eax",
                ".byte " + ", ".join(f"0x{b:02x}" for b in raw),
                f"fsave {OFF_OUT}(%esi)", f"stmxcsr {OFF_MXCSR_OUT}(%esi)",
                f"movdqu %xmm0, {OFF_XMM_OUT}(%esi)", f"movdqu %xmm1, {OFF_XMM_OUT + 16}(%esi)",
                "fninit", "pop %edi", "pop %esi", "pop %ebx", "pop %ebp", "ret"]
    asm.append('.section .note.GNU-stack,"",@progbits')
    table = ", ".join(f"run_{k}" for k in range(len(FORMS)))
    c = "\n".join([
        "#include <stdio.h>",
        "#include <unistd.h>",
        *[f"void run_{k}(unsigned char *);" for k in range(len(FORMS))],
        f"static void (*const runs[])(unsigned char *) = {{{table}}};",
        "int main(void) {",
        f"  static unsigned char record[{RECORD}] __attribute__((aligned(16)));",
        f"  while (fread(record, {RECORD}, 1, stdin) == 1) {{",
        "    unsigned form = record[0] | record[1] << 8;",
        f"    if (form >= {len(FORMS)}) return 2;",
        "    runs[form](record);",
        f"    if (fwrite(record, {RECORD}, 1, stdout) != 1) return 3;",
        "  }",
        "  return 0;",
        "}"])
    return c, "\n".join(asm)


def build_program(workdir):
    c, asm = program_sources()
    (workdir / "runner.c").write_text(c)
    (workdir / "forms.S").write_text(asm)
    program = workdir / "runner"
    subprocess.run([COMPILER, "-O1", "-msse2", "-o", str(program), str(workdir / "runner.c"),
                    str(workdir / "forms.S")], check=True)
    return program


# ---- Values ----

# A signalling NaN with its sign set, and the bias +-2^52.
DOUBLES = INTERESTING_DOUBLES + (0xFFF4000000000000, 0x4330000000000000, 0xC330000000000000)


def random_double(rng):
    choice = rng.randrange(5)
    if choice == 0:
        return rng.choice(DOUBLES)
    if choice == 1:  # the rounding range, either sign
        return rng.getrandbits(1) << 63 | rng.randrange(1022, 1075) << 52 | rng.getrandbits(52)
    if choice == 2:
        return rng.choice((0x4330000000000000, 0xC330000000000000))
    if choice == 3:
        exponent = rng.choice((0, 1, 2, 0x7FD, 0x7FE, 0x7FF))
        return rng.getrandbits(1) << 63 | exponent << 52 | rng.getrandbits(52)
    return rng.getrandbits(64)


# Extended values that are no doubles, where a store to double decides a flag:
# just below 2^-1022 (rounds to it, or stays below), a tie at the smallest
# subnormal, beyond the largest double, a tie of two doubles near 2^52.
EXTENDED = (
    (16383 - 1023) << 64 | 0xFFFFFFFFFFFFFFFF, (16383 - 1023) << 64 | 0xFFFFFFFFFFFFF800,
    (16383 - 1075) << 64 | 1 << 63, (16383 - 1076) << 64 | 0xC000000000000000,
    (16383 + 1023) << 64 | 0xFFFFFFFFFFFFFC00, (16383 + 1023) << 64 | 0xFFFFFFFFFFFFFFFF,
    (16383 + 1024) << 64 | 1 << 63, (16383 + 52) << 64 | 1 << 63 | 1 << 10,
)


def random_extended(rng):
    """(80-bit canonical encoding, known width): a double's, or a wider value."""
    if rng.random() < 0.6:
        return binary64_exact.extended(random_double(rng)), 53
    if rng.random() < 0.5:
        return rng.getrandbits(1) << 79 | rng.choice(EXTENDED), 64
    sign = rng.getrandbits(1) << 79
    exponent = rng.choice((16383 + rng.randrange(-80, 80), 16383 - 1022 - rng.randrange(0, 3),
                           16383 + 1023 + rng.randrange(0, 3), 16383 - 1075, 16383 + 52,
                           rng.randrange(1, 0x7FFF)))
    fraction = rng.getrandbits(63)
    if rng.random() < 0.3:  # a double's significand with one more bit: a tie for doubles
        fraction = (rng.getrandbits(52) << 11) | 1 << 10
    return sign | exponent << 64 | 1 << 63 | fraction, 64


def width_of(bits80):
    """53 when the value is a double's (any NaN too), else 64."""
    encoding, exact = model.as_double(z3.BitVecVal(bits80, 80))
    return 53 if z3.is_true(z3.simplify(exact)) else 64


# ---- States ----

def random_state(rng, form_index):
    code, what = FORMS[form_index]
    rounding = rng.randrange(4)
    precision = rng.choice((0, 2, 2, 3, 3))
    control = 0x0040 | model.X87_MASKS | precision << 8 | rounding << 10
    depth = rng.randrange(0, 8) if rng.random() < 0.3 else rng.randrange(1, 3)
    stack = [random_extended(rng) for _ in range(depth)]
    top = rng.randrange(8)
    table = bytearray(rng.getrandbits(8) for _ in range(16))
    if what.endswith("m16") and "fldcw" in what:
        word = 0x0040 | model.X87_MASKS | rng.choice((0, 2, 3)) << 8 | rng.randrange(4) << 10
        table[0:2] = word.to_bytes(2, "little")
    else:
        operand = rng.choice(DOUBLES) if rng.random() < 0.4 else random_double(rng)
        table[0:8] = operand.to_bytes(8, "little")
    mxcsr = x86_64_model.MXCSR_MASKED_NO_DAZ_NO_FTZ | rng.randrange(4) << 13 \
        | rng.getrandbits(6) if rng.random() < 0.5 else \
        x86_64_model.MXCSR_MASKED_NO_DAZ_NO_FTZ | rng.randrange(4) << 13
    xmm = [rng.getrandbits(64) << 64 | random_double(rng) for _ in range(2)]
    return {"control": control, "exceptions": rng.getrandbits(6) if rng.random() < 0.3 else 0,
            "stack": stack, "top": top, "table": bytes(table), "mxcsr": mxcsr, "xmm": xmm}


def save_image(control, status_flags, top, stack):
    """A 32-bit fsave/frstor image: the environment and st(0)..st(7)."""
    depth = len(stack)
    # st(i) is physical register (top + i) & 7; the others are empty (tag 11).
    tag = 0
    for physical in range(8):
        i = (physical - top) % 8
        tag |= (0 if i < depth else 3) << (2 * physical)
    image = bytearray(108)
    struct.pack_into("<HxxHxxHxx", image, 0, control, status_flags | top << 11, tag)
    for i, (bits80, _) in enumerate(stack):
        image[SAVE_ST + 10 * i:SAVE_ST + 10 * i + 10] = bits80.to_bytes(10, "little")
    return image


def record_of(form_index, state):
    record = bytearray(RECORD)
    struct.pack_into("<I", record, OFF_FORM, form_index)
    # frstor pushes the stack so that TOP ends at state["top"].
    record[OFF_IN:OFF_IN + 108] = save_image(state["control"], state["exceptions"],
                                            state["top"], state["stack"])
    struct.pack_into("<I", record, OFF_MXCSR, state["mxcsr"])
    for k, value in enumerate(state["xmm"]):
        record[OFF_XMM + 16 * k:OFF_XMM + 16 * k + 16] = value.to_bytes(16, "little")
    record[OFF_TABLE:OFF_TABLE + 16] = state["table"]
    return record


def native_after(record):
    """What the processor left: control, status, depth, registers, MXCSR, xmm, table."""
    control, status, tag = struct.unpack_from("<HxxHxxHxx", record, OFF_OUT)
    top = status >> 11 & 7
    depth = 0
    for i in range(8):
        if tag >> (2 * ((top + i) % 8)) & 3 == 3:
            break
        depth += 1
    stack = [int.from_bytes(record[OFF_OUT + SAVE_ST + 10 * i:OFF_OUT + SAVE_ST + 10 * i + 10],
                            "little") for i in range(depth)]
    return {"control": control, "status": status, "depth": depth, "stack": stack,
            "mxcsr": struct.unpack_from("<I", record, OFF_MXCSR_OUT)[0],
            "xmm": [int.from_bytes(record[OFF_XMM_OUT + 16 * k:OFF_XMM_OUT + 16 * k + 16],
                                   "little") for k in range(2)],
            "table": bytes(record[OFF_TABLE:OFF_TABLE + 16])}


def run_native(program, records):
    done = subprocess.run([str(program)], input=b"".join(records), capture_output=True,
                          check=True)
    out = done.stdout
    return [bytearray(out[k * RECORD:(k + 1) * RECORD]) for k in range(len(records))]


# ---- The model on the same state ----

class Concrete:
    """A model environment over the 16-byte table; fresh NaNs remembered."""

    def __init__(self, table):
        self.memory = bytearray(table)
        self.facts = []

    def load(self, address, size, insn):
        offset = z3.simplify(address).as_long() - TABLE_ADDRESS
        if not 0 <= offset <= 16 - size:
            raise AssertionError(f"a read outside the table at offset {offset}")
        return z3.BitVecVal(int.from_bytes(self.memory[offset:offset + size], "little"),
                            8 * size)

    def store(self, address, value, insn):
        offset = z3.simplify(address).as_long() - TABLE_ADDRESS
        size = value.size() // 8
        value = z3.simplify(value)
        if not z3.is_bv_value(value):
            raise AssertionError(f"a store of an undecided value {value}")
        self.memory[offset:offset + size] = value.as_long().to_bytes(size, "little")

    def new_nan(self, bits, condition):
        nan = z3.FreshConst(z3.BitVecSort(bits), "nan")
        self.facts.append(condition(nan))
        return nan

    def environment(self):
        return model.Environment(self.load, self.store, lambda *a: None, self.new_nan,
                                 lambda bits: z3.FreshConst(z3.BitVecSort(bits), "unknown"),
                                 lambda address: z3.BitVecVal(address, 32),
                                 lambda insn, offset: z3.BitVecVal(0, 32))


def model_after(insn, state):
    """(what the model leaves, in native_after's terms, and its facts) or (None, why)."""
    ia = model.IA32State(
        {name: z3.BitVecVal(0, 32) for name in model.GENERAL_REGISTERS},
        {name: x86_64_model.defined_flag(z3.BoolVal(False)) for name in x86_64_model.FLAGS},
        [z3.BitVecVal(v, 128) for v in state["xmm"]] + [z3.BitVecVal(0, 128)] * 6,
        z3.BitVecVal(state["mxcsr"], 32), z3.BitVecVal(state["control"], 16),
        z3.BitVecVal(state["exceptions"], 6),
        [model.X87Entry(z3.BitVecVal(bits, 80), width) for bits, width in state["stack"]])
    ia.gpr["eax"] = z3.BitVecVal(TABLE_ADDRESS, 32)
    env = Concrete(state["table"])
    try:
        model.execute(insn, ia, env.environment())
    except model.NotModelled as error:
        return None, str(error)
    return {"control": ia.x87_control, "exceptions": ia.x87_exceptions,
            "depth": len(ia.x87_stack), "stack": [e.bits for e in ia.x87_stack],
            "mxcsr": ia.mxcsr, "xmm": ia.xmm[:2], "table": bytes(env.memory)}, env.facts


def agrees(term, value, facts):
    term = z3.simplify(term)
    if z3.is_bv_value(term):
        return term.as_long() == value
    solver = z3.Solver()
    solver.add(facts)
    solver.add(term == value)
    return solver.check() == z3.sat


def differences(insn, state, native):
    after, facts = model_after(insn, state)
    if after is None:
        return None  # the model stops here, as the prover would
    found = []
    if z3.simplify(after["control"]).as_long() != native["control"]:
        found.append(f"control word: processor 0x{native['control']:04x}, model "
                     f"0x{z3.simplify(after['control']).as_long():04x}")
    exceptions = z3.simplify(after["exceptions"]).as_long()
    if exceptions != native["status"] & 0x3F:
        found.append(f"exception flags: processor 0x{native['status'] & 0x3F:02x}, model "
                     f"0x{exceptions:02x}")
    if native["status"] & 0x40:
        found.append("the processor raised a stack fault")
    if after["depth"] != native["depth"]:
        found.append(f"x87 depth: processor {native['depth']}, model {after['depth']}")
    else:
        for i, (term, value) in enumerate(zip(after["stack"], native["stack"])):
            if not agrees(term, value, facts):
                found.append(f"st({i}): processor 0x{value:020x}, model {z3.simplify(term)}")
    if not agrees(after["mxcsr"], native["mxcsr"], facts):
        found.append(f"MXCSR: processor 0x{native['mxcsr']:08x}, model "
                     f"{z3.simplify(after['mxcsr'])}")
    for k in range(2):
        if not agrees(after["xmm"][k], native["xmm"][k], facts):
            found.append(f"xmm{k}: processor 0x{native['xmm'][k]:032x}, model "
                         f"{z3.simplify(after['xmm'][k])}")
    if after["table"] != native["table"]:
        found.append(f"table: processor {native['table'].hex()}, model {after['table'].hex()}")
    return found


def show(state):
    stack = " ".join(f"st({i})=0x{bits:020x}" for i, (bits, _) in enumerate(state["stack"]))
    return (f"control 0x{state['control']:04x}, flags 0x{state['exceptions']:02x}, TOP "
            f"{state['top']}, {stack or 'empty stack'}, MXCSR 0x{state['mxcsr']:08x}, "
            f"xmm0 0x{state['xmm'][0]:032x}, xmm1 0x{state['xmm'][1]:032x}, table "
            f"{state['table'].hex()}")


def check(program, instructions, states, seed):
    """{form: states compared}, and the first difference's text or None."""
    rng = random.Random(seed)
    cases = [(k, random_state(rng, k)) for k in range(len(FORMS)) for _ in range(states)]
    natives = run_native(program, [record_of(k, state) for k, state in cases])
    compared = {what: 0 for _, what in FORMS}
    for (k, state), record in zip(cases, natives):
        what = FORMS[k][1]
        found = differences(instructions[k], state, native_after(record))
        if found is None:
            continue
        compared[what] += 1
        if found:
            return compared, (f"DIFFERENCE in form '{what}' [{FORMS[k][0]}], seed {seed}\n"
                              + "".join(f"    {line}\n" for line in found)
                              + f"    state: {show(state)}")
    return compared, None


# ---- The forms the proofs meet ----

def met_forms(paths):
    """The x87 and SSE2 forms (mnemonic and operand kinds) in the files named."""
    from prover.core import elf_image
    from prover.core.symbolic_machine import Machine
    forms = set()
    for named in paths:
        path, _, member = named.partition(":")
        image = elf_image.load_image(path, member or None)
        isa = model.Model()
        Machine(image, isa, "llrint", z3.RNE()).explore()
        for insn in isa.decoded.values():
            if insn.id in FLOAT_IDS:
                forms.add(model.form_of(insn))
    return forms


FLOAT_IDS = None


def float_ids():
    X = model.X
    return {X.X86_INS_FLD, X.X86_INS_FST, X.X86_INS_FSTP, X.X86_INS_FXCH, X.X86_INS_FADD,
            X.X86_INS_FSUB, X.X86_INS_FSUBR, X.X86_INS_FNSTCW, X.X86_INS_FLDCW, X.X86_INS_FNOP,
            X.X86_INS_ADDSD, X.X86_INS_SUBSD, X.X86_INS_MOVSD, X.X86_INS_MOVAPD,
            X.X86_INS_PXOR, X.X86_INS_PSRLQ}


# ---- Wrong models ----

def mutations():
    def no_denormal(original):
        def double_to_extended(d):
            bits80, raised = original(d)
            return bits80, raised & ~model.X87_DENORMAL
        return double_to_extended

    def precision_ignored(original):
        def x87_arithmetic(kind, a80, a_width, b, control, new_nan, insn):
            return original(kind, a80, a_width, b, control | 0x0300, new_nan, insn)
        return x87_arithmetic

    def store_exact(original):
        def extended_to_double(bits80, rounding):
            stored, raised = original(bits80, rounding)
            return stored, raised & ~model.X87_INEXACT
        return extended_to_double

    def store_to_nearest(original):
        def extended_to_double(bits80, rounding):
            return original(bits80, z3.RNE())
        return extended_to_double

    def tiny_before_rounding(original):
        def range_flags(exact_wide, inexact, finite, largest, smallest):
            flags = original(exact_wide, inexact, finite, largest, smallest)
            # Tiny judged on a value one unit above the rounded one: just
            # below the smallest normal counts as tiny.
            return flags | model.bit(z3.And(finite, inexact, z3.fpEQ(z3.fpAbs(exact_wide),
                                                                      smallest)),
                                     model.X87_UNDERFLOW)
        return range_flags


    def fxch_keeps(original):
        def fxch(self):
            self.st(self.st_index(self.ops("st")[0]))
            return model.Flow("next")
        return fxch

    return [
        ("fld m64 raises no denormal flag", lambda: patch(model, "double_to_extended",
                                                          no_denormal)),
        ("fadd/fsub ignore the precision field (64 bits)",
         lambda: patch(model, "x87_arithmetic", precision_ignored)),
        ("fst m64 raises no inexact", lambda: patch(model, "extended_to_double", store_exact)),
        ("fst m64 rounds to nearest whatever the rounding field",
         lambda: patch(model, "extended_to_double", store_to_nearest)),
        ("underflow of a store detected before rounding",
         lambda: patch(model, "range_flags", tiny_before_rounding)),
        ("addsd/subsd raise no inexact", lambda: patch(x86_64_model, "sse_exceptions",
                                                       flag_dropped(x86_64_model.MXCSR_INEXACT))),
        ("fxch swaps nothing", lambda: patch(model.Executor, "fxch", fxch_keeps)),
    ]


# A wrong model is first run on this many states per form.
FIRST_STATES = 10


def main():
    global FLOAT_IDS
    parser = argparse.ArgumentParser(description=__doc__,
                                     formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("files", nargs="*", help="ELF files (PATH or PATH:MEMBER) whose "
                        "x87 and SSE2 forms must all be in the table")
    parser.add_argument("--states", type=int, default=150, help="states per form")
    parser.add_argument("--seed", type=int, default=20261224)
    parser.add_argument("--self-test", action="store_true")
    args = parser.parse_args()
    FLOAT_IDS = float_ids()
    md = model.disassembler()
    instructions = [next(md.disasm(bytes.fromhex(code), 0x20000, 1)) for code, _ in FORMS]
    known = {model.form_of(insn) for insn in instructions}
    try:
        missing = sorted(met_forms(args.files) - known)
    except (model.NotModelled, OSError) as error:
        print(f"CANNOT EXPLORE: {error}")
        return 2
    if missing:
        print(f"FORMS NOT IN THE TABLE: {', '.join(missing)}")
        return 2
    with tempfile.TemporaryDirectory() as directory:
        try:
            program = build_program(pathlib.Path(directory))
        except (subprocess.CalledProcessError, OSError) as error:
            print(f"CANNOT BUILD the i386 program: {error}")
            return 2
        print(f"== {len(FORMS)} x87 and SSE2 forms, {args.states} states each, seed "
              f"{args.seed}, on this processor (i386 code, natively)")
        if args.self_test:
            compared, difference = check(program, instructions, args.states, args.seed)
            if difference:
                print(difference)
                print("SELF-TEST FAILED: the model as it is already differs")
                return 1
            print(f"the model as it is: every form agrees ({sum(compared.values())} states)")
            missed = []
            for what, apply in mutations():
                undo = apply()
                try:
                    # A few states per form first: most faults show at once,
                    # and only one that does not is run on every state.
                    _, difference = check(program, instructions,
                                          min(args.states, FIRST_STATES), args.seed)
                    if not difference and args.states > FIRST_STATES:
                        _, difference = check(program, instructions, args.states, args.seed)
                finally:
                    undo()
                if difference:
                    print(f"caught: {what}\n    {difference.splitlines()[0]}\n    "
                          f"{difference.splitlines()[1].strip()}")
                else:
                    print(f"NOT CAUGHT: {what}")
                    missed.append(what)
            if missed:
                print(f"SELF-TEST FAILED: {len(missed)} wrong model(s) pass the check")
                return 1
            print("self-test: every wrong model is caught")
            return 0
        compared, difference = check(program, instructions, args.states, args.seed)
        for what, count in compared.items():
            print(f"  {what:<24} {count:5} states")
        if difference:
            print(difference)
            print("== FAILED: the model and this processor differ")
            return 1
        print("== every form agrees with this processor")
        return 0


if __name__ == "__main__":
    sys.exit(main())
