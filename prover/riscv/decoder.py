# SPDX-License-Identifier: MIT
"""A decoder of the RV64GC encodings that llrint's machine code uses.

Capstone 4 has no RISC-V, so the instructions are decoded here, from the
encodings of the RISC-V unprivileged ISA: RV64I, the F and D loads, stores,
moves, sign injections, additions and subtractions, the Zicsr instructions,
and the C extension's 16-bit forms (RV64C: c.ld/c.sd, c.addiw, c.subw,
c.addw; no c.flw), each expanded to the 32-bit instruction it stands for.

    decode(code, address) -> Instruction    the instruction at the start of code
    objdump_texts(data, address) -> [str]   binutils' text of each instruction

An Instruction carries two views of itself:

- mnemonic and op_str: the text that `riscv64-linux-gnu-objdump -d -M
  no-aliases,numeric` prints for it (c.* for a compressed form, registers
  x0-x31 and f0-f31, branch and jump targets as absolute 0x addresses, a
  static rounding mode as a last operand), so that the decoding can be
  compared with binutils' instruction by instruction (check_against_objdump);
- op, rd, rs1, rs2, imm, rm, csr: the 32-bit instruction it is or expands to
  ("addi" for c.li, "jalr" for c.jr, ...), what the model executes.  imm is
  the sign-extended immediate as a Python int (for lui/auipc the value added,
  already shifted by 12; for a branch or jump the offset from its address).

Anything else (another opcode, a reserved encoding, the M and A extensions,
any F/D operation but those named) raises Undecoded with the address and the
bytes; the model turns it into NotModelled.  Nothing here guesses: an
encoding whose fields are not all those of a listed instruction is refused.
"""

import re
import subprocess
import tempfile
from dataclasses import dataclass

OBJDUMP = "riscv64-linux-gnu-objdump"

ROUNDING_NAMES = {0: "rne", 1: "rtz", 2: "rdn", 3: "rup", 4: "rmm", 7: "dyn"}
CSR_NAMES = {0x001: "fflags", 0x002: "frm", 0x003: "fcsr"}


class Undecoded(Exception):
    """Bytes that are not an instruction this decoder knows."""

    def __init__(self, address, raw, message):
        super().__init__(f"0x{address:x} [{raw.hex()}]: {message}")
        self.address, self.raw, self.message = address, raw, message


@dataclass
class Instruction:
    address: int
    bytes: bytes
    size: int  # 2 or 4
    mnemonic: str  # objdump's, -M no-aliases
    op_str: str  # objdump's, -M numeric
    op: str  # the 32-bit instruction executed
    rd: int = 0
    rs1: int = 0
    rs2: int = 0
    imm: int = 0
    rm: int = None  # F/D: the rounding-mode field
    csr: int = None  # Zicsr: the CSR number


def bits(word, high, low):
    return word >> low & ((1 << (high - low + 1)) - 1)


def signed(value, width):
    return value - (1 << width) if value >> (width - 1) & 1 else value


def x(n):
    return f"x{n}"


def f(n):
    return f"f{n}"


# ---- 32-bit encodings ----

BRANCHES = {0: "beq", 1: "bne", 4: "blt", 5: "bge", 6: "bltu", 7: "bgeu"}
LOADS = {0: "lb", 1: "lh", 2: "lw", 3: "ld", 4: "lbu", 5: "lhu", 6: "lwu"}
STORES = {0: "sb", 1: "sh", 2: "sw", 3: "sd"}
OP_IMM = {0: "addi", 2: "slti", 3: "sltiu", 4: "xori", 6: "ori", 7: "andi"}
OP = {(0x00, 0): "add", (0x20, 0): "sub", (0x00, 1): "sll", (0x00, 2): "slt",
      (0x00, 3): "sltu", (0x00, 4): "xor", (0x00, 5): "srl", (0x20, 5): "sra",
      (0x00, 6): "or", (0x00, 7): "and"}
OP_32 = {(0x00, 0): "addw", (0x20, 0): "subw", (0x00, 1): "sllw", (0x00, 5): "srlw",
         (0x20, 5): "sraw"}
CSR_OPS = {1: "csrrw", 2: "csrrs", 3: "csrrc", 5: "csrrwi", 6: "csrrsi", 7: "csrrci"}
FP_ARITHMETIC = {0x01: "fadd.d", 0x05: "fsub.d"}
FP_SIGN_INJECTION = {0: "fsgnj.d", 1: "fsgnjn.d", 2: "fsgnjx.d"}


def decode32(word, address, raw):
    def refuse(what="not an instruction this decoder knows"):
        raise Undecoded(address, raw, what)

    def make(mnemonic, op_str, op=None, **fields):
        return Instruction(address, raw, 4, mnemonic, op_str, op or mnemonic, **fields)

    opcode, rd, funct3 = bits(word, 6, 0), bits(word, 11, 7), bits(word, 14, 12)
    rs1, rs2, funct7 = bits(word, 19, 15), bits(word, 24, 20), bits(word, 31, 25)
    imm_i = signed(bits(word, 31, 20), 12)
    imm_s = signed(bits(word, 31, 25) << 5 | bits(word, 11, 7), 12)
    if opcode in (0x37, 0x17):  # lui, auipc
        name = "lui" if opcode == 0x37 else "auipc"
        return make(name, f"{x(rd)},0x{bits(word, 31, 12):x}", rd=rd,
                    imm=signed(bits(word, 31, 12), 20) << 12)
    if opcode == 0x6F:  # jal
        offset = signed(bits(word, 31, 31) << 20 | bits(word, 19, 12) << 12
                        | bits(word, 20, 20) << 11 | bits(word, 30, 21) << 1, 21)
        return make("jal", f"{x(rd)},0x{(address + offset) % (1 << 64):x}", rd=rd, imm=offset)
    if opcode == 0x67 and funct3 == 0:  # jalr
        return make("jalr", f"{x(rd)},{imm_i}({x(rs1)})", rd=rd, rs1=rs1, imm=imm_i)
    if opcode == 0x63 and funct3 in BRANCHES:
        offset = signed(bits(word, 31, 31) << 12 | bits(word, 7, 7) << 11
                        | bits(word, 30, 25) << 5 | bits(word, 11, 8) << 1, 13)
        return make(BRANCHES[funct3], f"{x(rs1)},{x(rs2)},0x{(address + offset) % (1 << 64):x}",
                    rs1=rs1, rs2=rs2, imm=offset)
    if opcode == 0x03 and funct3 in LOADS:
        return make(LOADS[funct3], f"{x(rd)},{imm_i}({x(rs1)})", rd=rd, rs1=rs1, imm=imm_i)
    if opcode == 0x23 and funct3 in STORES:
        return make(STORES[funct3], f"{x(rs2)},{imm_s}({x(rs1)})", rs1=rs1, rs2=rs2, imm=imm_s)
    if opcode == 0x07 and funct3 == 3:
        return make("fld", f"{f(rd)},{imm_i}({x(rs1)})", rd=rd, rs1=rs1, imm=imm_i)
    if opcode == 0x27 and funct3 == 3:
        return make("fsd", f"{f(rs2)},{imm_s}({x(rs1)})", rs1=rs1, rs2=rs2, imm=imm_s)
    if opcode == 0x13:
        if funct3 in OP_IMM:
            return make(OP_IMM[funct3], f"{x(rd)},{x(rs1)},{imm_i}", rd=rd, rs1=rs1, imm=imm_i)
        shamt, kind = bits(word, 25, 20), bits(word, 31, 26)
        name = {(1, 0x00): "slli", (5, 0x00): "srli", (5, 0x10): "srai"}.get((funct3, kind))
        if name is None:
            refuse("a reserved shift-immediate encoding")
        return make(name, f"{x(rd)},{x(rs1)},0x{shamt:x}", rd=rd, rs1=rs1, imm=shamt)
    if opcode == 0x1B:
        if funct3 == 0:
            return make("addiw", f"{x(rd)},{x(rs1)},{imm_i}", rd=rd, rs1=rs1, imm=imm_i)
        name = {(1, 0x00): "slliw", (5, 0x00): "srliw", (5, 0x20): "sraiw"}.get((funct3, funct7))
        if name is None:
            refuse("a reserved 32-bit shift-immediate encoding")
        return make(name, f"{x(rd)},{x(rs1)},0x{rs2:x}", rd=rd, rs1=rs1, imm=rs2)
    if opcode in (0x33, 0x3B):
        name = (OP if opcode == 0x33 else OP_32).get((funct7, funct3))
        if name is None:
            refuse("an integer register-register operation not decoded here "
                   "(the M extension among them)")
        return make(name, f"{x(rd)},{x(rs1)},{x(rs2)}", rd=rd, rs1=rs1, rs2=rs2)
    if opcode == 0x53:
        return decode_fp(word, address, raw, make, refuse)
    if opcode == 0x73 and funct3 in CSR_OPS:
        csr = bits(word, 31, 20)
        name = CSR_OPS[funct3]
        source = str(rs1) if funct3 >= 5 else x(rs1)  # the immediate forms: a 5-bit uimm
        csr_text = CSR_NAMES.get(csr, f"0x{csr:x}")
        return make(name, f"{x(rd)},{csr_text},{source}", rd=rd, rs1=rs1, csr=csr)
    refuse()


def decode_fp(word, address, raw, make, refuse):
    rd, rm = bits(word, 11, 7), bits(word, 14, 12)
    rs1, rs2, funct7 = bits(word, 19, 15), bits(word, 24, 20), bits(word, 31, 25)
    if funct7 in FP_ARITHMETIC:
        if rm not in ROUNDING_NAMES:
            refuse(f"a reserved rounding mode {rm}")
        # objdump names a static rounding mode; the dynamic one (7) is unnamed.
        mode = "" if rm == 7 else "," + ROUNDING_NAMES[rm]
        return make(FP_ARITHMETIC[funct7], f"{f(rd)},{f(rs1)},{f(rs2)}{mode}", rd=rd, rs1=rs1,
                    rs2=rs2, rm=rm)
    if funct7 == 0x11 and rm in FP_SIGN_INJECTION:
        return make(FP_SIGN_INJECTION[rm], f"{f(rd)},{f(rs1)},{f(rs2)}", rd=rd, rs1=rs1,
                    rs2=rs2)
    if funct7 == 0x71 and rs2 == 0 and rm == 0:
        return make("fmv.x.d", f"{x(rd)},{f(rs1)}", rd=rd, rs1=rs1)
    if funct7 == 0x79 and rs2 == 0 and rm == 0:
        return make("fmv.d.x", f"{f(rd)},{x(rs1)}", rd=rd, rs1=rs1)
    refuse("a floating-point operation not decoded here")


# ---- 16-bit encodings, expanded ----

def compressed_register(field):
    """The 3-bit register fields of the C extension: x8-x15 (or f8-f15)."""
    return 8 + field


def decode16(half, address, raw):
    def refuse(what="not a compressed instruction this decoder knows"):
        raise Undecoded(address, raw, what)

    def make(mnemonic, op_str, op, **fields):
        return Instruction(address, raw, 2, mnemonic, op_str, op, **fields)

    quadrant, funct3 = bits(half, 1, 0), bits(half, 15, 13)
    rd_full, rs2_full = bits(half, 11, 7), bits(half, 6, 2)
    rd_short = compressed_register(bits(half, 9, 7))
    rs2_short = compressed_register(bits(half, 4, 2))
    imm6 = signed(bits(half, 12, 12) << 5 | bits(half, 6, 2), 6)
    if half == 0:
        refuse("the all-zero halfword is defined illegal")
    if quadrant == 0:
        # Offsets scaled by 8 (ld, sd, fld, fsd) or by 4 (lw, sw).
        offset8 = bits(half, 6, 5) << 6 | bits(half, 12, 10) << 3
        offset4 = bits(half, 5, 5) << 6 | bits(half, 12, 10) << 3 | bits(half, 6, 6) << 2
        if funct3 == 0:
            nzuimm = (bits(half, 10, 7) << 6 | bits(half, 12, 11) << 4 | bits(half, 5, 5) << 3
                      | bits(half, 6, 6) << 2)
            if nzuimm == 0:
                refuse("c.addi4spn with a zero immediate is reserved")
            return make("c.addi4spn", f"{x(rs2_short)},x2,{nzuimm}", "addi", rd=rs2_short,
                        rs1=2, imm=nzuimm)
        forms = {1: ("c.fld", "fld", f, offset8), 2: ("c.lw", "lw", x, offset4),
                 3: ("c.ld", "ld", x, offset8), 5: ("c.fsd", "fsd", f, offset8),
                 6: ("c.sw", "sw", x, offset4), 7: ("c.sd", "sd", x, offset8)}
        if funct3 not in forms:
            refuse()
        mnemonic, op, name, offset = forms[funct3]
        text = f"{name(rs2_short)},{offset}({x(rd_short)})"
        if funct3 < 4:
            return make(mnemonic, text, op, rd=rs2_short, rs1=rd_short, imm=offset)
        return make(mnemonic, text, op, rs1=rd_short, rs2=rs2_short, imm=offset)
    if quadrant == 1:
        if funct3 == 0:  # c.addi (c.nop is c.addi x0, 0)
            return make("c.addi", f"{x(rd_full)},{imm6}", "addi", rd=rd_full, rs1=rd_full,
                        imm=imm6)
        if funct3 == 1:
            if rd_full == 0:
                refuse("c.addiw with rd x0 is reserved")
            return make("c.addiw", f"{x(rd_full)},{imm6}", "addiw", rd=rd_full, rs1=rd_full,
                        imm=imm6)
        if funct3 == 2:
            return make("c.li", f"{x(rd_full)},{imm6}", "addi", rd=rd_full, rs1=0, imm=imm6)
        if funct3 == 3:
            if rd_full == 2:
                imm = signed(bits(half, 12, 12) << 9 | bits(half, 4, 3) << 7 | bits(half, 5, 5) << 6
                             | bits(half, 2, 2) << 5 | bits(half, 6, 6) << 4, 10)
                if imm == 0:
                    refuse("c.addi16sp with a zero immediate is reserved")
                return make("c.addi16sp", f"x2,{imm}", "addi", rd=2, rs1=2, imm=imm)
            if imm6 == 0:
                refuse("c.lui with a zero immediate is reserved")
            return make("c.lui", f"{x(rd_full)},0x{imm6 % (1 << 20):x}", "lui", rd=rd_full,
                        imm=imm6 << 12)
        if funct3 == 4:
            return decode16_arithmetic(half, rd_short, rs2_short, make, refuse)
        if funct3 == 5:
            offset = signed(bits(half, 12, 12) << 11 | bits(half, 8, 8) << 10
                            | bits(half, 10, 9) << 8 | bits(half, 6, 6) << 7
                            | bits(half, 7, 7) << 6 | bits(half, 2, 2) << 5
                            | bits(half, 11, 11) << 4 | bits(half, 5, 3) << 1, 12)
            return make("c.j", f"0x{(address + offset) % (1 << 64):x}", "jal", rd=0, imm=offset)
        offset = signed(bits(half, 12, 12) << 8 | bits(half, 6, 5) << 6 | bits(half, 2, 2) << 5
                        | bits(half, 11, 10) << 3 | bits(half, 4, 3) << 1, 9)
        name, op = ("c.beqz", "beq") if funct3 == 6 else ("c.bnez", "bne")
        return make(name, f"{x(rd_short)},0x{(address + offset) % (1 << 64):x}", op,
                    rs1=rd_short, rs2=0, imm=offset)
    if quadrant == 2:
        if funct3 == 0:
            shamt = bits(half, 12, 12) << 5 | bits(half, 6, 2)
            if rd_full == 0 or shamt == 0:
                refuse("c.slli with rd x0 or a zero shift is a hint: not decoded here")
            return make("c.slli", f"{x(rd_full)},0x{shamt:x}", "slli", rd=rd_full, rs1=rd_full,
                        imm=shamt)
        offset8 = bits(half, 4, 2) << 6 | bits(half, 12, 12) << 5 | bits(half, 6, 5) << 3
        offset4 = bits(half, 3, 2) << 6 | bits(half, 12, 12) << 5 | bits(half, 6, 4) << 2
        if funct3 in (1, 2, 3):
            if funct3 != 1 and rd_full == 0:
                refuse("a stack-pointer load to x0 is reserved")
            mnemonic, op, name, offset = {1: ("c.fldsp", "fld", f, offset8),
                                          2: ("c.lwsp", "lw", x, offset4),
                                          3: ("c.ldsp", "ld", x, offset8)}[funct3]
            return make(mnemonic, f"{name(rd_full)},{offset}(x2)", op, rd=rd_full, rs1=2,
                        imm=offset)
        if funct3 == 4:
            return decode16_register(half, rd_full, rs2_full, make, refuse)
        store8 = bits(half, 9, 7) << 6 | bits(half, 12, 10) << 3
        store4 = bits(half, 8, 7) << 6 | bits(half, 12, 9) << 2
        mnemonic, op, name, offset = {5: ("c.fsdsp", "fsd", f, store8),
                                      6: ("c.swsp", "sw", x, store4),
                                      7: ("c.sdsp", "sd", x, store8)}[funct3]
        return make(mnemonic, f"{name(rs2_full)},{offset}(x2)", op, rs1=2, rs2=rs2_full,
                    imm=offset)
    refuse("a 32-bit instruction's low bits in a 16-bit decode")


def decode16_arithmetic(half, rd, rs2, make, refuse):
    """Quadrant 1, funct3 100: c.srli, c.srai, c.andi and the register forms."""
    kind = bits(half, 11, 10)
    if kind in (0, 1):
        shamt = bits(half, 12, 12) << 5 | bits(half, 6, 2)
        if shamt == 0:
            refuse("a compressed shift by zero is a hint: not decoded here")
        name, op = ("c.srli", "srli") if kind == 0 else ("c.srai", "srai")
        return make(name, f"{x(rd)},0x{shamt:x}", op, rd=rd, rs1=rd, imm=shamt)
    if kind == 2:
        imm = signed(bits(half, 12, 12) << 5 | bits(half, 6, 2), 6)
        return make("c.andi", f"{x(rd)},{imm}", "andi", rd=rd, rs1=rd, imm=imm)
    operation = {(0, 0): "sub", (0, 1): "xor", (0, 2): "or", (0, 3): "and",
                 (1, 0): "subw", (1, 1): "addw"}.get((bits(half, 12, 12), bits(half, 6, 5)))
    if operation is None:
        refuse("a reserved compressed register operation")
    return make("c." + operation, f"{x(rd)},{x(rs2)}", operation, rd=rd, rs1=rd, rs2=rs2)


def decode16_register(half, rd, rs2, make, refuse):
    """Quadrant 2, funct3 100: c.jr, c.mv, c.ebreak, c.jalr, c.add."""
    if bits(half, 12, 12) == 0:
        if rs2 == 0:
            if rd == 0:
                refuse("c.jr with rs1 x0 is reserved")
            return make("c.jr", x(rd), "jalr", rd=0, rs1=rd, imm=0)
        if rd == 0:
            refuse("c.mv to x0 is a hint: not decoded here")
        return make("c.mv", f"{x(rd)},{x(rs2)}", "add", rd=rd, rs1=0, rs2=rs2)
    if rs2 == 0:
        if rd == 0:
            return make("c.ebreak", "", "ebreak")
        return make("c.jalr", x(rd), "jalr", rd=1, rs1=rd, imm=0)
    if rd == 0:
        refuse("c.add to x0 is a hint: not decoded here")
    return make("c.add", f"{x(rd)},{x(rs2)}", "add", rd=rd, rs1=rd, rs2=rs2)


def decode(code, address):
    """The instruction at the start of code (bytes), placed at address."""
    code = bytes(code)
    if len(code) < 2:
        raise Undecoded(address, code, "fewer than two bytes")
    half = int.from_bytes(code[:2], "little")
    if half & 3 != 3:
        return decode16(half, address, code[:2])
    if half & 0x1C == 0x1C:
        raise Undecoded(address, code[:2], "an instruction longer than 32 bits")
    if len(code) < 4:
        raise Undecoded(address, code, "a 32-bit instruction cut short")
    return decode32(int.from_bytes(code[:4], "little"), address, code[:4])


# ---- binutils' view ----

LINE = re.compile(r"^\s*([0-9a-f]+):\s+([0-9a-f]+)\s+(\S+)(?:\s+(.*?))?\s*$")


def objdump_texts(data: bytes, address: int) -> list:
    """objdump's "mnemonic operands" for each instruction of data placed at address.

    The bytes are disassembled as raw RV64GC (-b binary -m riscv:rv64) with
    -M no-aliases,numeric; a comment (after '#') and a symbol (<...>) are
    dropped.  Targets are absolute, as 0x addresses.
    """
    with tempfile.NamedTemporaryFile(suffix=".bin") as blob:
        blob.write(bytes(data))
        blob.flush()
        listing = subprocess.run(
            [OBJDUMP, "-D", "-b", "binary", "-m", "riscv:rv64", "-M", "no-aliases,numeric",
             f"--adjust-vma=0x{address:x}", blob.name],
            check=True, capture_output=True, text=True).stdout
    texts = []
    for line in listing.splitlines():
        found = LINE.match(line)
        if not found or ">:" in line:
            continue
        operands = (found.group(4) or "").split("#")[0]
        operands = re.sub(r"\s*<[^>]*>", "", operands).strip()
        texts.append(f"{found.group(3)} {operands}".strip())
    return texts


def text_of(insn):
    return f"{insn.mnemonic} {insn.op_str}".strip()


def check_against_objdump(instructions):
    """[difference lines] between this decoder's texts and objdump's, one instruction each."""
    found = []
    for insn in instructions:
        theirs = objdump_texts(insn.bytes, insn.address)
        if theirs != [text_of(insn)]:
            found.append(f"0x{insn.address:x} [{insn.bytes.hex()}]: decoded '{text_of(insn)}', "
                         f"objdump {theirs}")
    return found
