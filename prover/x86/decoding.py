# SPDX-License-Identifier: MIT
"""An x86 instruction's bytes checked against what capstone says they are.

The x86 models take an instruction's identity, operands and sizes from
capstone, whose view is not always the processor's.  capstone 4 does not
report a mandatory prefix (F2 of addsd, F3 of movq xmm, xmm/m64) among
the prefixes, and names some prefixed encodings as if the prefix were not
there: F3 66 REX.W 0F 7E is to the processor F3 0F 7E, movq xmm, xmm/m64,
and to capstone "movq r64, xmm".  An operand-size prefix on ret, jmp, jcc
or call makes a 16-bit return address or target (and in 64-bit mode a
displacement of another length on some processors); capstone reports the
prefix, and the models, which read neither, took such an instruction as
the unprefixed one.  So before a model executes an instruction, check()
accounts for every byte of it from the bytes themselves:

- the prefixes: the legacy prefixes from the start of the bytes, then in
  64-bit mode one REX, which must come last (a REX followed by another
  prefix is ignored by the processor); lock, segment overrides (also as
  branch hints), the address-size prefix, a repeated prefix or more than
  one prefix are refused.  The one legacy prefix left must be one the
  model gives a meaning to:
  - for the SSE opcodes the models implement, the mandatory prefix of the
    form (F2 0F 58 addsd, 66 0F 28 movapd, none for 0F 28 movaps ...), and
    capstone's instruction must be the one that the prefix and the opcode
    make (OPCODE_FORMS); any other prefix with such an opcode is another
    instruction, or none;
  - elsewhere only 66, as the operand size of an integer instruction whose
    16-bit operands the models read from capstone's operand sizes
    (SIXTEEN_BIT: mov, the ALU instructions, neg, not; and nop, which it
    leaves a nop); capstone must report those operands as 16 bits wide;
  - F2 and F3 anywhere else are refused, and so is 66 on a jump, call,
    return, push or pop;
- the opcode bytes (one, 0F and one more, or 0F 38/0F 3A and one more) must
  be capstone's opcode, and the REX byte capstone's REX;
- then ModRM at capstone's offset of it; a SIB byte exactly where ModRM's
  mod and r/m fields call for one; a displacement of the length that mod,
  r/m and the SIB base give (32- and 64-bit addressing), where capstone
  puts it and of capstone's value; an immediate where capstone puts it, of
  capstone's value (sign-extended to the operand's size), or for a relative
  branch capstone's target computed from the bytes; and nothing after it:
  capstone's length must be what these add up to.

Anything else raises symbolic_machine.NotModelled naming the instruction
and the byte or prefix that is not accounted for.  What is not checked:
whether an opcode has a ModRM byte or an immediate at all, which is
capstone's (an opcode map would repeat the decoder), but every byte is in
one of the fields and the fields are where the ModRM byte puts them.
"""

from capstone import x86_const as X

from prover.core.symbolic_machine import NotModelled, instruction_text

LOCK = 0xF0
REPEAT = (0xF2, 0xF3)
SEGMENTS = (0x26, 0x2E, 0x36, 0x3E, 0x64, 0x65)
OPERAND_SIZE = 0x66
ADDRESS_SIZE = 0x67
LEGACY_PREFIXES = (LOCK, *REPEAT, *SEGMENTS, OPERAND_SIZE, ADDRESS_SIZE)

# The SSE opcodes that the models implement: for each legacy prefix the
# opcode takes, capstone's instruction that it makes.  0F 6E and 0F 7E are
# movd with 32-bit general registers and movq with REX.W (check() tells
# them apart by the REX byte).
MOVD_OR_MOVQ = "movd or movq"
OPCODE_FORMS = {
    (0x0F, 0x10): {(0xF2,): X.X86_INS_MOVSD},  # movsd xmm, m64
    (0x0F, 0x11): {(0xF2,): X.X86_INS_MOVSD},  # movsd m64, xmm
    (0x0F, 0x28): {(): X.X86_INS_MOVAPS, (0x66,): X.X86_INS_MOVAPD},
    (0x0F, 0x58): {(0xF2,): X.X86_INS_ADDSD},
    (0x0F, 0x5C): {(0xF2,): X.X86_INS_SUBSD},
    (0x0F, 0x6E): {(0x66,): MOVD_OR_MOVQ},  # xmm <- r32/r64
    (0x0F, 0x7E): {(0x66,): MOVD_OR_MOVQ},  # r32/r64 <- xmm
    (0x0F, 0x73): {(0x66,): X.X86_INS_PSRLQ},  # psrlq xmm, imm8 (/2)
    (0x0F, 0xEF): {(0x66,): X.X86_INS_PXOR},
}

# The integer instructions on which 66 is the operand size the models read
# from capstone's operand sizes (the native checks run 16-bit forms of them).
SIXTEEN_BIT = {X.X86_INS_MOV, X.X86_INS_ADD, X.X86_INS_SUB, X.X86_INS_CMP, X.X86_INS_AND,
               X.X86_INS_OR, X.X86_INS_XOR, X.X86_INS_TEST, X.X86_INS_ADC, X.X86_INS_NEG,
               X.X86_INS_NOT}

# Where 66 changes what a control transfer pushes, pops or jumps to.
CONTROL_FLOW = {X.X86_INS_RET, X.X86_INS_JMP, X.X86_INS_CALL, X.X86_INS_PUSH, X.X86_INS_POP,
                *(getattr(X, f"X86_INS_J{c}") for c in
                  ("O", "NO", "B", "AE", "E", "NE", "BE", "A", "S", "NS", "P", "NP", "L", "GE",
                   "LE", "G", "CXZ", "ECXZ", "RCXZ")),
                X.X86_INS_LOOP, X.X86_INS_LOOPE, X.X86_INS_LOOPNE}


def relative_branch(opcode):
    """jcc rel8/rel32, jmp rel8/rel32, call rel32, loop/jrcxz: the immediate is a
    displacement from the next instruction."""
    first = opcode[0]
    return (0x70 <= first <= 0x7F or 0xE0 <= first <= 0xE3 or first in (0xE8, 0xE9, 0xEB)
            or (first == 0x0F and 0x80 <= opcode[1] <= 0x8F))


def signed(data):
    return int.from_bytes(data, "little", signed=True)


def check(insn, bits):
    """Refuses (NotModelled) an instruction, decoded by capstone in the mode of
    `bits` (32 or 64) with detail, whose bytes are not all accounted for as
    capstone's fields of a prefix the model gives a meaning to."""
    raw = bytes(insn.bytes)
    where = instruction_text(insn.address, raw, insn.mnemonic, insn.op_str)

    def refuse(why):
        raise NotModelled(where, why)

    def is_rex(byte):
        return bits == 64 and byte & 0xF0 == 0x40  # inc/dec in 32-bit mode

    # -- prefixes, from the bytes --
    at, legacy, rex = 0, [], 0
    while at < len(raw) and (raw[at] in LEGACY_PREFIXES or is_rex(raw[at])):
        if rex:
            refuse(f"a prefix (0x{raw[at]:02X}) after the REX prefix 0x{rex:02X}: the processor "
                   "ignores a REX that is not last before the opcode")
        if is_rex(raw[at]):
            rex = raw[at]
        else:
            legacy.append(raw[at])
        at += 1
    if LOCK in legacy:
        refuse("a lock prefix is not modelled")
    if any(p in SEGMENTS for p in legacy):
        refuse("a segment override prefix (or branch hint) is not modelled")
    if ADDRESS_SIZE in legacy:
        refuse("an address-size prefix is not modelled")
    if len(legacy) > 1:
        # capstone names some of these as if one were not there (F3 66 0F 7E
        # as 66 0F 7E); which one the processor takes is not modelled.
        refuse(f"the prefixes {' '.join(f'{p:02X}' for p in legacy)}: more than one legacy "
               "prefix (or one repeated) is not modelled")
    if any(p and p not in legacy for p in insn.prefix):
        refuse("capstone reports a prefix that the bytes do not have")

    # -- the opcode, and capstone's REX --
    length = 1
    if raw[at:at + 1] == b"\x0f":
        length = 3 if raw[at + 1:at + 2] in (b"\x38", b"\x3a") else 2
    opcode = tuple(raw[at:at + length])
    reported = list(insn.opcode)
    if list(opcode) != reported[:length] or any(reported[length:]):
        refuse(f"capstone's opcode {bytes(reported).rstrip(bytes(1)).hex()} is not the "
               f"bytes' {bytes(opcode).hex()}")
    if insn.rex != rex:
        refuse(f"capstone's REX 0x{insn.rex:02X} is not the bytes' 0x{rex:02X}")
    at += length

    # -- the legacy prefix: a meaning the model gives it --
    prefixes = tuple(legacy)
    forms = OPCODE_FORMS.get(opcode)
    if forms is not None:
        expected = forms.get(prefixes)
        if expected == MOVD_OR_MOVQ:
            expected = X.X86_INS_MOVQ if rex & 0x08 else X.X86_INS_MOVD
        if expected is None:
            given = " ".join(f"{p:02X}" for p in prefixes) or "no prefix"
            refuse(f"{given} with the opcode {bytes(opcode).hex()} is not a form the model "
                   "implements (a mandatory prefix makes another instruction)")
        if insn.id != expected:
            refuse(f"capstone names another instruction than the prefix and opcode "
                   f"{bytes(prefixes + opcode).hex()} make")
    elif prefixes in ((0xF2,), (0xF3,)):
        refuse(f"an {prefixes[0]:02X} (rep/repne) prefix is not modelled on {insn.mnemonic}")
    elif prefixes == (OPERAND_SIZE,):
        if insn.id in CONTROL_FLOW:
            refuse("an operand-size prefix on a jump, call, return, push or pop (a 16-bit "
                   "target, return address or stack word) is not modelled")
        if insn.id == X.X86_INS_NOP:
            pass  # a nop of any operand size does nothing
        elif insn.id not in SIXTEEN_BIT:
            refuse(f"an operand-size prefix on {insn.mnemonic} is not modelled")
        elif any(op.size != 2 for op in insn.operands if op.type in (X.X86_OP_REG, X.X86_OP_MEM)):
            refuse("an operand-size prefix that does not make the operands 16-bit (capstone's "
                   "sizes) is not modelled")

    # -- ModRM, SIB, displacement, immediate: every byte in one of them --
    disp_size = 0
    if insn.modrm_offset:
        if insn.modrm_offset != at or insn.modrm != raw[at]:
            refuse("capstone's ModRM byte is not the one after the opcode")
        mod, rm = raw[at] >> 6, raw[at] & 7
        at += 1
        if mod != 3:
            if rm == 4:
                if at >= len(raw) or insn.sib != raw[at]:
                    refuse("capstone's SIB byte is not the one after ModRM")
                base = raw[at] & 7
                at += 1
            disp_size = {0: 0, 1: 1, 2: 4}[mod]
            if mod == 0 and (rm == 5 or (rm == 4 and base == 5)):
                disp_size = 4
    if disp_size != insn.disp_size or (disp_size and insn.disp_offset != at):
        refuse(f"capstone's displacement ({insn.disp_size} bytes at {insn.disp_offset}) is not "
               f"the {disp_size} bytes that ModRM calls for at {at}")
    disp = signed(raw[at:at + disp_size])
    at += disp_size
    for op in insn.operands:
        if op.type == X.X86_OP_MEM and op.mem.disp % (1 << bits) != disp % (1 << bits):
            refuse(f"capstone's displacement 0x{op.mem.disp % (1 << bits):x} is not the "
                   f"bytes' 0x{disp % (1 << bits):x}")
    if insn.imm_size:
        if insn.imm_offset != at:
            refuse(f"capstone's immediate at {insn.imm_offset} is not at {at}, after the "
                   "fields before it")
        value = signed(raw[at:at + insn.imm_size])
        at += insn.imm_size
        immediates = [op for op in insn.operands if op.type == X.X86_OP_IMM]
        if len(immediates) != 1:
            refuse(f"{len(immediates)} immediate operands, the check accounts for one")
        (op,) = immediates
        if relative_branch(opcode):
            width, expected = bits, insn.address + insn.size + value
        else:
            width, expected = op.size * 8, value
        if op.imm % (1 << width) != expected % (1 << width):
            refuse(f"capstone's immediate 0x{op.imm % (1 << width):x} is not the bytes' "
                   f"0x{expected % (1 << width):x}")
    if at != insn.size:
        refuse(f"bytes {at} to {insn.size - 1} of the instruction are in none of capstone's "
               "fields")
