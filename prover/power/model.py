# SPDX-License-Identifier: MIT
"""The Power ISA instructions that llrint's ppc64el machine code meets, as Z3 terms.

Power ISA 3.0 (64-bit, little-endian, the ELFv2 ABI of Debian ppc64el).
Decoding is from the 32-bit instruction word itself: the primary opcode
(bits 0..5, numbered from the most significant bit as the ISA numbers them)
and the extended opcode of each form (D, DS, X, XO, XX1, XL, I, B, M, MD and
A), with every field, immediate and reserved bit taken from the word.
Capstone (CS_ARCH_PPC, CS_MODE_64 | CS_MODE_LITTLE_ENDIAN) gives the text of
an instruction for the report and the errors, and is a second reading: where
it decodes the word, its instruction must be one of the names this decoder
gives the form (capstone 4.0.2 does not know mfvsrd, which this decoder
names itself).

The state is what a function of the ELFv2 ABI can see:

- r0..r31 (64 bits); the program counter is the executor's address; the
  link register lr; the count register ctr (never written here);
- f0..f31, the 64-bit floating-point registers (doubleword 0 of VSR 0..31).
  Doubleword 1 of those VSRs and VSR 32..63 are not in the state: no
  instruction met writes or reads them other than through an FPR (lfd and
  fadd leave doubleword 1 undefined in ISA 3.0; the ABI does not preserve it
  for f0..f13 and this code writes only f0, f11 and f12);
- CR as eight 4-bit fields cr0..cr7, LT GT EQ SO from bit 3 down;
- XER's SO, CA and CA32 (1 bit each; OV is never written or read here);
- FPSCR (its low 32 bits, bits 32..63 of the ISA's 64-bit register, as
  mffs leaves them in a register's low word) as three parts:
  "fpscr_control", its low byte: VE OE UE ZE XE (the enables), NI and RN
  (bits 1..0: 0 to nearest, 1 toward zero, 2 toward +inf, 3 toward -inf);
  "fpscr_status", the rest with the low byte zero: FX FEX VX OX UX ZX XX,
  the VX* bits and the result bits FR FI FPRF.  The upper word of the
  64-bit FPSCR (ISA bits 0..31, DRN) is not in the state: no instruction
  met reads or writes it.

The instructions and the rules that are easy to get wrong:

- addi, addis and the D-form loads and stores read 0, not r0, when RA = 0
  (li, lis); addis shifts its signed immediate left 16 places and
  sign-extends to 64 bits; oris and xoris shift their unsigned one.
- subf is RB less RA (the operands in the other order than sub's text);
  extsw sign-extends the low word.
- rlwinm rotates the low word and replicates the rotated word into both
  halves before the mask MASK(mb+32, me+32) takes 64 bits of it: with mb <=
  me the upper word is zero.
- The MD forms (rldicl, rldicr, rldic, rldimi) split sh as sh0:4 || sh5 and
  store the 6-bit mb/me field as mb0:4 || mb5 (its last bit the highest).
- sld/srd take the shift count from bits 57..63 of RB (7 bits): a count of
  64 to 127 gives 0.
- cmpwi/cmplw (L = 0) compare the low words, sign- or zero-extended; every
  comparison copies XER SO into the field's SO bit.
- subfic sets CA (the carry out of ~RA + SI + 1 in 64 bits) and CA32 (the
  carry out of its low 32 bits), ISA 3.0.
- bc and bclr are modelled only with BO's "do not decrement CTR" bit (BO
  bit 2, 0b00100) set: then BO bit 0 (0b10000) set branches always, else
  the branch is taken when CR bit BI equals BO bit 1 (0b01000); the hint
  bits do not change what happens.  bclr returns to lr with its two low
  bits cleared, and only with BH = 0.  bl (I form, LK = 1) calls one of
  the file's functions (below); no other branch with LK = 1, and none
  with AA = 1, is modelled.  mflr and mtlr (mfspr/mtspr of SPR 8, its
  two 5-bit halves swapped in the word) copy lr; no other SPR is
  modelled.
- fadd/fsub (A form, Rc = 0) are IEEE binary64 addition and subtraction
  rounded by FPSCR RN.  Their result is the encoding of the rounded value; a
  NaN result is any NaN encoding, as ir_to_z3 gives it (the ISA's choice of
  NaN is not part of what is proved).  The FPSCR bits they write, with every
  exception disabled (VE = OE = UE = ZE = XE = 0, which the model checks):
  VXSNAN for a signalling NaN operand, VXISI for infinities that cancel;
  OX when finite operands' sum, rounded in the direction with an unbounded
  exponent, exceeds the largest double; UX never (a disabled underflow
  needs a tiny inexact result, and a tiny sum of doubles is exact); XX for
  an inexact result, overflow included; VX the OR of the VX* bits; FX when
  one of the exception bits goes from 0 to 1 (the ISA's rule: qemu 7.2 sets
  it for every exception raised, see power.qemu); FEX stays 0; FI the
  result was inexact; FR its fraction was incremented in magnitude (after
  an overflow the ISA leaves FR undefined: a fresh unknown here); FPRF the
  class of the result; FR and FI clear after an invalid operation.
- lfd, lfdx, stfd, ld, std move 8 bytes, little-endian in memory; stdu
  stores RS as it was and then sets RA (not 0) to the address; lwz
  zero-extends its word, stw and stb store the low word or byte.  mfvsrd
  (mffprd) copies an FPR to a GPR; mfvsrwz (mffprwz) the FPR's low word,
  zero-extended; mtvsrwz (mtfprwz) puts the GPR's low word, zero-extended,
  in the FPR (doubleword 1 of the VSR undefined); fmr copies an FPR and
  leaves FPSCR.

Anything else (another opcode or extended opcode, a record form with Rc = 1,
a branch that decrements CTR or is absolute, an update form but stdu, a
reserved field that is not zero, an FPSCR with an exception enabled or NI
set at a fadd) raises symbolic_machine.NotModelled with the address, the
bytes and the instruction.

The calling convention (ELFv2):

- x arrives in f1 and the long long result returns in r3; the return
  address is lr at entry; r1 is the stack pointer, 16-byte aligned at
  entry, and the 288 bytes below it (the red zone) may be used; of the
  caller's frame at and above r1 the model lets the header's first 24
  bytes be written (incoming_bytes): the back chain at 0, the CR save word
  at 8 and the LR save doubleword at 16, the last two the callee's (a
  function that calls keeps lr at 16), the back chain not (no store of
  the code met reaches it: each stdu stores the chain of its own frame);
- r14..r31, f14..f31, cr2..cr4 and r1 are callee-saved; r13 (the thread
  pointer) must not change (callee_saved too); FPSCR's control byte (RN,
  the enables, NI) must be as at entry: preserved_state; FPSCR's exception
  bits are status that llrint may raise (status_flags_claim); FR, FI and
  FPRF describe the last arithmetic result, are written by every fadd/fsub
  and are neither kept for the caller nor claimed;
- r2, the TOC pointer.  Two entry points: the global entry (the symbol's
  address), where the caller has put the entry address in r12 and r2 is
  not yet this file's (the two first instructions compute it from r12);
  the local entry (the symbol's address plus the offset in st_other), where
  a caller of the same file enters with r2 already the file's TOC base.
  Both are proved in one exploration: the first step forks on a fresh
  Bool, entered at the local entry or not.  At the global entry r12 is the
  entry address and r2 an unknown (a fresh term: what the caller had); at
  the local entry r12 is unknown and r2 the TOC base.  At the return r2
  must be the TOC base on both (the model's initial r2 is that base, so
  that "r2 as at entry" says so): a local caller needs its r2 back, and a
  caller through the global entry restores its own from its save slot;
- the TOC base is the file's .TOC. symbol (a shared object: from .symtab or
  the --debug-file; an object: its undefined .TOC., which elf_image gives a
  slot of its own and relocates against), moved by the load base
  (symbolic_machine) as r12 is.  For an object that placement is one of
  many a linker could choose; the code reads nothing that depends on it but
  through the TOC16 and REL16 pairs, which give the same addresses for any
  placement within 2 GiB.

Calls within the file (an unoptimised build calls the source's helpers):
bl sets lr to the next instruction's address where it runs and enters
the callee through the core (symbolic_machine.Machine.enter: only a local
function of the file, which no link can replace), at its local entry
(local_entry): the link moves a relocated bl (R_PPC64_REL24) there, r2
being the file's TOC already, which the callee keeps (callee_saved);
there is no TOC restore after such a call.  The callee's bclr to the lr
the call left returns into the caller (Machine.leave).  A frame: stdu
r1, -n(r1) stores the back chain and moves r1; r31 may then be a frame
pointer, whose loads and stores are of the frame like r1's.

Assumptions, stated where they are used: the caller's FPSCR has every
exception disabled and NI = 0 (the proof sets RN per direction); its
status bits are consistent (FEX = 0 with no exception enabled, VX the OR of
the VX* bits, reserved bit 52 clear); the return address in lr is a
multiple of 4; at the global entry r12 holds the global entry's address.
"""

import struct

import capstone
import z3

from prover.core import binary64_exceptions, rounding_fields
from prover.core.symbolic_machine import NotModelled, instruction_text

FLOAT64 = z3.Float64()

GPRS = tuple(f"r{n}" for n in range(32))
FPRS = tuple(f"f{n}" for n in range(32))
CR_FIELDS = tuple(f"cr{n}" for n in range(8))

# FPSCR bits in its low word (ISA bit n of 32..63 is 1 << (63 - n)).
FX, FEX, VX, OX, UX, ZX, XX = (0x80000000, 0x40000000, 0x20000000, 0x10000000, 0x08000000,
                               0x04000000, 0x02000000)
VXSNAN, VXISI, VXIDI, VXZDZ, VXIMZ, VXVC = (0x01000000, 0x00800000, 0x00400000, 0x00200000,
                                            0x00100000, 0x00080000)
FR, FI = 0x00040000, 0x00020000
FPRF_SHIFT = 12  # FPRF is bits 16..12: C, then FPCC's <, >, =, ?
FPRF = 0x0001F000
RESERVED = 0x00000800
VXSOFT, VXSQRT, VXCVI = 0x400, 0x200, 0x100
VX_BITS = VXSNAN | VXISI | VXIDI | VXZDZ | VXIMZ | VXVC | VXSOFT | VXSQRT | VXCVI
# The exception bits whose 0 -> 1 change sets FX.
EXCEPTION_BITS = OX | UX | ZX | XX | VX_BITS
RESULT_BITS = FR | FI | FPRF
# The status bits a caller keeps, llrint's raised ones added: all but the result.
STICKY = 0xFFFFFF00 & ~RESULT_BITS & ~RESERVED
CONTROL_ENABLES_NI = 0xFC  # VE OE UE ZE XE NI
RN_FIELD = 0x03

# FPRF by the class of the result.
FPRF_QNAN, FPRF_MINUS_INF, FPRF_MINUS_NORMAL, FPRF_MINUS_DENORMAL = 0x11, 0x09, 0x08, 0x18
FPRF_MINUS_ZERO, FPRF_PLUS_ZERO, FPRF_PLUS_DENORMAL, FPRF_PLUS_NORMAL = 0x12, 0x02, 0x14, 0x04
FPRF_PLUS_INF = 0x05

RN_OF_DIRECTION = {"to-nearest": 0, "toward-zero": 1, "upward": 2, "downward": 3}
ROUNDING_OF_RN = {0: z3.RNE(), 1: z3.RTZ(), 2: z3.RTP(), 3: z3.RTN()}

RED_ZONE = 288
EF_PPC64_ABI = 0x3  # e_flags: the ABI version, 2 for ELFv2


# ---- Bit fields of an instruction word, numbered as the ISA numbers them ----

def bits(word, first, last):
    """ISA bits first..last (0 the most significant) of a 32-bit word."""
    return (word >> (31 - last)) & ((1 << (last - first + 1)) - 1)


def signed(value, width):
    return value - (1 << width) if value >> (width - 1) & 1 else value


def mask64(mb, me):
    """MASK(mb, me) of the ISA: ones from bit mb to bit me (0 the most significant),
    wrapping when mb > me."""
    ones = 0
    for position in range(64):
        inside = mb <= position <= me if mb <= me else (position >= mb or position <= me)
        if inside:
            ones |= 1 << (63 - position)
    return ones


# ---- Decoding ----

class Instruction:
    """One decoded instruction: its form's name, its fields and capstone's text."""

    def __init__(self, address, word, name, fields, mnemonic, op_str):
        self.address, self.word, self.name, self.fields = address, word, name, fields
        self.mnemonic, self.op_str = mnemonic, op_str
        self.bytes = struct.pack("<I", word)
        self.size = 4

    def __getitem__(self, key):
        return self.fields[key]


# Capstone's mnemonics (aliases included) that each decoded name may have.
CAPSTONE_NAMES = {
    "addi": {"addi", "li", "subi", "la"}, "addis": {"addis", "lis", "subis"},
    "subfic": {"subfic"}, "cmpi": {"cmpwi", "cmpdi", "cmpi"}, "cmpli": {"cmplwi", "cmpldi",
                                                                       "cmpli"},
    "cmp": {"cmpw", "cmpd", "cmp"}, "cmpl": {"cmplw", "cmpld", "cmpl"},
    "ori": {"ori", "nop"}, "or": {"or", "mr"}, "neg": {"neg"}, "sld": {"sld"}, "srd": {"srd"},
    "rlwinm": {"rlwinm", "slwi", "srwi", "clrlwi", "rotlwi", "extlwi", "extrwi",
               "clrrwi", "clrlslwi"},
    "rldicl": {"rldicl", "srdi", "clrldi", "rotldi", "extrdi"},
    "rldicr": {"rldicr", "sldi", "clrrdi", "extldi"}, "rldic": {"rldic", "clrlsldi"},
    "rldimi": {"rldimi", "insrdi"},
    "b": {"b"}, "bc": {"bc", "blt", "bgt", "beq", "bge", "ble", "bne", "bso", "bns",
                       "bun", "bnu", "bdnz", "bdz", "bt", "bf"},
    "bclr": {"bclr", "blr", "bltlr", "bgtlr", "beqlr", "bgelr", "blelr", "bnelr", "bsolr",
             "bnslr", "btlr", "bflr", "bunlr", "bnulr"},
    "ld": {"ld"}, "std": {"std"}, "lfd": {"lfd"}, "stfd": {"stfd"}, "lfdx": {"lfdx"},
    "fadd": {"fadd"}, "fsub": {"fsub"}, "mfvsrd": {"mfvsrd", "mffprd"},
    "oris": {"oris"}, "xoris": {"xoris"}, "add": {"add"}, "subf": {"subf", "sub"},
    "extsw": {"extsw"}, "mflr": {"mflr"}, "mtlr": {"mtlr"}, "lwz": {"lwz"}, "stw": {"stw"},
    "stb": {"stb"}, "stdu": {"stdu"}, "fmr": {"fmr"}, "bl": {"bl"},
    "mfvsrwz": {"mfvsrwz", "mffprwz"}, "mtvsrwz": {"mtvsrwz", "mtfprwz"},
}

# The words that capstone 4.0.2 does not decode (POWER8's moves between a
# GPR and a VSR): the decoder names them, and the text is made here.
UNKNOWN_TO_CAPSTONE = ("mfvsrd", "mfvsrwz", "mtvsrwz")

# The special-purpose register number of lr in mfspr/mtspr.
SPR_LR = 8


def decode_word(word):
    """(name, fields) of an instruction word, or (None, reason)."""
    opcode = bits(word, 0, 5)
    rt, ra, rb = bits(word, 6, 10), bits(word, 11, 15), bits(word, 16, 20)
    d16 = signed(bits(word, 16, 31), 16)
    if opcode in (14, 15, 8):  # addi, addis, subfic: D form
        return {14: "addi", 15: "addis", 8: "subfic"}[opcode], dict(rt=rt, ra=ra, si=d16)
    if opcode in (10, 11):  # cmpli, cmpi: BF, L, RA, immediate
        if bits(word, 9, 9):
            return None, "a compare with bit 9 set (reserved)"
        imm = bits(word, 16, 31) if opcode == 10 else d16
        return {10: "cmpli", 11: "cmpi"}[opcode], dict(bf=bits(word, 6, 8),
                                                       l=bits(word, 10, 10), ra=ra, imm=imm)
    if opcode in (24, 25, 27):
        return {24: "ori", 25: "oris", 27: "xoris"}[opcode], dict(rs=rt, ra=ra,
                                                                   ui=bits(word, 16, 31))
    if opcode in (32, 36, 38):  # lwz, stw, stb: D form
        return {32: "lwz", 36: "stw", 38: "stb"}[opcode], dict(rt=rt, ra=ra, d=d16)
    if opcode == 21:
        if bits(word, 31, 31):
            return None, "rlwinm. (Rc = 1) is not modelled"
        return "rlwinm", dict(rs=rt, ra=ra, sh=rb, mb=bits(word, 21, 25),
                              me=bits(word, 26, 30))
    if opcode == 30:
        xo = bits(word, 27, 29)
        if bits(word, 31, 31):
            return None, "a record form (Rc = 1) of an MD instruction is not modelled"
        if xo > 3:
            return None, f"MD/MDS extended opcode {xo} is not modelled"
        sh = bits(word, 16, 20) | bits(word, 30, 30) << 5
        field = bits(word, 21, 26)
        mbe = (field >> 1) | (field & 1) << 5
        return ("rldicl", "rldicr", "rldic", "rldimi")[xo], dict(rs=rt, ra=ra, sh=sh, mbe=mbe)
    if opcode == 31:
        xo = bits(word, 21, 30)
        rc = bits(word, 31, 31)
        if xo in (51, 115, 243) and not bits(word, 16, 20):
            # mfvsrd, mfvsrwz, mtvsrwz: XX1 form, bit 31 is SX or TX.
            vsr = rt | bits(word, 31, 31) << 5
            if xo == 243:
                return "mtvsrwz", dict(ra=ra, xt=vsr)
            return {51: "mfvsrd", 115: "mfvsrwz"}[xo], dict(ra=ra, xs=vsr)
        if rc:
            return None, "a record form (Rc = 1) of an X instruction is not modelled"
        if xo in (339, 467):  # mfspr, mtspr: the SPR field's two halves swapped
            spr = bits(word, 16, 20) << 5 | bits(word, 11, 15)
            if spr != SPR_LR:
                return None, f"{'mfspr' if xo == 339 else 'mtspr'} of SPR {spr} is not modelled"
            return ("mflr", dict(rt=rt)) if xo == 339 else ("mtlr", dict(rs=rt))
        if xo == 986:
            if rb:
                return None, "extsw with a nonzero RB field (reserved)"
            return "extsw", dict(rs=rt, ra=ra)
        if xo in (0, 32):  # cmp, cmpl
            if bits(word, 9, 9):
                return None, "a compare with bit 9 set (reserved)"
            return {0: "cmp", 32: "cmpl"}[xo], dict(bf=bits(word, 6, 8), l=bits(word, 10, 10),
                                                    ra=ra, rb=rb)
        if xo == 444:
            return "or", dict(rs=rt, ra=ra, rb=rb)
        if xo == 27:
            return "sld", dict(rs=rt, ra=ra, rb=rb)
        if xo == 539:
            return "srd", dict(rs=rt, ra=ra, rb=rb)
        if xo == 599:
            return "lfdx", dict(frt=rt, ra=ra, rb=rb)
        if bits(word, 22, 30) in (40, 266):  # subf, add: XO form, bit 21 is OE
            if bits(word, 21, 21):
                return None, "an overflow-recording form (OE = 1) is not modelled"
            return {40: "subf", 266: "add"}[bits(word, 22, 30)], dict(rt=rt, ra=ra, rb=rb)
        if bits(word, 22, 30) == 104:  # neg: XO form, bit 21 is OE
            if bits(word, 21, 21):
                return None, "nego (OE = 1) is not modelled"
            if rb:
                return None, "neg with a nonzero RB field (reserved)"
            return "neg", dict(rt=rt, ra=ra)
        return None, f"X-form extended opcode {xo} is not modelled"
    if opcode in (58, 62):  # ld / std: DS form
        xo = bits(word, 30, 31)
        ds = signed(bits(word, 16, 29), 14) << 2
        if opcode == 62 and xo == 1:
            if ra == 0:
                return None, "stdu with RA = 0 (an invalid form)"
            return "stdu", dict(rt=rt, ra=ra, d=ds)
        if xo != 0:
            return None, f"DS-form extended opcode {xo} (an update or word form) is not modelled"
        return {58: "ld", 62: "std"}[opcode], dict(rt=rt, ra=ra, d=ds)
    if opcode in (50, 54):
        return {50: "lfd", 54: "stfd"}[opcode], dict(frt=rt, ra=ra, d=d16)
    if opcode == 63:
        xo = bits(word, 26, 30)
        if xo in (20, 21):
            if bits(word, 21, 25):
                return None, "fadd/fsub with a nonzero FRC field (reserved)"
            if bits(word, 31, 31):
                return None, "fadd./fsub. (Rc = 1) is not modelled"
            return {21: "fadd", 20: "fsub"}[xo], dict(frt=rt, fra=ra, frb=rb)
        if bits(word, 21, 30) == 72:  # fmr: X form
            if ra:
                return None, "fmr with a nonzero FRA field (reserved)"
            if bits(word, 31, 31):
                return None, "fmr. (Rc = 1) is not modelled"
            return "fmr", dict(frt=rt, frb=rb)
        return None, (f"the floating-point instruction of extended opcode {bits(word, 21, 30)} "
                      f"(X form; {xo} read as an A form) is not modelled")
    if opcode == 18:
        if bits(word, 30, 30):
            return None, "an absolute branch (AA set) is not modelled"
        return "bl" if bits(word, 31, 31) else "b", dict(li=signed(bits(word, 6, 29), 24) << 2)
    if opcode == 16:
        if bits(word, 30, 31):
            return None, "an absolute or linking bc (AA or LK set) is not modelled"
        return "bc", dict(bo=rt, bi=ra, bd=signed(bits(word, 16, 29), 14) << 2)
    if opcode == 19:
        xo = bits(word, 21, 30)
        if xo == 16:
            if bits(word, 31, 31):
                return None, "bclrl (LK = 1) is not modelled"
            if bits(word, 16, 18):
                return None, "bclr with a nonzero reserved field"
            return "bclr", dict(bo=rt, bi=ra, bh=bits(word, 19, 20))
        return None, f"XL-form extended opcode {xo} is not modelled"
    return None, f"primary opcode {opcode} is not modelled"


def disassembler():
    md = capstone.Cs(capstone.CS_ARCH_PPC, capstone.CS_MODE_64 | capstone.CS_MODE_LITTLE_ENDIAN)
    return md


def capstone_text(md, word, address):
    for insn in md.disasm(struct.pack("<I", word), address, 1):
        return insn.mnemonic, insn.op_str
    return None


def move_text(name, fields):
    """objdump's text of mfvsrd, mfvsrwz or mtvsrwz (the FPR alias for VSR 0..31)."""
    vsr = fields.get("xs", fields.get("xt"))
    if vsr < 32:
        mnemonic, register = name.replace("vsr", "fpr"), f"f{vsr}"
    else:
        mnemonic, register = name, f"vs{vsr}"
    gpr = f"r{fields['ra']}"
    return mnemonic, (f"{register}, {gpr}" if name == "mtvsrwz" else f"{gpr}, {register}")


def describe(insn):
    return instruction_text(insn.address, insn.bytes, insn.mnemonic, insn.op_str)


def decode_one(code, address, md=None):
    """The instruction of the 4 bytes at the start of code, placed at address."""
    md = md or disassembler()
    if len(code) < 4 or address % 4:
        raise NotModelled(instruction_text(address, bytes(code[:4]), "(undecodable)", ""),
                          "not a whole aligned instruction word")
    word = struct.unpack("<I", bytes(code[:4]))[0]
    name, fields = decode_word(word)
    text = capstone_text(md, word, address)
    if name is None:
        mnemonic, op_str = text or (f".long 0x{word:08x}", "")
        raise NotModelled(instruction_text(address, bytes(code[:4]), mnemonic, op_str), fields)
    if text is None:
        # capstone 4.0.2 does not decode POWER8's moves; the name is the decoder's.
        if name not in UNKNOWN_TO_CAPSTONE:
            raise NotModelled(instruction_text(address, bytes(code[:4]), name, ""),
                              "capstone decodes no instruction here, the decoder a " + name)
        text = move_text(name, fields)
    elif text[0] not in CAPSTONE_NAMES[name]:
        raise NotModelled(instruction_text(address, bytes(code[:4]), *text),
                          f"capstone reads {text[0]}, the decoder {name}")
    return Instruction(address, word, name, fields, *text)


# ---- Floating point ----

def to_float(bits_):
    return z3.fpBVToFP(bits_, FLOAT64)


def rn_rounding(rn):
    """The rounding direction of a 2-bit RN term."""
    return rounding_fields.mode_of(rn, ROUNDING_OF_RN)


def fpscr_effects(kind, a_bits, b_bits, rounding, fresh_bool):
    """(exception bits raised, FR, FI, FPRF as a 5-bit term) of fadd/fsub with every
    exception disabled."""
    a, b = to_float(a_bits), to_float(b_bits)
    apply = z3.fpAdd if kind == "add" else z3.fpSub
    exceptions = binary64_exceptions.add_exceptions(kind, a_bits, b_bits, rounding)
    vxsnan, vxisi = exceptions.signalling, exceptions.cancelling
    overflow, inexact = exceptions.overflow, exceptions.inexact
    up, down = apply(z3.RTP(), a, b), apply(z3.RTN(), a, b)
    rounded = apply(rounding, a, b)
    raised = z3.BitVecVal(0, 32)
    for condition, bit in ((vxsnan, VXSNAN), (vxisi, VXISI), (overflow, OX), (inexact, XX)):
        raised = raised | z3.If(condition, z3.BitVecVal(bit, 32), z3.BitVecVal(0, 32))
    # FR: the rounded magnitude exceeds the exact one, that is the result is
    # the one rounded away from zero (up for a positive sum, down for a
    # negative one) and they differ.  Undefined after an overflow.
    away = z3.If(z3.fpIsNegative(rounded), z3.fpEQ(rounded, down), z3.fpEQ(rounded, up))
    fr = z3.If(overflow, fresh_bool("fr_undefined"), z3.And(inexact, away))
    fi = inexact
    # The class of the rounded result (a NaN result's encoding is any NaN,
    # its class is QNaN whichever).
    r = rounded
    negative = z3.fpIsNegative(r)

    def pick(plus, minus):
        return z3.If(negative, z3.BitVecVal(minus, 5), z3.BitVecVal(plus, 5))

    fprf = z3.If(z3.fpIsNaN(r), z3.BitVecVal(FPRF_QNAN, 5),
                 z3.If(z3.fpIsInf(r), pick(FPRF_PLUS_INF, FPRF_MINUS_INF),
                       z3.If(z3.fpIsZero(r), pick(FPRF_PLUS_ZERO, FPRF_MINUS_ZERO),
                             z3.If(z3.fpIsSubnormal(r), pick(FPRF_PLUS_DENORMAL,
                                                             FPRF_MINUS_DENORMAL),
                                   pick(FPRF_PLUS_NORMAL, FPRF_MINUS_NORMAL)))))
    return raised, fr, fi, fprf


def fpscr_after(status, raised, fr, fi, fprf):
    """The status part after an operation: raised bits ORed in, FX for a new one, VX
    recomputed, FR FI FPRF replaced, FEX left (0: every exception disabled)."""
    new = raised & ~status & EXCEPTION_BITS
    status = status | raised
    status = status | z3.If(new != 0, z3.BitVecVal(FX, 32), z3.BitVecVal(0, 32))
    status = status | z3.If(status & VX_BITS != 0, z3.BitVecVal(VX, 32), z3.BitVecVal(0, 32))
    status = status & ~RESULT_BITS
    status = status | z3.If(fr, z3.BitVecVal(FR, 32), z3.BitVecVal(0, 32))
    status = status | z3.If(fi, z3.BitVecVal(FI, 32), z3.BitVecVal(0, 32))
    status = status | z3.ZeroExt(27, fprf) << FPRF_SHIFT
    return z3.simplify(status)


# ---- The model that symbolic_machine drives ----

LOCAL_ENTRY = "local_entry"


def local_entry_offset(other):
    """ELFv2 st_other bits 7..5: 0 or 1 a single entry, 2..6 an offset of 2^n bytes."""
    code = other >> 5 & 7
    if code == 7:
        raise ValueError("st_other local entry code 7 is reserved")
    return 0 if code <= 1 else 1 << code


def local_entry(image, routine, site, where):
    """The address at which a bl at site enters routine (elf_image.Function): its
    local entry.  A call relocation (R_PPC64_REL24) names the symbol, and
    the link adds the offset of st_other to reach the local entry (ELFv2: a
    caller of the same file has the callee's TOC in r2 already); a bl the
    assembler resolved itself reaches the symbol's address, which must then
    be the only entry."""
    symbol = next(s for s in image.symbols
                  if s.name == routine.name and s.address == routine.address)
    offset = local_entry_offset(symbol.other)
    if offset and site not in image.call_sites:
        raise NotModelled(where, f"a bl resolved without a relocation to {routine.name}, "
                          "which has a local entry: the link would not move it there")
    return routine.address + offset


# The instructions that read and write registers only (no storage, no branch,
# no use of their own address): their instruction checks are the same in any
# file (core.instruction_check.file_independent).
REGISTER_ONLY = frozenset(("add", "addi", "addis", "cmpi", "cmpl", "extsw", "fadd", "fmr", "fsub",
                           "mflr", "mfvsrd", "mfvsrwz", "mtlr", "mtvsrwz", "neg", "or", "oris",
                           "rldic", "rldicl", "rldicr", "rldimi", "rlwinm", "sld", "srd",
                           "subf", "subfic", "xoris"))


class Power64:
    name = "ppc64el Power ISA 3.0, ELFv2"

    @staticmethod
    def file_independent(insn):
        return insn.name in REGISTER_ONLY
    registers = GPRS + FPRS + CR_FIELDS + ("lr", "ctr", "xer_so", "xer_ca", "xer_ca32",
                                           "fpscr_control", "fpscr_status")
    register_bits = {**{name: 4 for name in CR_FIELDS}, "xer_so": 1, "xer_ca": 1,
                     "xer_ca32": 1, "fpscr_control": 8, "fpscr_status": 32}
    pointer_bits = 64
    flags = (LOCAL_ENTRY,)
    stack_pointer = "r1"
    stack_alignment = (16, 0)
    # The caller's frame header up to its LR save doubleword (the module
    # docstring): a function that calls keeps lr at 16(r1).
    incoming_bytes = 24
    red_zone = RED_ZONE
    callee_saved = (("r2", "r13") + tuple(f"r{n}" for n in range(14, 32))
                    + tuple(f"f{n}" for n in range(14, 32)) + ("cr2", "cr3", "cr4"))
    preserved_state = ("fpscr_control",)
    sp_at_return = 0

    def __init__(self):
        self.cs = disassembler()
        self.decoded = {}

    # ---- The convention ----

    def entry(self, machine, state):
        elf = machine.image.elf
        if elf.flags & EF_PPC64_ABI != 2:
            # ELFv1 (function descriptors, no local entry) or an unmarked file.
            raise NotModelled(elf.what, f"e_flags ABI version {elf.flags & EF_PPC64_ABI}: "
                              "only the ELFv2 ABI (version 2) is modelled")
        r = state.registers
        r["f1"] = machine.argument
        r["fpscr_control"] = z3.BitVecVal(rn_field(machine.rounding), 8)
        status = r["fpscr_status"]
        # A consistent caller's FPSCR: the low byte is the control part; FEX
        # is 0 with every exception disabled; VX is the OR of the VX* bits;
        # the reserved bit is clear.
        machine.assume(status & 0xFF == 0)
        machine.assume(status & (FEX | RESERVED) == 0)
        machine.assume((status & VX != 0) == (status & VX_BITS != 0))
        machine.assume(z3.Extract(1, 0, r["lr"]) == 0)
        toc = machine.image.toc_base()
        # r2 as the caller gets it back (see the module docstring); the
        # global entry's step gives the state the caller's unknown r2.
        r["r2"] = machine.runtime(toc)

    def entries(self, machine):
        """(global entry, local entry) addresses."""
        function = machine.function
        symbol = next(s for s in machine.image.symbols
                      if s.name == function.name and s.address == function.address)
        return function.address, function.address + local_entry_offset(symbol.other)

    def return_address(self, machine):
        return machine.initial.registers["lr"]

    def result(self, state):
        return state.registers["r3"]

    def status_flags_claim(self, initial, final, inexact):
        """FPSCR's exception and summary bits at a return: the caller's, with XX
        raised exactly when `inexact` holds and FX with it when XX was clear;
        nothing else.  FR, FI, FPRF are not claimed."""
        before = initial.registers["fpscr_status"]
        fx = z3.If(before & XX == 0, z3.BitVecVal(FX, 32), z3.BitVecVal(0, 32))
        raised = z3.If(inexact, XX | fx, z3.BitVecVal(0, 32))
        return final.registers["fpscr_status"] & STICKY == (before & STICKY) | raised

    # ---- Decoding and executing ----

    def decode(self, machine, address):
        if address not in self.decoded:
            code = machine.fetch(address, 4)
            self.decoded[address] = decode_one(code, address, self.cs)
        return self.decoded[address]

    def enter(self, machine, state):
        """The first step: fork into the global and the local entry."""
        global_entry, local_entry = self.entries(machine)
        result = []
        for successor, local in machine.fork(state, state.flags[LOCAL_ENTRY]):
            if local:
                successor.pc = local_entry
            else:
                successor.registers["r12"] = machine.runtime(global_entry)
                successor.registers["r2"] = machine.fresh("r2_caller", 64)
                successor.pc = global_entry
            # Entered: the flag has done its work.
            del successor.flags[LOCAL_ENTRY]
            result.append(successor)
        return result

    def step(self, machine, state):
        if LOCAL_ENTRY in state.flags and state.steps == 0:
            return self.enter(machine, state)
        insn = self.decode(machine, state.pc)
        return Executor(insn, machine, state).run()


def rn_field(rounding):
    """FPSCR.RN of one of Z3's rounding modes."""
    return rounding_fields.field_of(rounding, ROUNDING_OF_RN, "RN")


class Executor:
    """One instruction on one state (symbolic_machine.State), in place."""

    def __init__(self, insn, machine, state):
        self.insn, self.machine, self.state = insn, machine, state
        self.r = state.registers
        self.where = describe(insn)

    def fail(self, message):
        raise NotModelled(self.where, message)

    def gpr(self, n):
        return self.r[f"r{n}"]

    def gpr_or_zero(self, n):
        # RA = 0 reads as 0 in address and addi/addis computations.
        return z3.BitVecVal(0, 64) if n == 0 else self.r[f"r{n}"]

    def set_gpr(self, n, value):
        self.r[f"r{n}"] = z3.simplify(value)

    def next(self):
        self.state.pc = self.insn.address + 4
        return [self.state]

    def run(self):
        handler = getattr(self, "op_" + self.insn.name, None)
        if handler is None:
            self.fail("the instruction is not modelled")
        return handler()

    # -- integer arithmetic and logic --

    def op_addi(self):
        i = self.insn
        self.set_gpr(i["rt"], self.gpr_or_zero(i["ra"]) + i["si"])
        return self.next()

    def op_addis(self):
        i = self.insn
        # A relocated @ha (of a distance to the TOC or from it) holds more than
        # its number where a link puts the object's pieces apart.
        shifted = (z3.BitVecVal((i["si"] << 16) % (1 << 64), 64)
                   + self.machine.correction(i.address, 4))
        self.set_gpr(i["rt"], self.gpr_or_zero(i["ra"]) + shifted)
        return self.next()

    def op_subfic(self):
        i = self.insn
        a = self.gpr(i["ra"])
        imm = z3.BitVecVal(i["si"] % (1 << 64), 64)
        # ~a + imm + 1 in 65 and 33 bits: the carries out of bit 0 and bit 32.
        wide = z3.ZeroExt(1, ~a) + z3.ZeroExt(1, imm) + 1
        low = z3.ZeroExt(1, z3.Extract(31, 0, ~a)) + z3.ZeroExt(1, z3.Extract(31, 0, imm)) + 1
        self.set_gpr(i["rt"], imm - a)
        self.r["xer_ca"] = z3.simplify(z3.Extract(64, 64, wide))
        self.r["xer_ca32"] = z3.simplify(z3.Extract(32, 32, low))
        return self.next()

    def op_add(self):
        i = self.insn
        self.set_gpr(i["rt"], self.gpr(i["ra"]) + self.gpr(i["rb"]))
        return self.next()

    def op_subf(self):
        i = self.insn
        # RB less RA ("subtract from"): sub rt, rb, ra in the other order.
        self.set_gpr(i["rt"], self.gpr(i["rb"]) - self.gpr(i["ra"]))
        return self.next()

    def op_extsw(self):
        i = self.insn
        self.set_gpr(i["ra"], z3.SignExt(32, z3.Extract(31, 0, self.gpr(i["rs"]))))
        return self.next()

    def op_neg(self):
        i = self.insn
        self.set_gpr(i["rt"], 0 - self.gpr(i["ra"]))
        return self.next()

    def op_ori(self):
        i = self.insn
        self.set_gpr(i["ra"], self.gpr(i["rs"]) | i["ui"])
        return self.next()

    def op_oris(self):
        i = self.insn
        self.set_gpr(i["ra"], self.gpr(i["rs"]) | i["ui"] << 16)
        return self.next()

    def op_xoris(self):
        i = self.insn
        self.set_gpr(i["ra"], self.gpr(i["rs"]) ^ i["ui"] << 16)
        return self.next()

    def op_or(self):
        i = self.insn
        self.set_gpr(i["ra"], self.gpr(i["rs"]) | self.gpr(i["rb"]))
        return self.next()

    def shift_count(self, rb):
        # Bits 57..63 of RB: 7 bits, 64..127 shift everything out.
        return z3.ZeroExt(57, z3.Extract(6, 0, self.gpr(rb)))

    def op_sld(self):
        i = self.insn
        count = self.shift_count(i["rb"])
        value = z3.If(z3.UGE(count, 64), z3.BitVecVal(0, 64), self.gpr(i["rs"]) << count)
        self.set_gpr(i["ra"], value)
        return self.next()

    def op_srd(self):
        i = self.insn
        count = self.shift_count(i["rb"])
        value = z3.If(z3.UGE(count, 64), z3.BitVecVal(0, 64), z3.LShR(self.gpr(i["rs"]), count))
        self.set_gpr(i["ra"], value)
        return self.next()

    def op_rlwinm(self):
        i = self.insn
        word = z3.Extract(31, 0, self.gpr(i["rs"]))
        rotated = z3.RotateLeft(word, i["sh"]) if i["sh"] else word
        doubled = z3.Concat(rotated, rotated)
        self.set_gpr(i["ra"], doubled & mask64(i["mb"] + 32, i["me"] + 32))
        return self.next()

    def rotated(self, sh):
        value = self.gpr(self.insn["rs"])
        return z3.RotateLeft(value, sh) if sh else value

    def op_rldicl(self):
        i = self.insn
        self.set_gpr(i["ra"], self.rotated(i["sh"]) & mask64(i["mbe"], 63))
        return self.next()

    def op_rldicr(self):
        i = self.insn
        self.set_gpr(i["ra"], self.rotated(i["sh"]) & mask64(0, i["mbe"]))
        return self.next()

    def op_rldic(self):
        i = self.insn
        self.set_gpr(i["ra"], self.rotated(i["sh"]) & mask64(i["mbe"], 63 - i["sh"]))
        return self.next()

    def op_rldimi(self):
        i = self.insn
        m = mask64(i["mbe"], 63 - i["sh"])
        kept = ~m & 0xFFFFFFFFFFFFFFFF
        self.set_gpr(i["ra"], (self.rotated(i["sh"]) & m) | (self.gpr(i["ra"]) & kept))
        return self.next()

    # -- comparisons --

    def compare(self, bf, a, b, is_signed):
        lt = a < b if is_signed else z3.ULT(a, b)
        gt = a > b if is_signed else z3.UGT(a, b)
        field = z3.Concat(z3.If(lt, z3.BitVecVal(1, 1), z3.BitVecVal(0, 1)),
                          z3.If(gt, z3.BitVecVal(1, 1), z3.BitVecVal(0, 1)),
                          z3.If(a == b, z3.BitVecVal(1, 1), z3.BitVecVal(0, 1)),
                          self.r["xer_so"])
        self.r[f"cr{bf}"] = z3.simplify(field)
        return self.next()

    def operand(self, value, l_bit, is_signed):
        if l_bit:
            return value
        low = z3.Extract(31, 0, value)
        return z3.SignExt(32, low) if is_signed else z3.ZeroExt(32, low)

    def op_cmpi(self):
        i = self.insn
        a = self.operand(self.gpr(i["ra"]), i["l"], True)
        return self.compare(i["bf"], a, z3.BitVecVal(i["imm"] % (1 << 64), 64), True)

    def op_cmpli(self):
        i = self.insn
        a = self.operand(self.gpr(i["ra"]), i["l"], False)
        return self.compare(i["bf"], a, z3.BitVecVal(i["imm"], 64), False)

    def op_cmp(self):
        i = self.insn
        return self.compare(i["bf"], self.operand(self.gpr(i["ra"]), i["l"], True),
                            self.operand(self.gpr(i["rb"]), i["l"], True), True)

    def op_cmpl(self):
        i = self.insn
        return self.compare(i["bf"], self.operand(self.gpr(i["ra"]), i["l"], False),
                            self.operand(self.gpr(i["rb"]), i["l"], False), False)

    # -- branches --

    def branch_condition(self, bo, bi):
        """The condition of a bc/bclr that does not touch CTR."""
        if not bo & 0b00100:
            self.fail("a branch that decrements CTR is not modelled")
        if bo & 0b10000:
            return z3.BoolVal(True)
        field = self.r[f"cr{bi // 4}"]
        bit = z3.Extract(3 - bi % 4, 3 - bi % 4, field) == 1
        return bit if bo & 0b01000 else z3.Not(bit)

    def fork(self, condition, taken, not_taken):
        results = []
        for successor, holds in self.machine.fork(self.state, condition):
            taken_ = holds
            if taken_:
                taken(successor)
            else:
                not_taken(successor)
            results.append(successor)
        return results

    def op_b(self):
        self.state.pc = (self.insn.address + self.insn["li"]) % (1 << 64)
        return [self.state]

    def op_bl(self):
        """A call of one of the file's functions: lr the next instruction's address
        where it runs, the callee entered through the core at the entry that a
        call within the file reaches (local_entry)."""
        i = self.insn
        machine, following = self.machine, i.address + 4
        target = (i.address + i["li"]) % (1 << 64)
        callee = machine.call_target(target, self.where, site=i.address, size=4)
        if machine.is_routine(callee):
            self.fail(f"a call of {callee.names[0]}: the addition is fadd here")
        pushed = machine.runtime(following)
        self.r["lr"] = pushed
        state = machine.enter(self.state, callee, following, pushed, self.where)
        state.pc = local_entry(machine.image, state.frames[-1].routine, i.address, self.where)
        return [state]

    def op_bc(self):
        i = self.insn
        condition = self.branch_condition(i["bo"], i["bi"])
        target = (i.address + i["bd"]) % (1 << 64)

        def taken(s):
            s.pc = target

        def not_taken(s):
            s.pc = i.address + 4

        return self.fork(condition, taken, not_taken)

    def op_bclr(self):
        i = self.insn
        if i["bh"] != 0:
            self.fail("bclr with a BH hint other than 0 (a subroutine return) is not modelled")
        condition = self.branch_condition(i["bo"], i["bi"])

        def taken(s):
            lr = s.registers["lr"]
            # The address a bl left is a multiple of 4 already (the piece's
            # base a multiple of 64 KiB): the open call's own term.
            called = s.frames and z3.eq(lr, s.frames[-1].pushed)
            address = lr if called else z3.simplify(lr & 0xFFFFFFFFFFFFFFFC)
            if not self.machine.leave(s, address, self.where):
                s.returned_to = address

        def not_taken(s):
            s.pc = i.address + 4

        return self.fork(condition, taken, not_taken)

    # -- memory and moves --

    def address(self, ra, offset):
        return z3.simplify(self.gpr_or_zero(ra) + offset)

    def load(self, address, size=8):
        return self.machine.load(self.state, address, size, size, self.where)

    def store(self, address, value):
        self.machine.store(self.state, address, value, value.size() // 8, self.where)

    def op_ld(self):
        i = self.insn
        self.set_gpr(i["rt"], self.load(self.address(i["ra"], i["d"])))
        return self.next()

    def op_std(self):
        i = self.insn
        self.store(self.address(i["ra"], i["d"]), self.gpr(i["rt"]))
        return self.next()

    def op_stdu(self):
        i = self.insn
        # The store of RS as it was (stdu r1, -n(r1): the back chain), then RA
        # the address stored at.
        address = self.address(i["ra"], i["d"])
        self.store(address, self.gpr(i["rt"]))
        self.set_gpr(i["ra"], address)
        return self.next()

    def op_lwz(self):
        i = self.insn
        self.set_gpr(i["rt"], z3.ZeroExt(32, self.load(self.address(i["ra"], i["d"]), 4)))
        return self.next()

    def op_stw(self):
        i = self.insn
        self.store(self.address(i["ra"], i["d"]), z3.Extract(31, 0, self.gpr(i["rt"])))
        return self.next()

    def op_stb(self):
        i = self.insn
        self.store(self.address(i["ra"], i["d"]), z3.Extract(7, 0, self.gpr(i["rt"])))
        return self.next()

    def op_mflr(self):
        self.set_gpr(self.insn["rt"], self.r["lr"])
        return self.next()

    def op_mtlr(self):
        self.r["lr"] = self.gpr(self.insn["rs"])
        return self.next()

    def op_fmr(self):
        i = self.insn
        self.r[f"f{i['frt']}"] = self.r[f"f{i['frb']}"]
        return self.next()

    def op_lfd(self):
        i = self.insn
        self.r[f"f{i['frt']}"] = self.load(self.address(i["ra"], i["d"]))
        return self.next()

    def op_lfdx(self):
        i = self.insn
        self.r[f"f{i['frt']}"] = self.load(self.address(i["ra"], self.gpr(i["rb"])))
        return self.next()

    def op_stfd(self):
        i = self.insn
        self.store(self.address(i["ra"], i["d"]), self.r[f"f{i['frt']}"])
        return self.next()

    def op_mfvsrd(self):
        i = self.insn
        if i["xs"] >= 32:
            self.fail("mfvsrd of a vector register (VSR 32..63) is not modelled")
        self.set_gpr(i["ra"], self.r[f"f{i['xs']}"])
        return self.next()

    def op_mfvsrwz(self):
        i = self.insn
        if i["xs"] >= 32:
            self.fail("mfvsrwz of a vector register (VSR 32..63) is not modelled")
        self.set_gpr(i["ra"], z3.ZeroExt(32, z3.Extract(31, 0, self.r[f"f{i['xs']}"])))
        return self.next()

    def op_mtvsrwz(self):
        i = self.insn
        if i["xt"] >= 32:
            self.fail("mtvsrwz of a vector register (VSR 32..63) is not modelled")
        self.r[f"f{i['xt']}"] = z3.simplify(z3.ZeroExt(32, z3.Extract(31, 0, self.gpr(i["ra"]))))
        return self.next()

    # -- floating-point arithmetic --

    def op_fadd(self):
        return self.arithmetic("add")

    def op_fsub(self):
        return self.arithmetic("sub")

    def arithmetic(self, kind):
        i = self.insn
        control = z3.simplify(self.r["fpscr_control"])
        if not (z3.is_bv_value(control) and control.as_long() & CONTROL_ENABLES_NI == 0):
            self.fail("FPSCR's enables and NI are not provably 0 (every exception "
                      "disabled, non-IEEE mode off): that is not modelled")
        rounding = rn_rounding(z3.Extract(1, 0, control))
        if not z3.eq(z3.simplify(rounding), z3.simplify(self.machine.rounding)):
            self.fail("FPSCR's RN is not the direction of the proof")
        a, b = self.r[f"f{i['fra']}"], self.r[f"f{i['frb']}"]
        result = self.machine.float_operation(self.state, kind, a, b, self.where)
        raised, fr, fi, fprf = fpscr_effects(kind, a, b, rounding, self.machine.fresh_bool)
        self.r["fpscr_status"] = fpscr_after(self.r["fpscr_status"], raised, fr, fi, fprf)
        self.r[f"f{i['frt']}"] = result
        return self.next()


Model = Power64
