# SPDX-License-Identifier: MIT
"""The machine code of one function as an ELF file holds it, read with struct.

Reads ELF32 and ELF64 files of either byte order (relocatable objects, shared
objects, executables) and the members of `ar` archives (`!<arch>`, with the
GNU long-name table), and gives the symbolic machine what it needs and
nothing more:

    image = load_image(path, member=None, debug_file=None)
    image.machine                   EM_ARM (40), EM_X86_64 (62), EM_386 (3), EM_S390 (22),
                                    EM_PPC64 (21), EM_RISCV (243), ...
    image.machine_name              "arm", "x86-64", "s390", or "machine N"
    image.byte_order                "little" or "big": the file's (ELFDATA2LSB
                                    or ELFDATA2MSB), its data's and code's
    image.kind                      "relocatable", "shared" or "executable"
    image.arm_hard_float            ARM: the file follows the AAPCS VFP variant
                                    (doubles in VFP registers, as armhf)
    image.function(name)            Function(name, address, size, thumb)
    image.fetch(address, size)      instruction bytes, relocations applied
    image.read_only(address, size)  bytes of a read-only loaded section,
                                    relocations applied, or None when the
                                    range is not all inside one
    image.regions                   the read-only Regions (objects that have a
                                    symbol with a size, then whole sections),
                                    smallest first
    image.call_target(target, site) the routine a call at site reaches at target:
                                    CallTarget(names, address, local, via), or
                                    ElfError
    image.call_names(target, site)  its names alone (aliases all given)

Every address is an int in the address space of the loaded file.  A
relocatable object has no addresses of its own: each allocated section is
placed at a distinct address chosen here (from 0x10000 up, each at its own
alignment and at least 0x100 apart), and each undefined symbol gets a slot of
its own above them, so that a relocation resolves to a number and a call's
target to a name.  The relocations that can be applied without a loader
(PC-relative ones, and absolute ones within this placement) are applied to
copies of the section bytes; a relocation of any other type stays a pending
error, raised by fetch() or read_only() the moment the function's code or
data touches one of its bytes.  In a shared object the static linker has
resolved everything PC-relative; its dynamic relocations (R_ARM_RELATIVE,
GLOB_DAT, JUMP_SLOT, ...) depend on where the loader puts the file, so any
that touches a byte read here is an error too.

Call targets are named by where the call goes, never by a table's order:

- in an object, a call with a relocation is named by its symbol only when
  the target the model decoded from the relocated bytes (S + A - P plus the
  ISA's PC bias) is the symbol's own address S: the addend must be exactly
  the bias the instruction encodes (ARM's R_ARM_CALL: -8), for `bl
  __subdf3 + 4` reaches another routine.  An undefined symbol is the
  platform's routine (local False); a function the object defines itself
  is local;
- a routine of the file (a shared object's, or an object's without a
  relocation at the call) by the symbols at exactly that address, from
  .symtab or .dynsym, and for a stripped file from the separate debugging
  file (its build-id note must equal the file's): local.  A local routine
  with no name stops with "not modelled: call to an unnamed local function
  at 0x..., give --debug-file";
- a PLT entry by decoding it (ARM: add ip, pc; add ip, ip; ldr pc, [ip]!;
  x86-64: jmp *disp(%rip)) to the GOT slot it loads, and that slot's
  JUMP_SLOT or GLOB_DAT relocation's symbol, which must be undefined: the
  routine the loader binds by that name (local False).  An entry of
  another form, a slot without such a relocation or a symbol the file
  defines itself is an error.

ppc64 (ELFv2): the TOC16 relocations are relative to the TOC base, the
.TOC. symbol (image.toc_base(): in an object the undefined .TOC.'s slot,
in a shared object its symbol, from the debugging file when stripped); a
symbol's st_other is kept (Symbol.other), where ELFv2 puts the offset of
the local entry point.

MIPS (EM_MIPS): an object's relocations are applied by mips_elf, which
resolves its GOT relocations into a GOT of its own placement and reads
local GOT entries (mips_elf's docstring says which, and under what
assumption); the MIPS64 r_info holds up to three relocation types, read
here as one number r_type | r_type2 << 8 | r_type3 << 16.

Assumptions: every field is read in the file's own byte order (EI_DATA),
and a relocation is computed only for a machine whose byte order its table
is written for (RELOCATION_BYTE_ORDER: a big-endian ARM file is an error, never
misread); a PLT entry is of the form above (ARM's short entries, not
--long-plt ones or Thumb stubs; x86-64's without IBT's .plt.sec).
"""

import hashlib
import struct
from dataclasses import dataclass, field

EM_386 = 3
EM_MIPS = 8
EM_PPC64 = 21
EM_S390 = 22
EM_ARM = 40
EM_X86_64 = 62
EM_AARCH64 = 183
EM_RISCV = 243
MACHINE_NAMES = {EM_ARM: "arm", EM_X86_64: "x86-64", EM_386: "i386", EM_AARCH64: "aarch64",
                 EM_RISCV: "riscv", EM_S390: "s390", EM_PPC64: "ppc64",
                 EM_MIPS: "mips"}

ELFDATA2LSB, ELFDATA2MSB = 1, 2
BYTE_ORDERS = {ELFDATA2LSB: ("little", "<"), ELFDATA2MSB: ("big", ">")}

ET_REL, ET_EXEC, ET_DYN = 1, 2, 3
KINDS = {ET_REL: "relocatable", ET_EXEC: "executable", ET_DYN: "shared"}

SHT_PROGBITS, SHT_SYMTAB, SHT_RELA, SHT_NOTE, SHT_NOBITS, SHT_REL, SHT_DYNSYM = 1, 2, 4, 7, 8, 9, 11
SHF_WRITE, SHF_ALLOC, SHF_EXECINSTR = 0x1, 0x2, 0x4
PT_LOAD, PF_W = 1, 0x2
STT_NOTYPE, STT_OBJECT, STT_FUNC, STT_SECTION = 0, 1, 2, 3
SHN_UNDEF, SHN_ABS, SHN_LORESERVE = 0, 0xFFF1, 0xFF00
NT_GNU_BUILD_ID = 3

# ARM: the hard-float convention is EF_ARM_ABI_FLOAT_HARD in a linked file's
# e_flags; an object says it by the build attribute Tag_ABI_VFP_args = 1 in
# its .ARM.attributes section (GCC sets no e_flags bit in an object).
SHT_ARM_ATTRIBUTES = 0x70000003
EF_ARM_ABI_FLOAT_HARD = 0x400
TAG_ABI_VFP_ARGS = 28

# Where the sections of a relocatable object are placed, and the undefined
# symbols after them.
OBJECT_BASE = 0x10000
SECTION_GAP = 0x100
EXTERNAL_SLOT = 0x10

# The dynamic relocation types that fill the GOT slot a PLT entry loads:
# (GLOB_DAT, JUMP_SLOT).
PLT_SLOT_RELOCATIONS = {EM_ARM: (21, 22), EM_X86_64: (6, 7)}


class ElfError(Exception):
    """A file, or a part of one, that this reader does not handle."""


@dataclass
class Function:
    name: str
    address: int
    size: int
    thumb: bool  # ARM: the symbol's bit 0 marks Thumb code (address has it cleared)


@dataclass(frozen=True)
class CallTarget:
    """The routine a call reaches."""
    names: tuple  # its names (aliases too)
    address: int  # its start, the call's target
    local: bool  # a routine of this very file, not the one the platform gives by its name
    via: str  # how it was named, for the report


@dataclass
class Region:
    """Read-only bytes the function may index: an object with a symbol, or a section."""
    name: str
    start: int
    size: int

    def contains(self, address, size):
        return self.start <= address and address + size <= self.start + self.size


@dataclass
class Section:
    index: int
    name: str
    type: int
    flags: int
    address: int  # placed address (for an object: chosen here)
    offset: int
    size: int
    link: int
    info: int
    align: int
    entsize: int
    data: bytearray = field(default=None, repr=False)  # relocated copy, allocated ones only
    pending: list = field(default_factory=list)  # (start, end, text) of relocations not applied


@dataclass
class Symbol:
    name: str
    address: int
    size: int
    type: int
    section: int  # st_shndx
    other: int = 0  # st_other (ppc64 ELFv2: the local entry point's offset in bits 7..5)


# ---- Archives ----

def archive_members(blob):
    """{name: bytes} of an `ar` archive, GNU long names resolved."""
    if not blob.startswith(b"!<arch>\n"):
        raise ElfError("not an ar archive")
    members, long_names, position = {}, b"", 8
    while position + 60 <= len(blob):
        header = blob[position:position + 60]
        if header[58:60] != b"`\n":
            raise ElfError(f"ar member header at offset {position} is damaged")
        raw_name = header[0:16].decode("ascii").rstrip(" ")
        size = int(header[48:58].decode("ascii").strip())
        data = blob[position + 60:position + 60 + size]
        position += 60 + size + (size & 1)  # members start at even offsets
        if raw_name == "/" or raw_name == "/SYM64/":
            continue  # the symbol index
        if raw_name == "//":
            long_names = data
            continue
        if raw_name.startswith("/") and raw_name[1:].isdigit():
            start = int(raw_name[1:])
            end = long_names.index(b"/\n", start)
            name = long_names[start:end].decode()
        else:
            name = raw_name[:-1] if raw_name.endswith("/") else raw_name
        if name in members:
            raise ElfError(f"the archive holds two members named {name}")
        members[name] = data
    return members


# ---- ELF ----

class ElfFile:
    """One ELF file: sections, symbols, relocations (see the module docstring)."""

    def __init__(self, blob, what):
        self.blob, self.what = blob, what
        if blob[:4] != b"\x7fELF":
            raise ElfError(f"{what} is not an ELF file")
        elf_class, data = blob[4], blob[5]
        if data not in BYTE_ORDERS or elf_class not in (1, 2):
            raise ElfError(f"{what}: ELF class {elf_class}, data encoding {data} not read")
        # Every field of the file is in its byte order: struct's "<" or ">".
        self.byte_order, self.order = BYTE_ORDERS[data]
        self.bits = 32 if elf_class == 1 else 64
        if self.bits == 32:
            fields = self.unpack("HHIIIIIHHHHHH", 16)
        else:
            fields = self.unpack("HHIQQQIHHHHHH", 16)
        (self.type, self.machine, _, _, phoff, shoff, self.flags, _, phentsize, phnum, shentsize,
         shnum, shstrndx) = fields
        if self.type not in KINDS:
            raise ElfError(f"{what}: ELF type {self.type} not read")
        self.kind = KINDS[self.type]
        self.machine_name = MACHINE_NAMES.get(self.machine, f"machine {self.machine}")
        self.segments = [self.read_segment(phoff + k * phentsize) for k in range(phnum)]
        self.sections = [self.read_section(k, shoff + k * shentsize) for k in range(shnum)]
        names = self.sections[shstrndx] if shstrndx else None
        for section in self.sections:
            section.name = self.string(names, section.name) if names else ""
        self.by_name = {s.name: s for s in self.sections}

    # -- raw tables --

    def unpack(self, layout, offset, blob=None):
        """struct.unpack_from in the file's byte order."""
        return struct.unpack_from(self.order + layout, self.blob if blob is None else blob,
                                  offset)

    def read_segment(self, offset):
        if self.bits == 32:
            p_type, _, vaddr, _, _, memsz, flags, _ = self.unpack("IIIIIIII", offset)
        else:
            p_type, flags, _, vaddr, _, _, memsz, _ = self.unpack("IIQQQQQQ", offset)
        return p_type, vaddr, memsz, flags

    def read_section(self, index, offset):
        if self.bits == 32:
            values = self.unpack("IIIIIIIIII", offset)
        else:
            values = self.unpack("IIQQQQIIQQ", offset)
        name, sh_type, flags, address, sh_offset, size, link, info, align, entsize = values
        return Section(index, name, sh_type, flags, address, sh_offset, size, link, info,
                       max(align, 1), entsize)

    def string(self, table, offset):
        start = table.offset + offset
        return self.blob[start:self.blob.index(b"\0", start)].decode()

    def contents(self, section):
        if section.type == SHT_NOBITS:
            return bytes(section.size)
        return self.blob[section.offset:section.offset + section.size]

    def symbols_of(self, table):
        """Every symbol of a SYMTAB/DYNSYM section, values as in the file."""
        strings = self.sections[table.link]
        entry = 16 if self.bits == 32 else 24
        symbols = []
        for k in range(table.size // entry):
            offset = table.offset + k * entry
            if self.bits == 32:
                name, value, size, info, other, shndx = self.unpack("IIIBBH", offset)
            else:
                name, info, other, shndx, value, size = self.unpack("IBBHQQ", offset)
            symbols.append(Symbol(self.string(strings, name), value, size, info & 0xF, shndx,
                                  other))
        return symbols

    def relocations_of(self, section):
        """(offset, type, symbol index, addend or None) of a REL/RELA section."""
        rela = section.type == SHT_RELA
        if self.bits == 32:
            layout, entry = ("IIi", 12) if rela else ("II", 8)
        else:
            layout, entry = ("QQq", 24) if rela else ("QQ", 16)
        result = []
        for k in range(section.size // entry):
            values = self.unpack(layout, section.offset + k * entry)
            offset, info = values[0], values[1]
            if self.bits == 64 and self.machine == EM_MIPS:
                # MIPS64 r_info, little-endian: r_sym (32 bits), r_ssym, then
                # r_type3, r_type2, r_type as bytes; up to three types applied
                # in turn, here one number r_type | r_type2 << 8 | r_type3 << 16.
                symbol = info & 0xFFFFFFFF
                kind = info >> 56 | (info >> 48 & 0xFF) << 8 | (info >> 40 & 0xFF) << 16
            else:
                kind, symbol = ((info & 0xFF, info >> 8) if self.bits == 32
                                else (info & 0xFFFFFFFF, info >> 32))
            result.append((offset, kind, symbol, values[2] if rela else None))
        return result

    def build_id(self):
        for section in self.sections:
            if section.type != SHT_NOTE:
                continue
            data, position = self.contents(section), 0
            while position + 12 <= len(data):
                namesz, descsz, note_type = self.unpack("III", position, data)
                name_start = position + 12
                desc_start = name_start + ((namesz + 3) & ~3)
                if note_type == NT_GNU_BUILD_ID and data[name_start:name_start + namesz] == b"GNU\0":
                    return bytes(data[desc_start:desc_start + descsz])
                position = desc_start + ((descsz + 3) & ~3)
        return None


# ---- Relocation types that are applied ----
#
# Each computes the new bytes of the place from S (the symbol's address), A
# (the addend: RELA's field, or REL's from the place itself) and P (the
# place's address).  For ARM the addend of a REL entry is in the place.

def sign_extend(value, bits):
    return value - (1 << bits) if value >> (bits - 1) & 1 else value


def arm_word(old):
    return struct.unpack("<I", old)[0]


def arm_branch24(old, s, a, p):
    """R_ARM_CALL / JUMP24 / PC24: the 24-bit word offset of a B or BL."""
    word = arm_word(old)
    addend = sign_extend(word & 0xFFFFFF, 24) << 2 if a is None else a
    offset = s + addend - p
    if offset & 3 or not -(1 << 25) <= offset < (1 << 25):
        raise ElfError(f"branch relocation at 0x{p:x} out of range or misaligned")
    return struct.pack("<I", (word & 0xFF000000) | ((offset >> 2) & 0xFFFFFF))


def word32(value):
    return struct.pack("<I", value & 0xFFFFFFFF)


def arm_addend(old, a):
    return arm_word(old) if a is None else a


def riscv_word(old):
    return struct.unpack("<I", old)[0]


def riscv_high20(value):
    """The upper 20 bits that auipc/lui add: rounded so that the low 12, sign-extended,
    make up the rest."""
    return (value + 0x800) >> 12 & 0xFFFFF


def riscv_u_type(old, value):
    return struct.pack("<I", riscv_word(old) & 0xFFF | riscv_high20(value) << 12)


def riscv_i_type(old, value):
    low = (value - sign_extend(riscv_high20(value) << 12, 32)) & 0xFFF
    return struct.pack("<I", riscv_word(old) & 0x000FFFFF | low << 20)


def riscv_s_type(old, value):
    low = (value - sign_extend(riscv_high20(value) << 12, 32)) & 0xFFF
    return struct.pack("<I", riscv_word(old) & 0x01FFF07F | (low >> 5) << 25 | (low & 0x1F) << 7)


def riscv_checked(offset, bits, p, what):
    if offset & 1 or not -(1 << (bits - 1)) <= offset < (1 << (bits - 1)):
        raise ElfError(f"{what} relocation at 0x{p:x} out of range or misaligned")
    return offset


def riscv_branch(old, s, a, p):
    """R_RISCV_BRANCH: the 13-bit offset of a conditional branch (B-type)."""
    v = riscv_checked(s + a - p, 13, p, "branch") & 0x1FFF
    field_ = (v >> 12 & 1) << 31 | (v >> 5 & 0x3F) << 25 | (v >> 1 & 0xF) << 8 | (v >> 11 & 1) << 7
    return struct.pack("<I", riscv_word(old) & 0x01FFF07F | field_)


def riscv_jal(old, s, a, p):
    """R_RISCV_JAL: the 21-bit offset of jal (J-type)."""
    v = riscv_checked(s + a - p, 21, p, "jal") & 0x1FFFFF
    field_ = ((v >> 20 & 1) << 31 | (v >> 1 & 0x3FF) << 21 | (v >> 11 & 1) << 20
              | (v >> 12 & 0xFF) << 12)
    return struct.pack("<I", riscv_word(old) & 0xFFF | field_)


def riscv_rvc_branch(old, s, a, p):
    """R_RISCV_RVC_BRANCH: the 9-bit offset of c.beqz/c.bnez."""
    v = riscv_checked(s + a - p, 9, p, "compressed branch") & 0x1FF
    field_ = ((v >> 8 & 1) << 12 | (v >> 3 & 3) << 10 | (v >> 6 & 3) << 5 | (v >> 1 & 3) << 3
              | (v >> 5 & 1) << 2)
    return struct.pack("<H", struct.unpack("<H", old)[0] & 0xE383 | field_)


def riscv_rvc_jump(old, s, a, p):
    """R_RISCV_RVC_JUMP: the 12-bit offset of c.j."""
    v = riscv_checked(s + a - p, 12, p, "compressed jump") & 0xFFF
    field_ = ((v >> 11 & 1) << 12 | (v >> 4 & 1) << 11 | (v >> 8 & 3) << 9 | (v >> 10 & 1) << 8
              | (v >> 6 & 1) << 7 | (v >> 7 & 1) << 6 | (v >> 1 & 7) << 3 | (v >> 5 & 1) << 2)
    return struct.pack("<H", struct.unpack("<H", old)[0] & 0xE003 | field_)


def a64_page(old, s, a, p):
    """R_AARCH64_ADR_PREL_PG_HI21: Page(S + A) - Page(P) in ADRP's immhi:immlo."""
    pages = ((s + a) >> 12) - (p >> 12)
    if not -(1 << 20) <= pages < (1 << 20):
        raise ElfError(f"ADRP relocation at 0x{p:x} out of range")
    word = arm_word(old) & ~(0x3 << 29 | 0x7FFFF << 5)
    return word32(word | (pages & 0x3) << 29 | (pages >> 2 & 0x7FFFF) << 5)


def a64_low12(shift):
    """R_AARCH64_ADD_ABS_LO12_NC and LDSTn_ABS_LO12_NC: bits 11..shift of S + A in
    imm12 (bits 21..10), unchecked for overflow as _NC says; an LDST form's low
    bits must be zero (the access is aligned)."""
    def apply(old, s, a, p):
        low = (s + a) & 0xFFF
        if low & ((1 << shift) - 1):
            raise ElfError(f"a scaled load's relocation at 0x{p:x} to a misaligned address")
        return word32(arm_word(old) & ~(0xFFF << 10) | (low >> shift) << 10)
    return apply


def a64_branch26(old, s, a, p):
    """R_AARCH64_CALL26 / JUMP26: the 26-bit word offset of a BL or B."""
    offset = s + a - p
    if offset & 3 or not -(1 << 27) <= offset < (1 << 27):
        raise ElfError(f"branch relocation at 0x{p:x} out of range or misaligned")
    return word32(arm_word(old) & 0xFC000000 | (offset >> 2) & 0x3FFFFFF)


def i386_addend(old, a):
    return sign_extend(struct.unpack("<I", old)[0], 32) if a is None else a


def halfword_offset32(old, s, a, p):
    """R_390_PC32DBL / PLT32DBL: the big-endian 32-bit count of halfwords from
    the place to the target (larl, brasl, jg); the place is the field, 2
    bytes into the instruction, which the addend (+2) accounts for."""
    offset = s + a - p
    if offset & 1 or not -(1 << 32) <= offset < (1 << 32):
        raise ElfError(f"halfword relocation at 0x{p:x} out of range or odd")
    return struct.pack(">I", (offset >> 1) & 0xFFFFFFFF)


def ppc_low(value):
    """The low 16 bits of a 16-bit immediate field (#lo)."""
    return struct.pack("<H", value & 0xFFFF)


def ppc_high_adjusted(value):
    """#ha: the high half, plus one when the low half is negative as a signed field."""
    return struct.pack("<H", ((value + 0x8000) >> 16) & 0xFFFF)


def ppc_low_ds(old, value):
    """#lo into a DS field: bits 1..0 of the place are the opcode's, value must be a
    multiple of 4."""
    if value & 3:
        raise ElfError("a DS-form relocation of a value that is not a multiple of 4")
    return struct.pack("<H", (value & 0xFFFC) | (struct.unpack("<H", old)[0] & 3))


RELOCATIONS = {
    EM_ARM: {
        0: ("R_ARM_NONE", 0, None),
        1: ("R_ARM_PC24", 4, arm_branch24),
        2: ("R_ARM_ABS32", 4, lambda old, s, a, p: word32(s + arm_addend(old, a))),
        3: ("R_ARM_REL32", 4, lambda old, s, a, p: word32(s + arm_addend(old, a) - p)),
        28: ("R_ARM_CALL", 4, arm_branch24),
        29: ("R_ARM_JUMP24", 4, arm_branch24),
        # Marks a BX for ARMv4 interworking: nothing to compute.
        40: ("R_ARM_V4BX", 0, None),
    },
    EM_X86_64: {
        0: ("R_X86_64_NONE", 0, None),
        1: ("R_X86_64_64", 8, lambda old, s, a, p: struct.pack("<Q", (s + a) % (1 << 64))),
        2: ("R_X86_64_PC32", 4, lambda old, s, a, p: word32(s + a - p)),
        4: ("R_X86_64_PLT32", 4, lambda old, s, a, p: word32(s + a - p)),
        10: ("R_X86_64_32", 4, lambda old, s, a, p: word32(s + a)),
        11: ("R_X86_64_32S", 4, lambda old, s, a, p: word32(s + a)),
    },
    # The PC-relative low parts (LO12_I, LO12_S) name the place of their high
    # part as their symbol and take its S + A - P (Image.relocate).  RELAX
    # marks what a relaxing linker may change: the code is taken as the
    # assembler wrote it, relocated as a linker that does not relax does.
    # ALIGN is not applied: even without relaxing, GNU ld deletes the nops
    # of its padding that the alignment does not need, so code that reaches
    # them is not the code that runs.
    EM_RISCV: {
        0: ("R_RISCV_NONE", 0, None),
        1: ("R_RISCV_32", 4, lambda old, s, a, p: word32(s + a)),
        2: ("R_RISCV_64", 8, lambda old, s, a, p: struct.pack("<Q", (s + a) % (1 << 64))),
        16: ("R_RISCV_BRANCH", 4, riscv_branch),
        17: ("R_RISCV_JAL", 4, riscv_jal),
        23: ("R_RISCV_PCREL_HI20", 4, lambda old, s, a, p: riscv_u_type(old, s + a - p)),
        24: ("R_RISCV_PCREL_LO12_I", 4, lambda old, s, a, p: riscv_i_type(old, s)),
        25: ("R_RISCV_PCREL_LO12_S", 4, lambda old, s, a, p: riscv_s_type(old, s)),
        26: ("R_RISCV_HI20", 4, lambda old, s, a, p: riscv_u_type(old, s + a)),
        27: ("R_RISCV_LO12_I", 4, lambda old, s, a, p: riscv_i_type(old, s + a)),
        28: ("R_RISCV_LO12_S", 4, lambda old, s, a, p: riscv_s_type(old, s + a)),
        44: ("R_RISCV_RVC_BRANCH", 2, riscv_rvc_branch),
        45: ("R_RISCV_RVC_JUMP", 2, riscv_rvc_jump),
        51: ("R_RISCV_RELAX", 0, None),
    },
    EM_AARCH64: {
        0: ("R_AARCH64_NONE", 0, None),
        257: ("R_AARCH64_ABS64", 8, lambda old, s, a, p: struct.pack("<Q", (s + a) % (1 << 64))),
        261: ("R_AARCH64_PREL32", 4, lambda old, s, a, p: word32(s + a - p)),
        275: ("R_AARCH64_ADR_PREL_PG_HI21", 4, a64_page),
        277: ("R_AARCH64_ADD_ABS_LO12_NC", 4, a64_low12(0)),
        282: ("R_AARCH64_JUMP26", 4, a64_branch26),
        283: ("R_AARCH64_CALL26", 4, a64_branch26),
        285: ("R_AARCH64_LDST32_ABS_LO12_NC", 4, a64_low12(2)),
        286: ("R_AARCH64_LDST64_ABS_LO12_NC", 4, a64_low12(3)),
    },
    # REL: the addend is the place's own word.  A fourth field marks the
    # GOT-relative types, whose computation also takes the GOT's address.
    EM_386: {
        0: ("R_386_NONE", 0, None),
        1: ("R_386_32", 4, lambda old, s, a, p: word32(s + i386_addend(old, a))),
        2: ("R_386_PC32", 4, lambda old, s, a, p: word32(s + i386_addend(old, a) - p)),
        4: ("R_386_PLT32", 4, lambda old, s, a, p: word32(s + i386_addend(old, a) - p)),
        9: ("R_386_GOTOFF", 4, lambda old, s, a, p, got: word32(s + i386_addend(old, a) - got),
            "got"),
        10: ("R_386_GOTPC", 4, lambda old, s, a, p, got: word32(got + i386_addend(old, a) - p),
             "got"),
    },
    EM_S390: {
        0: ("R_390_NONE", 0, None),
        5: ("R_390_PC32", 4, lambda old, s, a, p: struct.pack(">I", (s + a - p) & 0xFFFFFFFF)),
        19: ("R_390_PC32DBL", 4, halfword_offset32),
        20: ("R_390_PLT32DBL", 4, halfword_offset32),
    },
    # ppc64 little-endian: the 16-bit immediate of an instruction word is
    # its first two bytes, where the relocation's offset points.  The TOC16
    # types are relative to the TOC base (.TOC.): relocate() passes S less
    # that base (TOC_RELATIVE).
    EM_PPC64: {
        0: ("R_PPC64_NONE", 0, None),
        48: ("R_PPC64_TOC16_LO", 2, lambda old, s, a, p: ppc_low(s + a)),
        50: ("R_PPC64_TOC16_HA", 2, lambda old, s, a, p: ppc_high_adjusted(s + a)),
        64: ("R_PPC64_TOC16_LO_DS", 2, lambda old, s, a, p: ppc_low_ds(old, s + a)),
        250: ("R_PPC64_REL16_LO", 2, lambda old, s, a, p: ppc_low(s + a - p)),
        252: ("R_PPC64_REL16_HA", 2, lambda old, s, a, p: ppc_high_adjusted(s + a - p)),
    },
}

# RISC-V: the high part whose place a low part's symbol names.
PCREL_HIGH_PARTS = {(EM_RISCV, 23)}
PCREL_LOW_PARTS = {(EM_RISCV, 24), (EM_RISCV, 25)}

# The byte order that each machine's table above computes its places in: a
# file of the other order (big-endian ARM) has its relocations left pending,
# never computed in the wrong order.
RELOCATION_BYTE_ORDER = {EM_ARM: "little", EM_X86_64: "little", EM_386: "little",
                         EM_AARCH64: "little", EM_RISCV: "little", EM_PPC64: "little",
                         EM_MIPS: "little", EM_S390: "big"}

# Relocation types whose S is taken relative to the TOC base.
TOC_RELATIVE = {(EM_PPC64, 48), (EM_PPC64, 50), (EM_PPC64, 64)}
TOC_SYMBOL = ".TOC."

# Names for the error messages of relocations that are not applied.
OTHER_RELOCATION_NAMES = {
    EM_ARM: {10: "R_ARM_THM_CALL", 30: "R_ARM_THM_JUMP24", 102: "R_ARM_THM_JUMP11",
             103: "R_ARM_THM_JUMP8", 21: "R_ARM_GLOB_DAT", 22: "R_ARM_JUMP_SLOT", 23: "R_ARM_RELATIVE",
             26: "R_ARM_GOT_BREL", 25: "R_ARM_BASE_PREL", 42: "R_ARM_PREL31",
             43: "R_ARM_MOVW_ABS_NC", 44: "R_ARM_MOVT_ABS", 96: "R_ARM_GOT_PREL"},
    EM_X86_64: {6: "R_X86_64_GLOB_DAT", 7: "R_X86_64_JUMP_SLOT", 8: "R_X86_64_RELATIVE",
                9: "R_X86_64_GOTPCREL", 41: "R_X86_64_GOTPCRELX", 42: "R_X86_64_REX_GOTPCRELX"},
    EM_RISCV: {43: "R_RISCV_ALIGN", 3: "R_RISCV_RELATIVE", 5: "R_RISCV_JUMP_SLOT", 18: "R_RISCV_CALL",
               19: "R_RISCV_CALL_PLT", 20: "R_RISCV_GOT_HI20"},
    EM_AARCH64: {274: "R_AARCH64_ADR_PREL_LO21", 278: "R_AARCH64_LDST8_ABS_LO12_NC",
                 284: "R_AARCH64_LDST16_ABS_LO12_NC", 299: "R_AARCH64_LDST128_ABS_LO12_NC",
                 263: "R_AARCH64_MOVW_UABS_G0", 311: "R_AARCH64_ADR_GOT_PAGE",
                 312: "R_AARCH64_LD64_GOT_LO12_NC", 1025: "R_AARCH64_GLOB_DAT",
                 1026: "R_AARCH64_JUMP_SLOT", 1027: "R_AARCH64_RELATIVE"},
    EM_386: {3: "R_386_GOT32", 6: "R_386_GLOB_DAT", 7: "R_386_JMP_SLOT", 8: "R_386_RELATIVE",
             43: "R_386_GOT32X"},
    EM_S390: {4: "R_390_32", 10: "R_390_GLOB_DAT", 11: "R_390_JMP_SLOT", 12: "R_390_RELATIVE",
              16: "R_390_PC16", 17: "R_390_PC16DBL", 22: "R_390_64", 26: "R_390_GOTENT"},
    EM_PPC64: {1: "R_PPC64_ADDR32", 10: "R_PPC64_REL24", 20: "R_PPC64_GLOB_DAT",
               21: "R_PPC64_JMP_SLOT", 22: "R_PPC64_RELATIVE", 26: "R_PPC64_REL32",
               38: "R_PPC64_ADDR64", 47: "R_PPC64_TOC16", 49: "R_PPC64_TOC16_HI",
               51: "R_PPC64_TOC", 63: "R_PPC64_TOC16_DS"},
}


def relocation_name(machine, kind):
    if kind in RELOCATIONS.get(machine, {}):
        return RELOCATIONS[machine][kind][0]
    return OTHER_RELOCATION_NAMES.get(machine, {}).get(kind, f"relocation type {kind}")


# ---- The loaded image ----

class Image:
    """The function's view of a loaded ELF file (see the module docstring)."""

    def __init__(self, elf, debug=None):
        self.elf, self.debug = elf, debug
        self.machine, self.machine_name, self.kind = elf.machine, elf.machine_name, elf.kind
        self.byte_order = elf.byte_order
        self.loaded = [s for s in elf.sections if s.flags & SHF_ALLOC and s.size > 0]
        if elf.kind == "relocatable":
            self.place_sections()
        for section in self.loaded:
            section.data = bytearray(elf.contents(section))
        self.symbols = []  # (Symbol with its address in the image)
        self.call_sites = {}  # place -> (name, S, defined here, text) of an object's call relocations
        self.externals = {}  # address -> name of an undefined symbol
        self.pcrel_high = {}  # RISC-V: place of a PC-relative high part -> its S + A - P
        self.external_of = {}  # name -> address
        tables = [s for s in elf.sections if s.type in (SHT_SYMTAB, SHT_DYNSYM)]
        self.tables = {s.index: [self.placed(sym) for sym in elf.symbols_of(s)] for s in tables}
        for table in tables:
            self.symbols.extend(sym for sym in self.tables[table.index]
                                if sym.section != SHN_UNDEF and not sym.name.startswith("$"))
        if debug is not None:
            self.attach_debug(debug)
        self.apply_relocations()
        self.regions = self.find_regions()
        self.arm_hard_float = self.machine == EM_ARM and (
            bool(elf.flags & EF_ARM_ABI_FLOAT_HARD)
            or arm_attributes(elf).get(TAG_ABI_VFP_ARGS) == 1)

    def digest(self):
        """A digest of everything the image is made from: the file's bytes (the
        member's, in an archive) and its debugging file's."""
        digest = hashlib.sha256(self.elf.blob)
        if self.debug is not None:
            digest.update(b"\0debug\0" + self.debug.blob)
        return digest.hexdigest()

    # -- placement --

    def place_sections(self):
        address = OBJECT_BASE
        for section in self.loaded:
            address = (address + section.align - 1) // section.align * section.align
            section.address = address
            address += section.size + SECTION_GAP
        self.external_base = (address + 0xFFF) // 0x1000 * 0x1000

    def section_address(self, index):
        return self.elf.sections[index].address

    def placed(self, symbol):
        """The symbol with its address in the image (an object's are section-relative)."""
        if self.kind != "relocatable" or symbol.section in (SHN_UNDEF, SHN_ABS):
            return symbol
        if symbol.section >= SHN_LORESERVE:
            raise ElfError(f"symbol {symbol.name} in special section 0x{symbol.section:x}")
        return Symbol(symbol.name, self.section_address(symbol.section) + symbol.address,
                      symbol.size, symbol.type, symbol.section, symbol.other)

    def external(self, name):
        """The slot of an undefined symbol of an object: a name at a fixed address."""
        if name not in self.external_of:
            address = self.external_base + EXTERNAL_SLOT * len(self.external_of)
            self.external_of[name] = address
            self.externals[address] = name
        return self.external_of[name]

    # -- relocations --

    def section_at(self, address, size=1):
        for section in self.loaded:
            if section.address <= address and address + size <= section.address + section.size:
                return section
        return None

    def apply_relocations(self):
        for table in self.elf.sections:
            if table.type not in (SHT_REL, SHT_RELA):
                continue
            symbols = self.tables.get(table.link, [])
            if self.kind == "relocatable":
                target = self.elf.sections[table.info]
                if not target.flags & SHF_ALLOC:
                    continue  # debugging information: never loaded
            if self.machine == EM_MIPS and self.kind == "relocatable":
                import mips_elf  # the MIPS linker's part: a GOT and $gp (see there)
                mips_elf.relocate_object(self, target, symbols, self.elf.relocations_of(table))
                continue
            for offset, kind, index, addend in self.elf.relocations_of(table):
                if self.kind == "relocatable":
                    place = target.address + offset
                else:
                    place = offset  # a virtual address
                    target = self.section_at(place)
                    if target is None:
                        continue
                self.relocate(target, place, kind, symbols[index] if index else None, addend)

    def relocate(self, section, place, kind, symbol, addend):
        name = relocation_name(self.machine, kind)
        known = RELOCATIONS.get(self.machine, {}).get(kind)
        if RELOCATION_BYTE_ORDER.get(self.machine) != self.byte_order:
            known = None
        against = symbol.name if symbol and symbol.name else (
            self.elf.sections[symbol.section].name if symbol else "no symbol")
        text = f"{name} against {against} at 0x{place:x}"
        # A shared object's dynamic relocations depend on the load address;
        # a type not in the table is not computed.  Either touches a word.
        if known is None or self.kind != "relocatable":
            section.pending.append((place, place + max(known[1] if known else 4, 4), text))
            return
        width, apply = known[1], known[2]
        if apply is None:
            return
        if symbol is None:
            raise ElfError(f"{text}: relocation without a symbol")
        if symbol.section == SHN_UNDEF:
            s = self.external(symbol.name)
        elif symbol.type == STT_SECTION:
            s = self.section_address(symbol.section)
        else:
            s = symbol.address
        if (self.machine, kind) in PCREL_LOW_PARTS:
            if s not in self.pcrel_high:
                raise ElfError(f"{text}: no PC-relative high part at 0x{s:x} before it")
            s = self.pcrel_high[s]
        if (self.machine, kind) in PCREL_HIGH_PARTS:
            self.pcrel_high[place] = s + addend - place
        if (self.machine, kind) in TOC_RELATIVE:
            s -= self.toc_base()
        start = place - section.address
        old = bytes(section.data[start:start + width])
        arguments = (old, s, addend, place)
        if len(known) > 3:
            # GOT-relative (i386): an object has no GOT; any address serves,
            # since GOTPC adds it and GOTOFF takes it away again.  It is the
            # undefined symbol _GLOBAL_OFFSET_TABLE_'s slot.
            arguments += (self.external("_GLOBAL_OFFSET_TABLE_"),)
        section.data[start:start + width] = apply(*arguments)
        if symbol.section == SHN_UNDEF or symbol.type == STT_FUNC:
            # What a call here reaches is S itself; the target decoded from
            # these bytes must be it (call_target).
            self.call_sites[place] = (symbol.name if symbol.name else against, s,
                                      symbol.section != SHN_UNDEF, text)

    def toc_base(self):
        """ppc64: the TOC base .TOC., by its symbol (a shared object's is in its
        .symtab or the debugging file's); in an object the undefined .TOC. has
        a slot of its own, like any undefined symbol."""
        if self.kind == "relocatable":
            return self.external(TOC_SYMBOL)
        found = [s.address for s in self.symbols if s.name == TOC_SYMBOL]
        if not found:
            raise ElfError(f"{self.elf.what} has no {TOC_SYMBOL} symbol: give --debug-file")
        return found[0]

    # -- what the machine reads --

    def checked(self, section, address, size, what):
        for start, end, text in section.pending:
            if start < address + size and address < end:
                raise ElfError(f"{text} touches the {what} at 0x{address:x}: "
                               "a relocation that is not modelled")
        start = address - section.address
        return bytes(section.data[start:start + size])

    def fetch(self, address, size):
        """Instruction bytes: inside one executable section."""
        section = self.section_at(address, size)
        if section is None or not section.flags & SHF_EXECINSTR:
            raise ElfError(f"no code at 0x{address:x} ({size} bytes)")
        return self.checked(section, address, size, "code")

    def read_only_section(self, address, size):
        """The read-only loaded section that holds these bytes, or None."""
        section = self.section_at(address, size)
        if section is None or section.flags & SHF_WRITE or section.type == SHT_NOBITS:
            return None
        return section if self.read_only_segment(section) else None

    def read_only(self, address, size):
        """Bytes of one read-only loaded section, or None."""
        section = self.read_only_section(address, size)
        return None if section is None else self.checked(section, address, size, "data")

    def read_only_segment(self, section):
        """In a loaded file the section must also lie in a read-only PT_LOAD."""
        if self.kind == "relocatable":
            return True
        for p_type, vaddr, memsz, flags in self.elf.segments:
            if (p_type == PT_LOAD and not flags & PF_W and vaddr <= section.address
                    and section.address + section.size <= vaddr + memsz):
                return True
        return False

    def find_regions(self):
        regions = []
        for symbol in self.symbols:
            if symbol.type == STT_OBJECT and symbol.size > 0 and self.read_only_section(
                    symbol.address, symbol.size):
                regions.append(Region(symbol.name, symbol.address, symbol.size))
        for section in self.loaded:
            # Program bytes only: not the symbol, string, hash or note tables.
            if section.type == SHT_PROGBITS and self.read_only_section(section.address,
                                                                       section.size):
                regions.append(Region(section.name, section.address, section.size))
        unique = {(r.start, r.size): r for r in regions}
        return sorted(unique.values(), key=lambda r: (r.size, r.start))

    # -- functions and call targets --

    def function(self, name):
        found = [s for s in self.symbols if s.name == name and s.type == STT_FUNC]
        if not found:
            raise ElfError(f"{self.elf.what} defines no function {name}")
        symbol = found[0]
        if symbol.size == 0:
            raise ElfError(f"the symbol {name} has no size")
        thumb = self.machine == EM_ARM and bool(symbol.address & 1)
        return Function(name, symbol.address & ~1 if thumb else symbol.address, symbol.size,
                        thumb)

    def attach_debug(self, debug):
        """The local names of a stripped file, from its separate debugging file."""
        mine, theirs = self.elf.build_id(), debug.build_id()
        if mine is None:
            raise ElfError(f"{self.elf.what} has no build-id note to match a debugging file")
        if mine != theirs:
            raise ElfError(f"the debugging file {debug.what} is not of {self.elf.what}: "
                           f"build-id {theirs.hex() if theirs else 'none'} is not {mine.hex()}")
        for table in debug.sections:
            if table.type == SHT_SYMTAB:
                self.symbols.extend(sym for sym in debug.symbols_of(table)
                                    if sym.section != SHN_UNDEF and not sym.name.startswith("$"))

    def call_names(self, target, site=None):
        """The names of the routine a call at site reaches at target (aliases too)."""
        return self.call_target(target, site).names

    def call_target(self, target, site=None):
        """The CallTarget of a call at site (None: a routine's entry met by a run)
        whose decoded target is target; ElfError when it names nothing or
        something other than what the call reaches."""
        if site is not None and site in self.call_sites:
            name, start, defined, text = self.call_sites[site]
            if target != start:
                # S + A - P plus the PC bias is not S: the addend is not the
                # instruction's bias, so the call lands elsewhere in or after
                # the named routine.
                offset = target - start
                raise ElfError(f"not modelled: the call at 0x{site:x} ({text}) reaches "
                               f"{name} {'+' if offset > 0 else '-'} 0x{abs(offset):x}, "
                               f"not the start of {name}")
            names = (name,) + tuple(n for n in self.names_at(start) if n != name)
            return CallTarget(names, start, defined, text)
        if target in self.externals:
            if site is not None:
                # A slot is only reached through its relocation.
                raise ElfError(f"not modelled: the call at 0x{site:x} reaches the slot of "
                               f"{self.externals[target]} without a relocation")
            return CallTarget((self.externals[target],), target, False, "undefined symbol")
        names = self.names_at(target)
        if names:
            return CallTarget(names, target, True, "the file's symbol")
        plt = self.elf.by_name.get(".plt")
        if plt is not None and plt.address <= target < plt.address + plt.size:
            return self.plt_target(target)
        raise ElfError(f"not modelled: call to an unnamed local function at 0x{target:x}, "
                       "give --debug-file")

    def names_at(self, address):
        return tuple(sorted({s.name for s in self.symbols
                             if s.address == address and s.type in (STT_FUNC, STT_NOTYPE)
                             and s.name}))

    def plt_target(self, target):
        """The routine a PLT entry jumps to: its GOT slot's relocation's symbol."""
        slot, entry_text = self.plt_slot(target)
        kinds = PLT_SLOT_RELOCATIONS[self.machine]
        found = []
        for table in self.elf.sections:
            if table.type not in (SHT_REL, SHT_RELA):
                continue
            for offset, kind, index, _ in self.elf.relocations_of(table):
                if offset == slot:
                    found.append((kind, table, index))
        if len(found) != 1 or found[0][0] not in kinds:
            what = ", ".join(relocation_name(self.machine, k) for k, _, _ in found) or "none"
            raise ElfError(f"not modelled: the PLT entry at 0x{target:x} ({entry_text}) loads "
                           f"the GOT slot 0x{slot:x}, whose relocations are {what}: not one "
                           "JUMP_SLOT or GLOB_DAT")
        kind, table, index = found[0]
        symbol = self.elf.symbols_of(self.elf.sections[table.link])[index]
        via = (f"PLT entry at 0x{target:x}: GOT slot 0x{slot:x}, "
               f"{relocation_name(self.machine, kind)} against {symbol.name}")
        if not symbol.name or symbol.section != SHN_UNDEF:
            raise ElfError(f"not modelled: the {via}, a symbol this file defines: the "
                           "loader may bind the slot to this file's or another's")
        return CallTarget((symbol.name,), target, False, via)

    def plt_slot(self, target):
        """(GOT slot address, text) that the PLT entry at target loads and jumps through."""
        if self.machine == EM_ARM:
            # add ip, pc, #A; add ip, ip, #B; ldr pc, [ip, #C]!  (pc reads 8 ahead)
            words = struct.unpack("<3I", self.fetch(target, 12))
            forms = ((0xE28FC000, "add ip, pc"), (0xE28CC000, "add ip, ip"),
                     (0xE5BCF000, "ldr pc, [ip]!"))
            if any(word & 0xFFFFF000 != form for word, (form, _) in zip(words, forms)):
                raise ElfError(f"not modelled: the PLT entry at 0x{target:x} is "
                               f"{' '.join(f'{w:08x}' for w in words)}, not "
                               f"{'; '.join(text for _, text in forms)}")
            rotated = [((w & 0xFF) >> (2 * (w >> 8 & 0xF)) | (w & 0xFF) << (32 - 2 * (w >> 8 & 0xF)))
                       & 0xFFFFFFFF for w in words[:2]]
            slot = (target + 8 + rotated[0] + rotated[1] + (words[2] & 0xFFF)) & 0xFFFFFFFF
            return slot, (f"add ip, pc, #0x{rotated[0]:x}; add ip, ip, #0x{rotated[1]:x}; "
                          f"ldr pc, [ip, #0x{words[2] & 0xFFF:x}]!")
        if self.machine == EM_X86_64:
            code = self.fetch(target, 6)
            if code[:2] != b"\xff\x25":
                raise ElfError(f"not modelled: the PLT entry at 0x{target:x} is {code.hex()}, "
                               "not jmp *disp(%rip)")
            disp = struct.unpack("<i", code[2:])[0]
            return target + 6 + disp, f"jmp *0x{disp & 0xFFFFFFFF:x}(%rip)"
        raise ElfError(f"not modelled: a PLT call to 0x{target:x} on {self.machine_name}")


def uleb128(data, offset):
    value = shift = 0
    while True:
        byte = data[offset]
        offset += 1
        value |= (byte & 0x7F) << shift
        shift += 7
        if not byte & 0x80:
            return value, offset


def arm_attributes(elf):
    """{tag: value} of the "aeabi" file attributes in .ARM.attributes ({} if none).

    The section is "A", then subsections (a 32-bit length, the vendor's
    name); in "aeabi" each sub-subsection is a tag (1: the whole file), a
    32-bit length, and attributes: a tag, then a NUL-terminated string for
    tags 4, 5, 67 and odd tags above 32, a ULEB128 and a string for tag 32,
    a ULEB128 otherwise.
    """
    found = {}
    for section in elf.sections:
        if section.type != SHT_ARM_ATTRIBUTES:
            continue
        data = elf.contents(section)
        if data[:1] != b"A":
            raise ElfError(f"{elf.what}: .ARM.attributes of format {data[:1]!r} not read")
        offset = 1
        while offset + 4 <= len(data):
            (length,) = struct.unpack_from(elf.order + "I", data, offset)
            end = offset + length
            vendor_end = data.index(b"\0", offset + 4)
            if length < 5 or end > len(data):
                raise ElfError(f"{elf.what}: a malformed .ARM.attributes subsection")
            inner = vendor_end + 1
            while data[offset + 4:vendor_end] == b"aeabi" and inner < end:
                kind, start = data[inner], inner
                (size,) = struct.unpack_from(elf.order + "I", data, inner + 1)
                position = inner + 5
                while kind == 1 and position < start + size:
                    tag, position = uleb128(data, position)
                    if tag in (4, 5, 67) or (tag > 32 and tag % 2):
                        stop = data.index(b"\0", position)
                        found[tag], position = data[position:stop].decode(), stop + 1
                    else:
                        found[tag], position = uleb128(data, position)
                        if tag == 32:
                            position = data.index(b"\0", position) + 1
                inner = start + size
            offset = end
    return found


def add_file_arguments(parser):
    """PATH, --member and --debug-file: how each program here is told the file."""
    parser.add_argument("path", help="an ELF object, shared object or ar archive")
    parser.add_argument("--member", help="the object in the archive")
    parser.add_argument("--debug-file", help="the separate debugging file of a stripped file")


def file_label(path, member=None):
    """The file as the reports name it: PATH, or PATH(MEMBER) in an archive."""
    return f"{path}({member})" if member else str(path)


def load_image(path, member=None, debug_file=None):
    """The Image of an ELF file, or of one member of an ar archive."""
    with open(path, "rb") as f:
        blob = f.read()
    what = str(path)
    if blob.startswith(b"!<arch>\n"):
        members = archive_members(blob)
        if member is None:
            if len(members) != 1:
                raise ElfError(f"{path} is an archive: name a member ({', '.join(members)})")
            member = next(iter(members))
        if member not in members:
            raise ElfError(f"{path} has no member {member} ({', '.join(members)})")
        blob, what = members[member], f"{path}({member})"
    elif member is not None:
        raise ElfError(f"{path} is not an archive, it has no member {member}")
    debug = None
    if debug_file is not None:
        with open(debug_file, "rb") as f:
            debug = ElfFile(f.read(), str(debug_file))
    return Image(ElfFile(blob, what), debug)
