# SPDX-License-Identifier: MIT
"""The machine code of one function as an ELF file holds it, read with struct.

Reads little-endian ELF32 and ELF64 files (relocatable objects, shared
objects, executables) and the members of `ar` archives (`!<arch>`, with the
GNU long-name table), and gives the symbolic machine what it needs and
nothing more:

    image = load_image(path, member=None, debug_file=None)
    image.machine                   EM_ARM (40) or EM_X86_64 (62), ...
    image.machine_name              "arm", "x86-64", or "machine N"
    image.kind                      "relocatable", "shared" or "executable"
    image.function(name)            Function(name, address, size, thumb)
    image.fetch(address, size)      instruction bytes, relocations applied
    image.read_only(address, size)  bytes of a read-only loaded section,
                                    relocations applied, or None when the
                                    range is not all inside one
    image.regions                   the read-only Regions (objects that have a
                                    symbol with a size, then whole sections),
                                    smallest first
    image.call_names(target)        the names of the routine at a call target
                                    (aliases all given), or ElfError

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

Call targets: in an object, the relocation's symbol (an undefined one in its
slot, a defined one at its address); in a shared object a local routine by
the symbol at that address, from .symtab or .dynsym, and for a stripped file
from the separate debugging file (its build-id note must equal the file's);
a PLT entry by its slot in .rel(a).plt.  A local routine with no name stops
with "not modelled: call to an unnamed local function at 0x..., give
--debug-file".

MIPS (EM_MIPS): an object's relocations are applied by mips_elf, which
resolves its GOT relocations into a GOT of its own placement and reads
local GOT entries (mips_elf's docstring says which, and under what
assumption); the MIPS64 r_info holds up to three relocation types, read
here as one number r_type | r_type2 << 8 | r_type3 << 16.

Assumptions: little-endian files only (a big-endian one is an error, never
misread); PLT entries of the classic layout (ARM: a 20-byte header and
12-byte entries; x86-64: 16 and 16), in the order of .rel(a).plt.
"""

import struct
from dataclasses import dataclass, field

EM_386 = 3
EM_MIPS = 8
EM_ARM = 40
EM_X86_64 = 62
EM_AARCH64 = 183
MACHINE_NAMES = {EM_ARM: "arm", EM_X86_64: "x86-64", EM_386: "i386", EM_AARCH64: "aarch64",
                 EM_MIPS: "mips"}

ET_REL, ET_EXEC, ET_DYN = 1, 2, 3
KINDS = {ET_REL: "relocatable", ET_EXEC: "executable", ET_DYN: "shared"}

SHT_PROGBITS, SHT_SYMTAB, SHT_RELA, SHT_NOTE, SHT_NOBITS, SHT_REL, SHT_DYNSYM = 1, 2, 4, 7, 8, 9, 11
SHF_WRITE, SHF_ALLOC, SHF_EXECINSTR = 0x1, 0x2, 0x4
PT_LOAD, PF_W = 1, 0x2
STT_NOTYPE, STT_OBJECT, STT_FUNC, STT_SECTION = 0, 1, 2, 3
SHN_UNDEF, SHN_ABS, SHN_LORESERVE = 0, 0xFFF1, 0xFF00
NT_GNU_BUILD_ID = 3

# Where the sections of a relocatable object are placed, and the undefined
# symbols after them.
OBJECT_BASE = 0x10000
SECTION_GAP = 0x100
EXTERNAL_SLOT = 0x10

# PLT layouts: (header bytes, bytes per entry).
PLT_LAYOUT = {EM_ARM: (20, 12), EM_X86_64: (16, 16)}


class ElfError(Exception):
    """A file, or a part of one, that this reader does not handle."""


@dataclass
class Function:
    name: str
    address: int
    size: int
    thumb: bool  # ARM: the symbol's bit 0 marks Thumb code (address has it cleared)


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
        if data == 2:
            raise ElfError(f"{what} is a big-endian ELF file: not read by this reader")
        if data != 1 or elf_class not in (1, 2):
            raise ElfError(f"{what}: ELF class {elf_class}, data encoding {data} not read")
        self.bits = 32 if elf_class == 1 else 64
        if self.bits == 32:
            fields = struct.unpack_from("<HHIIIIIHHHHHH", blob, 16)
        else:
            fields = struct.unpack_from("<HHIQQQIHHHHHH", blob, 16)
        (self.type, self.machine, _, _, phoff, shoff, self.flags, _, phentsize, phnum,
         shentsize, shnum, shstrndx) = fields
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

    def read_segment(self, offset):
        if self.bits == 32:
            p_type, _, vaddr, _, _, memsz, flags, _ = struct.unpack_from("<IIIIIIII",
                                                                          self.blob, offset)
        else:
            p_type, flags, _, vaddr, _, _, memsz, _ = struct.unpack_from("<IIQQQQQQ",
                                                                          self.blob, offset)
        return p_type, vaddr, memsz, flags

    def read_section(self, index, offset):
        if self.bits == 32:
            values = struct.unpack_from("<IIIIIIIIII", self.blob, offset)
        else:
            values = struct.unpack_from("<IIQQQQIIQQ", self.blob, offset)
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
                name, value, size, info, _, shndx = struct.unpack_from("<IIIBBH", self.blob,
                                                                       offset)
            else:
                name, info, _, shndx, value, size = struct.unpack_from("<IBBHQQ", self.blob,
                                                                       offset)
            symbols.append(Symbol(self.string(strings, name), value, size, info & 0xF, shndx))
        return symbols

    def relocations_of(self, section):
        """(offset, type, symbol index, addend or None) of a REL/RELA section."""
        rela = section.type == SHT_RELA
        if self.bits == 32:
            layout, entry = ("<IIi", 12) if rela else ("<II", 8)
        else:
            layout, entry = ("<QQq", 24) if rela else ("<QQ", 16)
        result = []
        for k in range(section.size // entry):
            values = struct.unpack_from(layout, self.blob, section.offset + k * entry)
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
                namesz, descsz, note_type = struct.unpack_from("<III", data, position)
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
}

# Names for the error messages of relocations that are not applied.
OTHER_RELOCATION_NAMES = {
    EM_ARM: {10: "R_ARM_THM_CALL", 30: "R_ARM_THM_JUMP24", 102: "R_ARM_THM_JUMP11",
             103: "R_ARM_THM_JUMP8", 21: "R_ARM_GLOB_DAT", 22: "R_ARM_JUMP_SLOT", 23: "R_ARM_RELATIVE",
             26: "R_ARM_GOT_BREL", 25: "R_ARM_BASE_PREL", 42: "R_ARM_PREL31",
             43: "R_ARM_MOVW_ABS_NC", 44: "R_ARM_MOVT_ABS", 96: "R_ARM_GOT_PREL"},
    EM_X86_64: {6: "R_X86_64_GLOB_DAT", 7: "R_X86_64_JUMP_SLOT", 8: "R_X86_64_RELATIVE",
                9: "R_X86_64_GOTPCREL", 41: "R_X86_64_GOTPCRELX", 42: "R_X86_64_REX_GOTPCRELX"},
}


def relocation_name(machine, kind):
    if kind in RELOCATIONS.get(machine, {}):
        return RELOCATIONS[machine][kind][0]
    return OTHER_RELOCATION_NAMES.get(machine, {}).get(kind, f"relocation type {kind}")


# ---- The loaded image ----

class Image:
    """The function's view of a loaded ELF file (see the module docstring)."""

    def __init__(self, elf, debug=None):
        self.elf = elf
        self.machine, self.machine_name, self.kind = elf.machine, elf.machine_name, elf.kind
        self.loaded = [s for s in elf.sections if s.flags & SHF_ALLOC and s.size > 0]
        if elf.kind == "relocatable":
            self.place_sections()
        for section in self.loaded:
            section.data = bytearray(elf.contents(section))
        self.symbols = []  # (Symbol with its address in the image)
        self.call_sites = {}  # place -> name, for the calls an object's relocations name
        self.externals = {}  # address -> name of an undefined symbol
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
                      symbol.size, symbol.type, symbol.section)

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
        start = place - section.address
        old = bytes(section.data[start:start + width])
        section.data[start:start + width] = apply(old, s, addend, place)
        if symbol.section == SHN_UNDEF or symbol.type == STT_FUNC:
            self.call_sites[place] = symbol.name if symbol.name else against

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
        if site is not None and site in self.call_sites:
            return (self.call_sites[site],)
        if target in self.externals:
            return (self.externals[target],)
        names = tuple(sorted({s.name for s in self.symbols
                              if s.address == target and s.type in (STT_FUNC, STT_NOTYPE)
                              and s.name}))
        if names:
            return names
        plt = self.elf.by_name.get(".plt")
        if plt is not None and plt.address <= target < plt.address + plt.size:
            return (self.plt_name(plt, target),)
        raise ElfError(f"not modelled: call to an unnamed local function at 0x{target:x}, "
                       "give --debug-file")

    def plt_name(self, plt, target):
        header, entry = PLT_LAYOUT.get(self.machine, (None, None))
        table = self.elf.by_name.get(".rela.plt") or self.elf.by_name.get(".rel.plt")
        if header is None or table is None:
            raise ElfError(f"not modelled: a PLT call to 0x{target:x}")
        index, rest = divmod(target - plt.address - header, entry)
        relocations = self.elf.relocations_of(table)
        if rest or not 0 <= index < len(relocations):
            raise ElfError(f"not modelled: 0x{target:x} is no PLT entry's start")
        symbols = self.elf.symbols_of(self.elf.sections[table.link])
        return symbols[relocations[index][2]].name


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
