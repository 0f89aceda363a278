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
    image.bare_metal_eabi           ARM: the file is for bare-metal EABI, not
                                    GNU/Linux (bare_metal_eabi())
    image.function(name)            Function(name, address, size, thumb) of the
                                    definition a new link binds, or ElfError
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
    image.mergeable_entry(address)  the entry (a Section) of an object's
                                    mergeable section that holds address, or None
    image.dynamic                   a linked file's PT_DYNAMIC: [(tag, value)]

Every address is an int in the address space of the loaded file: where
the file runs is not decided here (symbolic_machine adds its load base).  A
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
that touches a byte read here is an error too.  An object of link-time
optimisation (a .gnu.lto_ section of GCC's intermediate code, or LLVM
bitcode in place of ELF) is refused: the link makes its machine code anew.

A linked file (shared object or executable) is read as the loader reads it.
Its bytes are those its PT_LOAD segments map (file bytes at p_vaddr, zeros
to p_memsz), and a section header is only a name for some of them: every
allocated section must lie in one PT_LOAD at the file offset that segment
maps there (a NOBITS one over zeros), code in an executable segment, and no
two segments may share a page at the smallest p_align (one mapping would
replace the other's bytes); anything else is refused.  fetch() reads code
of executable segments, read_only() data of readable segments without
PF_W.  The relocations are those of PT_DYNAMIC, read at its address in that
mapping: DT_RELA, DT_REL, DT_JMPREL (by DT_PLTREL) and the packed relative
DT_RELR, each entry a pending error on the bytes it writes (a word, a TLS
descriptor's two, a COPY relocation its symbol's size), wherever a section
holds them; the entries of every REL, RELA or RELR section are pending too,
whatever the dynamic section says.  A dynamic entry whose tag is not known
to change nothing else (DT_FILTER, DT_AUXILIARY, DT_MOVETAB, an audit
library, Android's packed tables, any unknown tag) is refused.  The dynamic
symbols are DT_SYMTAB's, as many as DT_GNU_HASH or DT_HASH reach (and
DT_MIPS_SYMTABNO says), names from DT_STRTAB and versions from DT_VERSYM;
a .dynsym section must be that very table.

Which function: image.function(name) is the definition a new link binds,
and nothing of that name beside it.  In a file with PT_DYNAMIC, the one
defined symbol of that name in the dynamic symbol table, GLOBAL, FUNC (not
an IFUNC, which the loader runs as a resolver, nor NOTYPE), visible, of the
default version (name@@V, or unversioned; not a hidden name@V), which the
loader's lookup through each hash table finds; any other definition of the
name in .dynsym, .symtab or the debugging file's .symtab (a local one, a
second version) is refused.  In an object, the one definition in .symtab,
GLOBAL and FUNC (not weak, which a link leaves for another file's, nor
local), of no symbol version and in no COMDAT group (a link keeps one
file's copy of a group); in an archive member, also the member that the
archive's symbol index maps the name to, alone, with no other member
defining it.  The function's symbol must lie in the code section it names.

An object's mergeable sections (SHF_MERGE): the linker may merge each entry
(entsize bytes, or with SHF_STRINGS each terminated string) with an equal
one of another file and put the others anywhere, so each entry is placed
here as a section of its own (entry_of: the section), apart from the
others; a symbol in the section is placed in its entry, a relocation
against the section symbol at the entry its S + A falls in (RELA; a REL
one, and one outside the section, is pending), and the symbolic machine
refuses an indexed read that may leave its entry.  A section whose size is
not whole entries, or that has relocations of its own, is not read; nor is
an object's data in a COMDAT group, which a link may take from another file
(a routine's code there, as i386's PC thunk, is left to the calls).

Call targets are named by where the call goes, never by a table's order:

- in an object, a call with a relocation is named by its symbol only when
  the target the model decoded from the relocated bytes (S + A - P plus the
  ISA's PC bias) is the symbol's own address S: the addend must be exactly
  the bias the instruction encodes (ARM's R_ARM_CALL: -8, R_ARM_THM_CALL:
  -4), for `bl __subdf3 + 4` reaches another routine.  An undefined symbol is the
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

MIPS (EM_MIPS): an object's relocations are applied by core.elf_mips, which
resolves its GOT relocations into a GOT of its own placement and reads
local GOT entries (core.elf_mips's docstring says which, and under what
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

from prover.core import elf_mips  # the MIPS linker's part of an object: a GOT and $gp
from prover.core.elf_error import ElfError  # noqa: F401 (the reader's error, for its callers)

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
SHT_DYNAMIC, SHT_GROUP, SHT_RELR = 6, 17, 19
SHF_WRITE, SHF_ALLOC, SHF_EXECINSTR, SHF_MERGE, SHF_STRINGS = 0x1, 0x2, 0x4, 0x10, 0x20
SHF_TLS = 0x400
GRP_COMDAT = 1
MINIMUM_PAGE = 0x1000  # the smallest page of every machine here
PT_LOAD, PT_DYNAMIC = 1, 2
PF_X, PF_W, PF_R = 0x1, 0x2, 0x4
STT_NOTYPE, STT_OBJECT, STT_FUNC, STT_SECTION, STT_GNU_IFUNC = 0, 1, 2, 3, 10
STB_LOCAL, STB_GLOBAL, STB_WEAK = 0, 1, 2
STV_DEFAULT, STV_PROTECTED = 0, 3
SHN_UNDEF, SHN_ABS, SHN_LORESERVE = 0, 0xFFF1, 0xFF00
NT_GNU_BUILD_ID = 3
SYMBOL_TYPES = {STT_NOTYPE: "NOTYPE", STT_OBJECT: "OBJECT", STT_FUNC: "FUNC",
                STT_SECTION: "SECTION", 4: "FILE", 5: "COMMON", 6: "TLS",
                STT_GNU_IFUNC: "IFUNC (GNU indirect function)"}
BINDINGS = {STB_LOCAL: "LOCAL", STB_GLOBAL: "GLOBAL", STB_WEAK: "WEAK", 10: "UNIQUE"}
# Relocation tables that no reader here decodes: a linker or loader that
# applies them changes bytes this reader would take as they are in the file.
OTHER_RELOCATION_SECTIONS = {0x40000014: "SHT_CREL", 0x60000001: "SHT_ANDROID_REL",
                             0x60000002: "SHT_ANDROID_RELA", 0x6FFFFF00: "SHT_ANDROID_RELR"}

# ARM: the hard-float convention is EF_ARM_ABI_FLOAT_HARD in a linked file's
# e_flags; an object says it by the build attribute Tag_ABI_VFP_args = 1 in
# its .ARM.attributes section (GCC sets no e_flags bit in an object).
SHT_ARM_ATTRIBUTES = 0x70000003

# The build attributes of the architecture: Tag_CPU_arch's values of the M
# profile (ARMv6-M, ARMv6S-M, ARMv7E-M, ARMv8-M Baseline and Mainline,
# ARMv8.1-M Mainline), and Tag_CPU_arch_profile, which says "M" for ARMv7-M
# (whose Tag_CPU_arch is ARMv7's).
TAG_CPU_ARCH, TAG_CPU_ARCH_PROFILE = 6, 7
M_PROFILE_ARCHITECTURES = {11, 12, 13, 16, 17, 21}

# GNU/Linux: what a file built for it carries (its OS/ABI byte, or the
# stack note that GCC writes in every object and the linker turns into a
# PT_GNU_STACK segment); arm-none-eabi's tools write neither.
ELFOSABI_GNU = 3
PT_GNU_STACK = 0x6474E551
GNU_STACK_NOTE = ".note.GNU-stack"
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
    symbol: object = None  # the Symbol an object's call relocation names, where it has one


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
    segment: object = None  # a linked file's: the PT_LOAD Segment that maps it
    entry_of: object = None  # an entry of an object's mergeable section: that Section


@dataclass
class Symbol:
    name: str
    address: int
    size: int
    type: int
    section: int  # st_shndx
    other: int = 0  # st_other (ppc64 ELFv2: the local entry point's offset in bits 7..5)
    bind: int = STB_GLOBAL  # st_info's binding
    index: int = 0  # its number in its table
    version: int = None  # a dynamic symbol's DT_VERSYM entry, where the file has one


@dataclass
class Segment:
    """A program header: what the loader maps (PT_LOAD) or reads (PT_DYNAMIC)."""
    type: int
    offset: int
    address: int
    file_size: int
    memory_size: int
    flags: int
    align: int

    def holds(self, address, size):
        return self.address <= address and address + size <= self.address + self.memory_size


# ---- The dynamic section, as the loader reads it ----

DT_NULL, DT_NEEDED, DT_PLTRELSZ, DT_PLTGOT, DT_HASH, DT_STRTAB, DT_SYMTAB = 0, 1, 2, 3, 4, 5, 6
DT_RELA, DT_RELASZ, DT_RELAENT, DT_STRSZ, DT_SYMENT = 7, 8, 9, 10, 11
DT_REL, DT_RELSZ, DT_RELENT, DT_PLTREL, DT_TEXTREL, DT_JMPREL = 17, 18, 19, 20, 22, 23
DT_RELRSZ, DT_RELR, DT_RELRENT = 35, 36, 37
DT_GNU_HASH, DT_VERSYM, DT_VERDEF, DT_VERDEFNUM = 0x6FFFFEF5, 0x6FFFFFF0, 0x6FFFFFFC, 0x6FFFFFFD
DT_MIPS_SYMTABNO = 0x70000011
DT_AUXILIARY, DT_FILTER = 0x7FFFFFFD, 0x7FFFFFFF

# The tags whose meaning is known and that change no byte the proof reads
# but through the tables read here (the relocation tables, the symbol table
# and its hash tables and versions); any other tag is refused, for it may
# relocate, move or bind something this reader does not see (DT_MOVETAB,
# DT_GNU_CONFLICT, Android's packed tables, an audit library ...).
DYNAMIC_TAGS = {
    DT_NULL: "DT_NULL", DT_NEEDED: "DT_NEEDED", DT_PLTRELSZ: "DT_PLTRELSZ",
    DT_PLTGOT: "DT_PLTGOT", DT_HASH: "DT_HASH", DT_STRTAB: "DT_STRTAB", DT_SYMTAB: "DT_SYMTAB",
    DT_RELA: "DT_RELA", DT_RELASZ: "DT_RELASZ", DT_RELAENT: "DT_RELAENT", DT_STRSZ: "DT_STRSZ",
    DT_SYMENT: "DT_SYMENT", 12: "DT_INIT", 13: "DT_FINI", 14: "DT_SONAME", 15: "DT_RPATH",
    16: "DT_SYMBOLIC", DT_REL: "DT_REL", DT_RELSZ: "DT_RELSZ", DT_RELENT: "DT_RELENT",
    DT_PLTREL: "DT_PLTREL", 21: "DT_DEBUG", DT_TEXTREL: "DT_TEXTREL", DT_JMPREL: "DT_JMPREL",
    24: "DT_BIND_NOW", 25: "DT_INIT_ARRAY", 26: "DT_FINI_ARRAY", 27: "DT_INIT_ARRAYSZ",
    28: "DT_FINI_ARRAYSZ", 29: "DT_RUNPATH", 30: "DT_FLAGS", 32: "DT_PREINIT_ARRAY",
    33: "DT_PREINIT_ARRAYSZ", DT_RELRSZ: "DT_RELRSZ", DT_RELR: "DT_RELR",
    DT_RELRENT: "DT_RELRENT", DT_GNU_HASH: "DT_GNU_HASH", 0x6FFFFEF6: "DT_TLSDESC_PLT",
    0x6FFFFEF7: "DT_TLSDESC_GOT", DT_VERSYM: "DT_VERSYM", 0x6FFFFFF9: "DT_RELACOUNT",
    0x6FFFFFFA: "DT_RELCOUNT", 0x6FFFFFFB: "DT_FLAGS_1", DT_VERDEF: "DT_VERDEF",
    DT_VERDEFNUM: "DT_VERDEFNUM", 0x6FFFFFFE: "DT_VERNEED", 0x6FFFFFFF: "DT_VERNEEDNUM",
}
# Machine-specific tags of the same kind.  MIPS: the GOT's layout, which
# core.elf_mips reads (the loader's implicit relocation of its local entries is
# core.elf_mips's assumption); ppc64: the PLT stubs' glink and the optimisations
# the loader may make of them; AArch64 and RISC-V: PLT and call-standard marks.
MACHINE_DYNAMIC_TAGS = {
    EM_MIPS: {0x70000001: "DT_MIPS_RLD_VERSION", 0x70000005: "DT_MIPS_FLAGS",
              0x70000006: "DT_MIPS_BASE_ADDRESS", 0x7000000A: "DT_MIPS_LOCAL_GOTNO",
              DT_MIPS_SYMTABNO: "DT_MIPS_SYMTABNO", 0x70000012: "DT_MIPS_UNREFEXTNO",
              0x70000013: "DT_MIPS_GOTSYM", 0x70000016: "DT_MIPS_RLD_MAP",
              0x70000035: "DT_MIPS_RLD_MAP_REL"},
    EM_PPC64: {0x70000000: "DT_PPC64_GLINK", 0x70000003: "DT_PPC64_OPT"},
    EM_AARCH64: {0x70000001: "DT_AARCH64_BTI_PLT", 0x70000003: "DT_AARCH64_PAC_PLT",
                 0x70000005: "DT_AARCH64_VARIANT_PCS"},
    EM_RISCV: {0x70000001: "DT_RISCV_VARIANT_CC"},
}
REFUSED_DYNAMIC_TAGS = {
    DT_AUXILIARY: "DT_AUXILIARY (the loader takes this file's symbols from another library "
                  "first)",
    DT_FILTER: "DT_FILTER (the loader takes this file's symbols from another library)",
    0x6FFFFEFE: "DT_MOVETAB (data the loader moves into place)",
    0x6FFFFEF8: "DT_GNU_CONFLICT (prelink's relocations)",
    0x6FFFFEFC: "DT_AUDIT (an audit library, which may rebind symbols)",
    0x6FFFFEFB: "DT_DEPAUDIT (an audit library, which may rebind symbols)",
    0x6000000F: "DT_ANDROID_REL", 0x60000010: "DT_ANDROID_RELSZ",
    0x60000011: "DT_ANDROID_RELA", 0x60000012: "DT_ANDROID_RELASZ",
    0x6FFFE000: "DT_ANDROID_RELR",
}
VERSYM_HIDDEN = 0x8000  # a version that a new link does not bind (name@VERSION, not @@)


def gnu_hash(name):
    h = 5381
    for byte in name.encode():
        h = (h * 33 + byte) & 0xFFFFFFFF
    return h


def sysv_hash(name):
    h = 0
    for byte in name.encode():
        h = (h << 4) + byte
        g = h & 0xF0000000
        if g:
            h ^= g >> 24
        h &= ~g & 0xFFFFFFFF
    return h


def base_name(name):
    """A symbol's name without the version that .symtab may append (llrint@@V1)."""
    return name.split("@", 1)[0]


# ---- Archives ----

def archive_members(blob):
    """{name: bytes} of an `ar` archive, GNU long names resolved."""
    return {name: data for name, _, data in archive_entries(blob)[0]}


def archive_entries(blob):
    """([(name, header offset, bytes)] of the members, in order;
    {symbol: [header offset, ...]} of the symbol index, or None without one).

    The index is the GNU one a linker searches ("/", 32-bit big-endian
    counts and offsets, or "/SYM64/", 64-bit): for each symbol that some
    member defines, the offset of that member's header.
    """
    if not blob.startswith(b"!<arch>\n"):
        raise ElfError("not an ar archive")
    members, long_names, position, index, names = [], b"", 8, None, set()
    while position + 60 <= len(blob):
        header = blob[position:position + 60]
        if header[58:60] != b"`\n":
            raise ElfError(f"ar member header at offset {position} is damaged")
        raw_name = header[0:16].decode("ascii").rstrip(" ")
        size = int(header[48:58].decode("ascii").strip())
        data = blob[position + 60:position + 60 + size]
        at = position
        position += 60 + size + (size & 1)  # members start at even offsets
        if raw_name == "/" or raw_name == "/SYM64/":
            if index is not None:
                raise ElfError("the archive has two symbol indexes")
            index = archive_index(data, 4 if raw_name == "/" else 8)
            continue
        if raw_name == "//":
            long_names = data
            continue
        if raw_name.startswith("/") and raw_name[1:].isdigit():
            start = int(raw_name[1:])
            end = long_names.index(b"/\n", start)
            name = long_names[start:end].decode()
        else:
            name = raw_name[:-1] if raw_name.endswith("/") else raw_name
        if name in names:
            raise ElfError(f"the archive holds two members named {name}")
        names.add(name)
        members.append((name, at, data))
    return members, index


def archive_index(data, width):
    """{symbol: [member header offsets]} of a GNU archive symbol index."""
    try:
        (count,) = struct.unpack_from(">I" if width == 4 else ">Q", data, 0)
        offsets = struct.unpack_from(f">{count}{'I' if width == 4 else 'Q'}", data, width)
        strings = data[width * (count + 1):].split(b"\0")
        if len(strings) < count:
            raise ElfError("the archive's symbol index is shorter than its count")
        index = {}
        for name, offset in zip(strings, offsets):
            index.setdefault(name.decode(), []).append(offset)
        return index
    except (struct.error, UnicodeDecodeError) as error:
        raise ElfError(f"the archive's symbol index is damaged ({error})") from error


# ---- ELF ----

class ElfFile:
    """One ELF file: sections, symbols, relocations (see the module docstring)."""

    def __init__(self, blob, what):
        self.blob, self.what = blob, what
        if blob[:4] in (b"BC\xc0\xde", b"\xde\xc0\x17\x0b"):
            raise ElfError(f"{what} is LLVM bitcode (a link-time optimisation object): its "
                           "machine code is made when it is linked; prove the linked file")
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
            p_type, p_offset, vaddr, _, filesz, memsz, flags, align = self.unpack("IIIIIIII",
                                                                                  offset)
        else:
            p_type, flags, p_offset, vaddr, _, filesz, memsz, align = self.unpack("IIQQQQQQ",
                                                                                  offset)
        return Segment(p_type, p_offset, vaddr, filesz, memsz, flags, align)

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
        return self.parse_symbols(self.blob[table.offset:table.offset + table.size],
                                  lambda offset: self.string(strings, offset))

    @property
    def symbol_entry_size(self):
        return 16 if self.bits == 32 else 24

    def parse_symbols(self, data, name_of):
        """The symbols of a table's bytes, names by name_of(st_name)."""
        entry = self.symbol_entry_size
        symbols = []
        for k in range(len(data) // entry):
            offset = k * entry
            if self.bits == 32:
                name, value, size, info, other, shndx = self.unpack("IIIBBH", offset, data)
            else:
                name, info, other, shndx, value, size = self.unpack("IBBHQQ", offset, data)
            symbols.append(Symbol(name_of(name), value, size, info & 0xF, shndx, other,
                                  info >> 4, k))
        return symbols

    def relocation_entry_size(self, rela):
        return (12 if rela else 8) if self.bits == 32 else (24 if rela else 16)

    def relocations_of(self, section):
        """(offset, type, symbol index, addend or None) of a REL/RELA section."""
        return self.parse_relocations(self.blob[section.offset:section.offset + section.size],
                                      section.type == SHT_RELA)

    def parse_relocations(self, data, rela):
        """(offset, type, symbol index, addend or None) of a REL/RELA table's bytes."""
        if self.bits == 32:
            layout, entry = ("IIi", 12) if rela else ("II", 8)
        else:
            layout, entry = ("QQq", 24) if rela else ("QQ", 16)
        result = []
        for k in range(len(data) // entry):
            values = self.unpack(layout, k * entry, data)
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


def thumb_branch_offset(hw1, hw2):
    """The byte offset of a Thumb BL or BLX (immediate): S, I1 = NOT(J1 XOR S),
    I2 = NOT(J2 XOR S), imm10, imm11, 0 (ARMv4T's two halves are the
    encoding with J1 = J2 = 1, an offset within 4 MiB)."""
    s = hw1 >> 10 & 1
    i1, i2 = 1 - ((hw2 >> 13 & 1) ^ s), 1 - ((hw2 >> 11 & 1) ^ s)
    return sign_extend(s << 24 | i1 << 23 | i2 << 22 | (hw1 & 0x3FF) << 12 | (hw2 & 0x7FF) << 1,
                       25)


def arm_thumb_call(old, s, a, p):
    """R_ARM_THM_CALL: S + A - P into a Thumb BL, kept a BL (the pc reads 4
    ahead: the REL addend is -4 for a call of S itself).  A Thumb symbol's
    bit 0 names its state, not a byte: it is left out."""
    hw1, hw2 = struct.unpack("<HH", old)
    offset = (s & ~1) + (thumb_branch_offset(hw1, hw2) if a is None else a) - p
    if offset & 1 or not -(1 << 24) <= offset < (1 << 24):
        raise ElfError(f"Thumb call relocation at 0x{p:x} out of range or misaligned")
    sign = offset >> 24 & 1
    j1, j2 = (1 - (offset >> 23 & 1)) ^ sign, (1 - (offset >> 22 & 1)) ^ sign
    return struct.pack("<HH", hw1 & 0xF800 | sign << 10 | offset >> 12 & 0x3FF,
                       hw2 & 0xD000 | j1 << 13 | j2 << 11 | offset >> 1 & 0x7FF)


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


def riscv_call(old, s, a, p):
    """R_RISCV_CALL and R_RISCV_CALL_PLT: the pair auipc; jalr, S + A - P split into
    auipc's upper 20 bits and jalr's sign-extended lower 12."""
    offset = s + a - p
    if not -(1 << 31) - 0x800 <= offset < (1 << 31) - 0x800:
        raise ElfError(f"call relocation at 0x{p:x} out of range")
    return riscv_u_type(old[:4], offset) + riscv_i_type(old[4:], offset)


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


def ppc_branch24(old, s, a, p):
    """R_PPC64_REL24: the word offset of a bl (bits 25..2 of the word), S + A - P.
    What the link adds for a callee's local entry (ELFv2) is not in it: the
    model of the call says where a bl within the file enters
    (power.model.local_entry), the decoded target being the symbol's address."""
    offset = s + a - p
    if offset & 3 or not -(1 << 25) <= offset < (1 << 25):
        raise ElfError(f"branch relocation at 0x{p:x} out of range or misaligned")
    return word32(arm_word(old) & 0xFC000003 | offset & 0x03FFFFFC)


RELOCATIONS = {
    EM_ARM: {
        0: ("R_ARM_NONE", 0, None),
        1: ("R_ARM_PC24", 4, arm_branch24),
        2: ("R_ARM_ABS32", 4, lambda old, s, a, p: word32(s + arm_addend(old, a))),
        3: ("R_ARM_REL32", 4, lambda old, s, a, p: word32(s + arm_addend(old, a) - p)),
        10: ("R_ARM_THM_CALL", 4, arm_thumb_call),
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
        18: ("R_RISCV_CALL", 8, riscv_call),
        19: ("R_RISCV_CALL_PLT", 8, riscv_call),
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
        10: ("R_PPC64_REL24", 4, ppc_branch24),
        48: ("R_PPC64_TOC16_LO", 2, lambda old, s, a, p: ppc_low(s + a)),
        50: ("R_PPC64_TOC16_HA", 2, lambda old, s, a, p: ppc_high_adjusted(s + a)),
        64: ("R_PPC64_TOC16_LO_DS", 2, lambda old, s, a, p: ppc_low_ds(old, s + a)),
        250: ("R_PPC64_REL16_LO", 2, lambda old, s, a, p: ppc_low(s + a - p)),
        252: ("R_PPC64_REL16_HA", 2, lambda old, s, a, p: ppc_high_adjusted(s + a - p)),
    },
}

# What each applied relocation's field holds, for the bases at which a link
# puts an object's pieces (Image.placement_of; symbolic_machine): S's address
# ("address", S + A), its distance from the place ("distance", S + A - P: a
# page's or a high half's alike), from the GOT ("from GOT", S - GOT), the
# GOT's from the place ("GOT distance", GOT - P) or S's from the TOC base
# ("from TOC", S - .TOC.).  A type not listed is a low part (AArch64
# :lo12:, RISC-V %lo, ppc64 @l), the same at any bases that are multiples of
# 64 KiB (symbolic_machine.BASE_ALIGNMENT), or holds nothing.  An "address"
# in code, narrower than a pointer, or of another file's symbol stays
# pending: the models take an instruction's field as a number.
FIELD_KINDS = {
    EM_ARM: {1: "distance", 2: "address", 3: "distance", 10: "distance", 28: "distance",
             29: "distance"},
    EM_X86_64: {1: "address", 2: "distance", 4: "distance", 10: "address", 11: "address"},
    # (R_RISCV_CALL and CALL_PLT carry no base here: the jalr's target is
    # resolved to the file's address of its symbol, which must be a function of
    # the call's own section, call_target checks, and only the return address,
    # the next instruction's, is a term.)
    EM_RISCV: {1: "address", 2: "address", 16: "distance", 17: "distance", 23: "distance",
               26: "address", 44: "distance", 45: "distance"},
    EM_AARCH64: {257: "address", 261: "distance", 275: "distance", 282: "distance",
                 283: "distance"},
    EM_386: {1: "address", 2: "distance", 4: "distance", 9: "from GOT", 10: "GOT distance"},
    EM_S390: {5: "distance", 19: "distance", 20: "distance"},
    EM_PPC64: {10: "distance", 50: "from TOC", 252: "distance"},
}
GOT_SYMBOL = "_GLOBAL_OFFSET_TABLE_"

# Dynamic relocations that write more than a word: a TLS descriptor's two
# words, and a COPY relocation its symbol's size.
TLS_DESCRIPTOR_RELOCATIONS = {EM_X86_64: (36,), EM_386: (41,), EM_ARM: (13,),
                              EM_AARCH64: (1031,), EM_RISCV: (12,)}
COPY_RELOCATIONS = {EM_X86_64: 5, EM_386: 5, EM_ARM: 20, EM_AARCH64: 1024, EM_RISCV: 4,
                    EM_S390: 9, EM_PPC64: 19, EM_MIPS: 126}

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
    EM_ARM: {30: "R_ARM_THM_JUMP24", 102: "R_ARM_THM_JUMP11",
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
    EM_PPC64: {1: "R_PPC64_ADDR32", 20: "R_PPC64_GLOB_DAT",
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

    def __init__(self, elf, debug=None, archive=None):
        self.elf, self.debug, self.archive = elf, debug, archive
        self.machine, self.machine_name, self.kind = elf.machine, elf.machine_name, elf.kind
        self.byte_order = elf.byte_order
        self.word = elf.bits // 8
        # A linked file's .tbss occupies no memory of its own: its addresses
        # are the next sections'.
        self.loaded = [s for s in elf.sections if s.flags & SHF_ALLOC and s.size > 0
                       and not (elf.kind != "relocatable" and s.flags & SHF_TLS
                                and s.type == SHT_NOBITS)]
        self.entries_of = {}  # an object's mergeable section -> [(offset, its entry's Section)]
        self.dynamic = []  # a linked file's (tag, value) from PT_DYNAMIC
        self.dynamic_symbols = None  # its symbol table as the loader finds it (DT_SYMTAB)
        if elf.kind == "relocatable" and any(s.name.startswith(".gnu.lto_")
                                             for s in elf.sections):
            raise ElfError(f"{elf.what} holds GCC's intermediate code (a link-time "
                           "optimisation object): its machine code is made when it is "
                           "linked; prove the linked file")
        if elf.kind == "relocatable":
            self.refuse_unread_relocation_tables()
            self.split_mergeable()
            self.place_sections()
            for section in self.loaded:
                section.data = bytearray(elf.contents(section))
            self.mark_comdat_data()
        else:
            self.check_segments()
            for section in self.loaded:
                section.data = bytearray(self.mapped(section.address, section.size))
            self.dynamic = self.read_dynamic()
            self.dynamic_symbols = self.read_dynamic_symbols()
        self.symbols = []  # (Symbol with its address in the image)
        self.call_sites = {}  # place -> (name, S, defined here, text) of an object's call relocations
        self.externals = {}  # address -> name of an undefined symbol
        self.pcrel_high = {}  # RISC-V: place of a PC-relative high part -> its S + A - P
        # An object's relocated fields: place -> (width, the placement whose base
        # the field's value carries, the placement whose base it takes away or None)
        self.field_bases = {}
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
        self.bare_metal_eabi = self.machine == EM_ARM and bare_metal_eabi(elf)

    def digest(self):
        """A digest of everything the image is made from: the file's bytes (the
        member's, in an archive) and its debugging file's."""
        digest = hashlib.sha256(self.elf.blob)
        if self.debug is not None:
            digest.update(b"\0debug\0" + self.debug.blob)
        return digest.hexdigest()

    # -- a linked file, as the loader maps it --
    #
    # The loader knows no sections: it maps each PT_LOAD segment's file bytes
    # [p_offset, p_offset + p_filesz) at p_vaddr (zeros up to p_memsz), page
    # by page, reads PT_DYNAMIC at its address in that mapping, and through
    # it the relocation tables, the symbol table and its hash tables.  The
    # bytes the proof reads are those; a section header is a name for some
    # of them, and is refused where it says otherwise.

    def load_segments(self):
        return [s for s in self.elf.segments if s.type == PT_LOAD]

    def check_segments(self):
        """Refuses a file whose section headers are not what its segments map."""
        what, loads = self.elf.what, self.load_segments()
        if not loads:
            raise ElfError(f"{what} has no PT_LOAD segment: nothing of it is loaded")
        for segment in loads:
            if (segment.file_size > segment.memory_size
                    or segment.offset + segment.file_size > len(self.elf.blob)):
                raise ElfError(f"{what}: the PT_LOAD segment at 0x{segment.address:x} maps "
                               f"0x{segment.file_size:x} bytes from offset 0x{segment.offset:x}, "
                               "more than it holds or the file has")
        # The loader maps whole pages: where two segments' pages meet, one
        # mapping covers the other's bytes.  A loader takes the file for
        # pages of 4 KiB up to the smallest alignment: the largest is checked.
        page = max(MINIMUM_PAGE, min(s.align for s in loads))
        spans = sorted(((s.address // page * page, -(-(s.address + s.memory_size) // page) * page,
                         s) for s in loads), key=lambda span: span[:2])
        for (_, end, first), (start, _, second) in zip(spans, spans[1:]):
            if start < end:
                raise ElfError(f"{what}: the PT_LOAD segments at 0x{first.address:x} and "
                               f"0x{second.address:x} share a page of 0x{page:x} bytes: one "
                               "mapping replaces the other's bytes there")
        for section in self.loaded:
            segment = next((s for s in loads if s.holds(section.address, section.size)), None)
            where = (f"{what}: the section {section.name or section.index} (0x{section.address:x},"
                     f" 0x{section.size:x} bytes)")
            if segment is None:
                raise ElfError(f"{where} is in no PT_LOAD segment: the loader does not map it")
            in_file = section.address + section.size <= segment.address + segment.file_size
            mapped_from = segment.offset + section.address - segment.address
            if section.type == SHT_NOBITS:
                # Zeros, as its header says, where the loader maps the file's
                # bytes too (ppc64's .plt lies among the file's).
                if self.mapped(section.address, section.size) != bytes(section.size):
                    raise ElfError(f"{where} has no file bytes (zeros), but the segment maps "
                                   "other bytes there")
            elif not in_file or section.offset != mapped_from:
                raise ElfError(f"{where} is at file offset 0x{section.offset:x}, but the PT_LOAD "
                               f"segment maps 0x{mapped_from:x}"
                               f"{'' if in_file else ' (beyond its file bytes)'} there: the header"
                               " names other bytes than the loader maps")
            if section.flags & SHF_EXECINSTR and not segment.flags & PF_X:
                raise ElfError(f"{where} is code in a segment that is not executable")
            section.segment = segment

    def mapped(self, address, size):
        """The bytes the loader maps at [address, address + size), inside one PT_LOAD
        (zeros past its file bytes), or None."""
        for segment in self.load_segments():
            if segment.holds(address, size):
                start = address - segment.address
                inside = max(0, min(size, segment.file_size - start))
                data = self.elf.blob[segment.offset + start:segment.offset + start + inside]
                return bytes(data) + bytes(size - inside)
        return None

    def mapped_or_refused(self, address, size, what):
        data = self.mapped(address, size)
        if data is None:
            raise ElfError(f"{self.elf.what}: the {what} at 0x{address:x} (0x{size:x} bytes) "
                           "is not in one PT_LOAD segment")
        return data

    def read_dynamic(self):
        """(tag, value) of PT_DYNAMIC up to DT_NULL, read where the loader reads it;
        a tag not known to change nothing unread is refused."""
        what = self.elf.what
        dynamic = [s for s in self.elf.segments if s.type == PT_DYNAMIC]
        sections = [s for s in self.elf.sections if s.type == SHT_DYNAMIC]
        if len(dynamic) > 1:
            raise ElfError(f"{what} has {len(dynamic)} PT_DYNAMIC segments")
        if not dynamic:
            if sections:
                raise ElfError(f"{what} has a {sections[0].name} section but no PT_DYNAMIC: "
                               "the loader does not read it")
            return []
        segment = dynamic[0]
        if any(s.address != segment.address for s in sections):
            raise ElfError(f"{what}: the {sections[0].name} section is at "
                           f"0x{sections[0].address:x}, PT_DYNAMIC at 0x{segment.address:x}")
        layout, size = ("iI", 8) if self.elf.bits == 32 else ("qQ", 16)
        data = self.mapped_or_refused(segment.address, segment.memory_size, "PT_DYNAMIC")
        known = {**DYNAMIC_TAGS, **MACHINE_DYNAMIC_TAGS.get(self.machine, {})}
        entries, seen = [], set()
        for k in range(len(data) // size):
            tag, value = self.elf.unpack(layout, k * size, data)
            if tag == DT_NULL:
                return entries
            if tag in REFUSED_DYNAMIC_TAGS or tag not in known:
                name = REFUSED_DYNAMIC_TAGS.get(tag, f"tag 0x{tag & 0xFFFFFFFFFFFFFFFF:x}")
                raise ElfError(f"not modelled: {what} has the dynamic entry {name}, which the "
                               "loader acts on and this reader does not read")
            if tag in seen and tag != DT_NEEDED:
                raise ElfError(f"{what} has two {known[tag]} entries")
            seen.add(tag)
            entries.append((tag, value))
        raise ElfError(f"{what}: PT_DYNAMIC has no DT_NULL within its 0x{segment.memory_size:x} "
                       "bytes")

    def dynamic_value(self, tag):
        return dict(self.dynamic).get(tag)

    def dynamic_tables(self):
        """(name, address, bytes, rela) of the REL and RELA tables the loader applies, and
        (name, address, bytes, None) of DT_RELR's."""
        what, tables = self.elf.what, []
        entry_size = {True: self.elf.relocation_entry_size(True),
                      False: self.elf.relocation_entry_size(False)}
        for table, size_tag, entry_tag, rela in ((DT_RELA, DT_RELASZ, DT_RELAENT, True),
                                                 (DT_REL, DT_RELSZ, DT_RELENT, False),
                                                 (DT_RELR, DT_RELRSZ, DT_RELRENT, None)):
            address, size = self.dynamic_value(table), self.dynamic_value(size_tag)
            if address is None:
                if size:
                    raise ElfError(f"{what}: {DYNAMIC_TAGS[size_tag]} without "
                                   f"{DYNAMIC_TAGS[table]}")
                continue
            expected = self.word if rela is None else entry_size[rela]
            if self.dynamic_value(entry_tag) not in (None, expected) or size is None:
                raise ElfError(f"{what}: {DYNAMIC_TAGS[table]} without {DYNAMIC_TAGS[size_tag]}"
                               f", or entries of another size than {expected}")
            tables.append((DYNAMIC_TAGS[table], address,
                           self.mapped_or_refused(address, size, DYNAMIC_TAGS[table]), rela))
        address = self.dynamic_value(DT_JMPREL)
        if address is not None:
            kind, size = self.dynamic_value(DT_PLTREL), self.dynamic_value(DT_PLTRELSZ)
            if kind not in (DT_REL, DT_RELA) or size is None:
                raise ElfError(f"{what}: DT_JMPREL without DT_PLTRELSZ, or a DT_PLTREL that is "
                               "neither DT_REL nor DT_RELA")
            tables.append(("DT_JMPREL", address,
                           self.mapped_or_refused(address, size, "DT_JMPREL"), kind == DT_RELA))
        return tables

    def relr_places(self, data, what):
        """The places of a packed relative relocation table (SHT_RELR / DT_RELR): an
        even word is an address, relocated, and an odd one a bitmap of the next
        8 * word - 1 words after the last address."""
        places, following = [], None
        layout = "I" if self.word == 4 else "Q"
        for k in range(len(data) // self.word):
            (entry,) = self.elf.unpack(layout, k * self.word, data)
            if not entry & 1:
                places.append(entry)
                following = entry + self.word
                continue
            if following is None:
                raise ElfError(f"{self.elf.what}: {what} starts with a bitmap")
            bitmap, position = entry >> 1, following
            while bitmap:
                if bitmap & 1:
                    places.append(position)
                bitmap, position = bitmap >> 1, position + self.word
            following += (8 * self.word - 1) * self.word
        return places

    def read_dynamic_symbols(self):
        """The dynamic symbols as the loader finds them: DT_SYMTAB's entries as far
        as its hash tables reach, names from DT_STRTAB; the .dynsym section must be
        the same table (a static link reads that one).  None without DT_SYMTAB."""
        what = self.elf.what
        address, strings = self.dynamic_value(DT_SYMTAB), self.dynamic_value(DT_STRTAB)
        if address is None:
            return None
        entry = self.elf.symbol_entry_size
        if self.dynamic_value(DT_SYMENT) not in (None, entry) or strings is None:
            raise ElfError(f"{what}: DT_SYMTAB without DT_STRTAB, or entries that are not "
                           f"{entry} bytes")
        counts = {}
        if self.dynamic_value(DT_GNU_HASH) is not None:
            counts["DT_GNU_HASH"] = self.gnu_hash_count()
        if self.dynamic_value(DT_HASH) is not None:
            counts["DT_HASH"] = self.sysv_hash_table()[1]
        if self.dynamic_value(DT_MIPS_SYMTABNO) is not None and self.machine == EM_MIPS:
            counts["DT_MIPS_SYMTABNO"] = self.dynamic_value(DT_MIPS_SYMTABNO)
        if not counts:
            raise ElfError(f"{what}: DT_SYMTAB without DT_HASH or DT_GNU_HASH: the loader "
                           "finds no symbol in it")
        if len(set(counts.values())) != 1:
            raise ElfError(f"{what}: its tables count different numbers of dynamic symbols "
                           f"({', '.join(f'{k}: {v}' for k, v in counts.items())})")
        count = next(iter(counts.values()))
        size = self.dynamic_value(DT_STRSZ)
        string_bytes = self.mapped_or_refused(strings, size or 0, "DT_STRTAB")

        def name_of(offset):
            end = string_bytes.find(b"\0", offset)
            if offset >= len(string_bytes) or end < 0:
                raise ElfError(f"{what}: a dynamic symbol's name is outside DT_STRTAB")
            return string_bytes[offset:end].decode()

        symbols = self.elf.parse_symbols(self.mapped_or_refused(address, count * entry,
                                                                "DT_SYMTAB"), name_of)
        for section in self.elf.sections:
            if section.type != SHT_DYNSYM:
                continue
            link = (self.elf.sections[section.link] if section.link < len(self.elf.sections)
                    else None)
            if (section.address != address or section.size != count * entry
                    or link is None or link.address != strings):
                raise ElfError(f"{what}: the {section.name} section (0x{section.address:x}, "
                               f"{section.size // entry} symbols) is not the table the loader "
                               f"reads (DT_SYMTAB 0x{address:x}, {count} symbols by "
                               f"{', '.join(counts)})")
        versions = self.dynamic_value(DT_VERSYM)
        if versions is not None:
            data = self.mapped_or_refused(versions, 2 * count, "DT_VERSYM")
            for symbol, k in zip(symbols, range(count)):
                (symbol.version,) = self.elf.unpack("H", 2 * k, data)
        return symbols

    def words32(self, address, count, what):
        data = self.mapped_or_refused(address, 4 * count, what)
        return list(self.elf.unpack(f"{count}I", 0, data))

    def gnu_hash_header(self):
        address = self.dynamic_value(DT_GNU_HASH)
        buckets, offset, bloom_size, shift = self.words32(address, 4, "DT_GNU_HASH")
        bloom_at = address + 16
        buckets_at = bloom_at + bloom_size * self.word
        return buckets, offset, bloom_size, shift, bloom_at, buckets_at

    def gnu_hash_count(self):
        """The number of symbols that DT_GNU_HASH reaches: past the last bucket's chain."""
        buckets, offset, _, _, _, buckets_at = self.gnu_hash_header()
        starts = [b for b in self.words32(buckets_at, buckets, "DT_GNU_HASH") if b]
        if not starts:
            return offset
        index, chains_at = max(starts), buckets_at + 4 * buckets
        while True:
            if index < offset:
                raise ElfError(f"{self.elf.what}: DT_GNU_HASH reaches a symbol below its "
                               "first hashed one")
            (value,) = self.words32(chains_at + 4 * (index - offset), 1, "DT_GNU_HASH chain")
            if value & 1:
                return index + 1
            index += 1

    def sysv_hash_table(self):
        address = self.dynamic_value(DT_HASH)
        buckets, chains = self.words32(address, 2, "DT_HASH")
        table = self.words32(address + 8, buckets + chains, "DT_HASH")
        return buckets, chains, table[:buckets], table[buckets:]

    def loader_lookup(self, name):
        """{hash table: the indexes of the symbols it leads a lookup of name to}."""
        found = {}
        if self.dynamic_value(DT_GNU_HASH) is not None:
            buckets, offset, bloom_size, shift, bloom_at, buckets_at = self.gnu_hash_header()
            h, bits = gnu_hash(name), 8 * self.word
            layout = "I" if self.word == 4 else "Q"
            word_at = bloom_at + self.word * ((h // bits) % bloom_size)
            (bloom,) = self.elf.unpack(layout, 0, self.mapped_or_refused(word_at, self.word,
                                                                         "DT_GNU_HASH"))
            indexes = []
            if bloom >> (h % bits) & bloom >> ((h >> shift) % bits) & 1:
                (index,) = self.words32(buckets_at + 4 * (h % buckets), 1, "DT_GNU_HASH")
                chains_at = buckets_at + 4 * buckets
                while index:
                    (value,) = self.words32(chains_at + 4 * (index - offset), 1,
                                            "DT_GNU_HASH chain")
                    if value | 1 == h | 1:
                        indexes.append(index)
                    if value & 1:
                        break
                    index += 1
            found["DT_GNU_HASH"] = indexes
        if self.dynamic_value(DT_HASH) is not None:
            buckets, chains, bucket, chain = self.sysv_hash_table()
            index, indexes, steps = bucket[sysv_hash(name) % buckets] if buckets else 0, [], 0
            while index and steps <= chains:
                indexes.append(index)
                index = chain[index] if index < chains else 0
                steps += 1
            found["DT_HASH"] = indexes
        return found

    def mark_dynamic_relocations(self):
        """Every relocation the loader applies, from PT_DYNAMIC's tables, made a
        pending error on the bytes it writes."""
        symbols = self.dynamic_symbols or []
        for name, address, data, rela in self.dynamic_tables():
            if rela is None:
                for place in self.relr_places(data, name):
                    self.pend(place, self.word, f"a packed relative relocation ({name}) at "
                                                f"0x{place:x}")
                continue
            for place, kind, index, _ in self.elf.parse_relocations(data, rela):
                symbol = symbols[index] if 0 < index < len(symbols) else None
                self.pend(place, self.written(kind, symbol),
                          f"{relocation_name(self.machine, kind)} against "
                          f"{symbol.name if symbol else 'no symbol'} at 0x{place:x} ({name})")

    def written(self, kind, symbol):
        """How many bytes a dynamic relocation may write: a word, two for a TLS
        descriptor, a COPY relocation its symbol's size."""
        if kind in TLS_DESCRIPTOR_RELOCATIONS.get(self.machine, ()):
            return 2 * self.word
        if kind == COPY_RELOCATIONS.get(self.machine):
            return max(self.word, symbol.size if symbol else 0)
        return self.word

    def pend(self, place, width, text):
        """A relocation of a linked file: an error wherever the bytes it writes are read."""
        for section in self.loaded:
            if section.address < place + width and place < section.address + section.size:
                section.pending.append((place, place + width, text))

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

    def object_address(self, index, offset):
        """Where offset into an object's section index is placed: for a mergeable
        section, in the entry that holds it (its end: after the last entry);
        None for an offset outside the section."""
        entries = self.entries_of.get(index)
        if entries is None:
            return self.section_address(index) + offset
        for start, entry in entries:
            if start <= offset < start + entry.size:
                return entry.address + offset - start
        if offset == self.elf.sections[index].size:
            start, entry = entries[-1]
            return entry.address + entry.size
        return None

    def placed(self, symbol):
        """The symbol with its address in the image (an object's are section-relative)."""
        if self.kind != "relocatable" or symbol.section in (SHN_UNDEF, SHN_ABS):
            return symbol
        if symbol.section >= SHN_LORESERVE:
            raise ElfError(f"symbol {symbol.name} in special section 0x{symbol.section:x}")
        address = self.object_address(symbol.section, symbol.address)
        if address is None:
            raise ElfError(f"the symbol {symbol.name} is outside its mergeable section "
                           f"{self.elf.sections[symbol.section].name}")
        return Symbol(symbol.name, address, symbol.size, symbol.type, symbol.section,
                      symbol.other, symbol.bind, symbol.index)

    # -- an object's mergeable sections --
    #
    # The linker may merge each entry of an SHF_MERGE section (entsize bytes,
    # or with SHF_STRINGS each NUL-terminated string) with an equal entry of
    # any other file, and place it wherever that entry is: only the bytes of
    # one entry stay together.  So each entry is placed here on its own, as
    # a section of its own (entry_of names the section), apart from the
    # others: code that reaches past its entry reads no byte of the file.

    def split_mergeable(self):
        loaded = []
        for section in self.loaded:
            if not section.flags & SHF_MERGE:
                loaded.append(section)
                continue
            entries = self.merge_entries(section)
            self.entries_of[section.index] = []
            for start, size in entries:
                entry = Section(section.index, f"{section.name}[0x{start:x}]", section.type,
                                section.flags, 0, section.offset + start, size, section.link,
                                section.info, section.align, section.entsize, entry_of=section)
                if entries == [(0, section.size)] and section.type != SHT_NOBITS and (
                        section.entsize == 0 or section.size % section.entsize):
                    entry.pending.append((0, 1 << 64, f"the mergeable section {section.name} "
                                          f"of 0x{section.size:x} bytes in entries of "
                                          f"{section.entsize}: not whole entries"))
                self.entries_of[section.index].append((start, entry))
                loaded.append(entry)
        self.loaded = loaded

    def merge_entries(self, section):
        """(offset, size) of each entry of a mergeable section (the whole section when
        its entries are not whole: then it is not read)."""
        size, unit = section.size, section.entsize
        if unit == 0 or size % unit or section.type == SHT_NOBITS:
            return [(0, size)]
        if not section.flags & SHF_STRINGS:
            return [(start, unit) for start in range(0, size, unit)]
        data, entries, start = self.elf.contents(section), [], 0
        for position in range(0, size, unit):
            if data[position:position + unit] == bytes(unit):
                entries.append((start, position + unit - start))
                start = position + unit
        if start < size:
            entries.append((start, size - start))  # an unterminated string: one entry
        return entries

    def comdat_groups(self):
        """{section index: the name of the COMDAT group that holds it} of an object."""
        groups = {}
        for group in self.elf.sections:
            if group.type != SHT_GROUP or group.size < 4:
                continue
            words = struct.unpack_from(f"{self.elf.order}{group.size // 4}I", self.elf.blob,
                                       group.offset)
            if words[0] & GRP_COMDAT:
                groups.update({index: group.name for index in words[1:]})
        return groups

    def mark_comdat_data(self):
        """An object's data in a COMDAT group is not read: a link keeps the group of
        the first file that has it, whose bytes may be others.  (A routine's code
        there, as i386's PC thunk, is a call's matter.)"""
        groups = self.comdat_groups()
        for section in self.loaded:
            if section.index in groups and not section.flags & SHF_EXECINSTR:
                section.pending.append((section.address, section.address + section.size,
                                        f"the section {section.name} of the COMDAT group "
                                        f"{groups[section.index]}, which a link may take "
                                        "from another file"))

    def refuse_unread_relocation_tables(self):
        """An object's relocation table of a type no reader here decodes, for a
        loaded section: a linker would change bytes read here as they are."""
        for table in self.elf.sections:
            name = OTHER_RELOCATION_SECTIONS.get(table.type, "SHT_RELR" if table.type == SHT_RELR
                                                 else None)
            if name is None or table.info >= len(self.elf.sections):
                continue
            if self.elf.sections[table.info].flags & SHF_ALLOC or table.type == SHT_RELR:
                raise ElfError(f"not modelled: {self.elf.what} has the relocation table "
                               f"{table.name} of type {name}, which is not read here")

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
        if self.kind != "relocatable":
            # What the loader applies, whatever the section headers say; and
            # beside it every relocation section's entries, as a link of a
            # static executable applies its .rela.iplt without PT_DYNAMIC.
            self.mark_dynamic_relocations()
        for table in self.elf.sections:
            if table.type == SHT_RELR and self.kind != "relocatable":
                for place in self.relr_places(self.elf.contents(table), table.name):
                    self.pend(place, self.word, f"a packed relative relocation ({table.name}) "
                                                f"at 0x{place:x}")
                continue
            if table.type not in (SHT_REL, SHT_RELA):
                continue
            symbols = self.tables.get(table.link, [])
            if self.kind == "relocatable":
                target = self.elf.sections[table.info]
                if not target.flags & SHF_ALLOC:
                    continue  # debugging information: never loaded
                if target.index in self.entries_of:
                    for _, entry in self.entries_of[target.index]:
                        entry.pending.append((entry.address, entry.address + entry.size,
                                              f"the relocations {table.name} of the mergeable "
                                              f"section {target.name}"))
                    continue
            if self.machine == EM_MIPS and self.kind == "relocatable":
                elf_mips.relocate_object(self, target, symbols, self.elf.relocations_of(table))
                continue
            for offset, kind, index, addend in self.elf.relocations_of(table):
                if self.kind == "relocatable":
                    self.relocate(target, target.address + offset, kind,
                                  symbols[index] if index else None, addend)
                    continue
                # A virtual address: wherever a loaded section holds it.
                symbol = symbols[index] if 0 < index < len(symbols) else None
                self.pend(offset, self.written(kind, symbol),
                          f"{relocation_name(self.machine, kind)} against "
                          f"{symbol.name if symbol else 'no symbol'} at 0x{offset:x} "
                          f"({table.name})")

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
        elif symbol.type == STT_SECTION and symbol.section in self.entries_of:
            # A linker takes the section symbol's S + A as an offset into the
            # section and resolves it to the entry there (RELA: the addend is
            # known; REL's would be read from the place, which is not done).
            target = None if addend is None else self.object_address(symbol.section, addend)
            if target is None:
                section.pending.append((place, place + max(width, 1),
                                        f"{text}: not an offset into the entries of the "
                                        "mergeable section"))
                return
            s = target - addend
        elif symbol.type == STT_SECTION:
            s = self.section_address(symbol.section)
        else:
            s = symbol.address
        field = FIELD_KINDS.get(self.machine, {}).get(kind)
        if field == "address":
            code, elsewhere = section.flags & SHF_EXECINSTR, symbol.section == SHN_UNDEF
            if code or elsewhere or width != self.word:
                section.pending.append((place, place + width, f"{text}: an address that a "
                                        f"link sets where it puts the symbol, in "
                                        f"{'code' if code else 'data'}"
                                        f"{' (of another file)' if elsewhere else ''}"))
                return
        if field is not None:
            self.field_bases[place] = (width,) + self.field_placements(
                field, self.symbol_placement(symbol, s, addend), section)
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
            arguments += (self.external(GOT_SYMBOL),)
        section.data[start:start + width] = apply(*arguments)
        if symbol.section == SHN_UNDEF or symbol.type == STT_FUNC:
            # What a call here reaches is S itself; the target decoded from
            # these bytes must be it (call_target).
            # An ARM routine's address is S without the Thumb bit.
            start = s & ~1 if self.machine == EM_ARM else s
            self.call_sites[place] = (symbol.name if symbol.name else against, start,
                                      symbol.section != SHN_UNDEF, text, symbol)

    def symbol_placement(self, symbol, s, addend):
        """The placement of a relocation's symbol, whose S is s: an undefined
        symbol's slot; the entry of a mergeable section that S + A falls in; the
        section of a section symbol, or of a defined symbol (at its end, too)."""
        if symbol.section == SHN_UNDEF:
            return s
        if symbol.type == STT_SECTION and symbol.section in self.entries_of:
            return self.placement_of(s + addend)
        found = None if symbol.type == STT_SECTION else self.placement_of(s)
        return self.elf.sections[symbol.section].address if found is None else found

    def field_placements(self, field, target, section):
        """(the placement whose base a field of this kind carries, the one it takes
        away or None), S's placement being target and the place in section."""
        if field == "address":
            return target, None
        if field == "distance":
            return target, section.address
        if field == "from TOC":
            return target, self.placement_of(self.toc_base())
        got = self.placement_of(self.external(GOT_SYMBOL))
        return (target, got) if field == "from GOT" else (got, section.address)

    def placement_of(self, address):
        """The start of the piece of an object that holds address, or None: a loaded
        section (each entry of a mergeable one on its own), an undefined symbol's
        slot, or MIPS's GOT (core.elf_mips).  A link may put each piece anywhere."""
        section = self.section_at(address)
        if section is not None:
            return section.address
        slot = address - (address - self.external_base) % EXTERNAL_SLOT
        if slot in self.externals:
            return slot
        got = getattr(self, "mips_got", None)
        if got is not None and got.holds(address):
            return got.base
        return None

    def placement_name(self, start):
        """A name for the piece that starts at start."""
        section = self.section_at(start)
        if section is not None:
            return section.name or f"section {section.index}"
        if start in self.externals:
            return self.externals[start]
        return "GOT"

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
        if section.segment is not None and not section.segment.flags & PF_X:
            raise ElfError(f"no code at 0x{address:x}: its segment is not executable")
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

    def field_at(self, address, size):
        """The relocated field of an object (elf_image.Image.field_bases) that lies
        in [address, address + size): (place, width, carries, takes away), or
        None; ElfError where more than one does, or one only partly."""
        found = [(place,) + entry for place, entry in self.field_bases.items()
                 if place < address + size and address < place + entry[0]]
        if len(found) > 1 or found and not (
                address <= found[0][0] and found[0][0] + found[0][1] <= address + size):
            raise ElfError(f"the bytes at 0x{address:x} ({size}) take part of a relocated "
                           f"field at 0x{found[0][0]:x}, or more than one")
        return found[0] if found else None

    def read_only_segment(self, section):
        """In a loaded file the section must also lie in a readable, read-only PT_LOAD
        (the one check_segments found to map it)."""
        if self.kind == "relocatable":
            return True
        segment = section.segment
        return segment is not None and segment.flags & (PF_R | PF_W) == PF_R

    def mergeable_entry(self, address):
        """The entry of an object's mergeable section that holds address, or None."""
        section = self.section_at(address)
        return section if section is not None and section.entry_of is not None else None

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
        """The definition of name that a new link binds, or ElfError (see the module
        docstring): in a file with a dynamic symbol table the one it exports, in an
        object (of an archive) the global one, and nothing else of that name."""
        if self.dynamic_symbols is not None:
            symbol = self.exported_definition(name)
        else:
            symbol = self.own_definition(name)
        if symbol.size == 0:
            raise ElfError(f"the symbol {name} has no size")
        start = symbol.address & ~1 if self.machine == EM_ARM else symbol.address
        holder = (self.elf.sections[symbol.section]
                  if 0 < symbol.section < min(len(self.elf.sections), SHN_LORESERVE) else None)
        placed = ([entry for _, entry in self.entries_of.get(symbol.section, [])]
                  if holder is not None and symbol.section in self.entries_of else [holder])
        if holder is None or not holder.flags & SHF_EXECINSTR or not any(
                p is not None and p.address <= start and start + symbol.size <= p.address + p.size
                for p in placed):
            raise ElfError(f"{self.elf.what}: {name} (0x{start:x}, {symbol.size} bytes) is not "
                           f"inside the code section its symbol names (index {symbol.section})")
        thumb = self.machine == EM_ARM and bool(symbol.address & 1)
        return Function(name, symbol.address & ~1 if thumb else symbol.address, symbol.size,
                        thumb)

    def routine(self, name):
        """A routine of the file by its symbol, local ones too (the debugging file's):
        Function, or ElfError when no FUNC symbol or more than one routine bears
        the name.  Not the definition a link binds: function() is that."""
        found = {(s.address, s.size) for s in self.symbols if s.name == name
                 and s.type == STT_FUNC}
        if len(found) != 1:
            raise ElfError(f"{self.elf.what} has {len(found) or 'no'} function"
                           f"{'s' if len(found) > 1 else ''} named {name}")
        address, size = found.pop()
        thumb = self.machine == EM_ARM and bool(address & 1)
        return Function(name, address & ~1 if thumb else address, size, thumb)

    def describe(self, symbol):
        version = ""
        if symbol.version is not None:
            hidden = "@" if symbol.version & VERSYM_HIDDEN else "@@"
            version = f" ({symbol.name}{hidden}{self.version_name(symbol.version & 0x7FFF)})"
        return (f"{BINDINGS.get(symbol.bind, f'binding {symbol.bind}')} "
                f"{SYMBOL_TYPES.get(symbol.type, f'type {symbol.type}')} at "
                f"0x{symbol.address:x}{version}")

    def check_binding(self, symbol, name, where):
        """The definition a link binds: global, a function, and not an IFUNC."""
        if symbol.bind == STB_LOCAL:
            raise ElfError(f"{where}: its {name} is a local symbol, which no link binds")
        if symbol.bind == STB_WEAK:
            raise ElfError(f"{where}: its {name} is a weak definition, which a link leaves "
                           "for another file's global one")
        if symbol.bind != STB_GLOBAL:
            raise ElfError(f"{where}: its {name} has the binding "
                           f"{BINDINGS.get(symbol.bind, symbol.bind)}")
        if symbol.type == STT_GNU_IFUNC:
            raise ElfError(f"not modelled: {where}: its {name} is an IFUNC: the loader runs "
                           "that code as a resolver and binds the function it returns")
        if symbol.type != STT_FUNC:
            raise ElfError(f"{where}: its {name} is of type "
                           f"{SYMBOL_TYPES.get(symbol.type, symbol.type)}, not FUNC")

    def own_definition(self, name):
        """An object's (or a file's without PT_DYNAMIC) one global definition."""
        where = self.elf.what
        named = [sym for table in self.tables.values() for sym in table
                 if base_name(sym.name) == name and sym.section != SHN_UNDEF]
        if not named:
            raise ElfError(f"{where} defines no function {name}")
        versioned = [sym for sym in named if sym.name != name]
        if versioned:
            raise ElfError(f"not modelled: {where} defines {versioned[0].name}, a symbol "
                           "version: a link binds it by rules not read here")
        if len(named) > 1:
            raise ElfError(f"{where} defines {name} {len(named)} times ("
                           f"{'; '.join(self.describe(sym) for sym in named)}): a link binds "
                           "one of them only, and not always the one proved")
        symbol = named[0]
        self.check_binding(symbol, name, where)
        group = self.comdat_groups().get(symbol.section)
        if group is not None:
            raise ElfError(f"{where}: its {name} is in the COMDAT group {group}: a link keeps "
                           "one file's copy of the group, not always this one")
        if self.archive is not None:
            self.archive.check_binds(name)
        return symbol

    def exported_definition(self, name):
        """A shared object's (or executable's) definition in its dynamic symbol table."""
        where = self.elf.what
        defined = [sym for sym in self.dynamic_symbols
                   if sym.name == name and sym.section != SHN_UNDEF]
        if not defined:
            raise ElfError(f"{where} exports no function {name}: DT_SYMTAB defines none")
        if len(defined) > 1:
            raise ElfError(f"{where} exports {name} {len(defined)} times ("
                           f"{'; '.join(self.describe(sym) for sym in defined)}): a program "
                           "binds one of them only, and not always the one proved")
        symbol = defined[0]
        self.check_binding(symbol, name, where)
        if symbol.other & 3 not in (STV_DEFAULT, STV_PROTECTED):
            raise ElfError(f"{where}: its {name} is not visible to other files "
                           f"(st_other {symbol.other & 3})")
        if symbol.version is not None:
            index = symbol.version & 0x7FFF
            if symbol.version & VERSYM_HIDDEN or index == 0:
                raise ElfError(f"{where}: its {name} is {self.describe(symbol)}: not the "
                               "default version, which a new link binds")
            if index >= 2 and self.version_name(index) is None:
                raise ElfError(f"{where}: its {name}'s version {index} is not one DT_VERDEF "
                               "defines")
        for table, indexes in self.loader_lookup(name).items():
            found = [k for k in indexes if k < len(self.dynamic_symbols)
                     and self.dynamic_symbols[k].name == name
                     and self.dynamic_symbols[k].section != SHN_UNDEF]
            if found[:1] != [symbol.index]:
                raise ElfError(f"{where}: the loader's lookup of {name} through {table} does "
                               f"not find its symbol {symbol.index}: a program binds "
                               "another library's")
        for other in self.symbols:
            if base_name(other.name) == name and other.section != SHN_UNDEF and (
                    other.address, other.size, other.type, other.bind) != (
                    symbol.address, symbol.size, symbol.type, symbol.bind):
                raise ElfError(f"{where} defines {other.name} a second time in a symbol "
                               f"table ({self.describe(other)}), beside the exported "
                               f"{self.describe(symbol)}")
        return symbol

    def version_name(self, index):
        """The name DT_VERDEF gives version index (1: the file's base version), or None."""
        address, count = self.dynamic_value(DT_VERDEF), self.dynamic_value(DT_VERDEFNUM)
        if index == 1:
            return "(base)"
        if address is None or not count:
            return None
        strings, size = self.dynamic_value(DT_STRTAB), self.dynamic_value(DT_STRSZ) or 0
        names = self.mapped_or_refused(strings, size, "DT_STRTAB")
        for _ in range(count):
            _, _, vd_index, _, _, aux, following = self.elf.unpack(
                "HHHHIII", 0, self.mapped_or_refused(address, 20, "DT_VERDEF"))
            if vd_index == index:
                (name_at, _) = self.elf.unpack("II", 0, self.mapped_or_refused(
                    address + aux, 8, "DT_VERDEF"))
                return names[name_at:names.index(b"\0", name_at)].decode()
            if not following:
                break
            address += following
        return None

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

    def call_target(self, target, site=None, size=None):
        """The CallTarget of a call at site (None: a routine's entry met by a run)
        whose decoded target is target; ElfError when it names nothing or
        something other than what the call reaches.  size: the call
        instruction's, where its relocated field may lie after site."""
        if site is not None and site not in self.call_sites and size is not None:
            # The relocated field may lie inside the instruction (x86's rel32).
            site = next((place for place in range(site, site + size)
                         if place in self.call_sites), site)
        if site is not None and site in self.call_sites:
            name, start, defined, text, symbol = self.call_sites[site]
            if target != start:
                # S + A - P plus the PC bias is not S: the addend is not the
                # instruction's bias, so the call lands elsewhere in or after
                # the named routine.
                offset = target - start
                raise ElfError(f"not modelled: the call at 0x{site:x} ({text}) reaches "
                               f"{name} {'+' if offset > 0 else '-'} 0x{abs(offset):x}, "
                               f"not the start of {name}")
            names = (name,) + tuple(n for n in self.names_at(start) if n != name)
            return CallTarget(names, start, defined, text, symbol)
        if target in self.externals:
            if site is not None:
                # A slot is only reached through its relocation.
                raise ElfError(f"not modelled: the call at 0x{site:x} reaches the slot of "
                               f"{self.externals[target]} without a relocation")
            return CallTarget((self.externals[target],), target, False, "undefined symbol")
        names = self.names_at(target)
        if not names and self.bare_metal_eabi:
            # The M profile runs Thumb code only: a function's symbol is its
            # address with bit 0 set.
            names = self.names_at(target | 1)
        if names:
            return CallTarget(names, target, True, "the file's symbol")
        plt = self.elf.by_name.get(".plt")
        if plt is not None and plt.address <= target < plt.address + plt.size:
            return self.plt_target(target)
        raise ElfError(f"not modelled: call to an unnamed local function at 0x{target:x}, "
                       "give --debug-file")

    def followed_routine(self, callee, thumb=False):
        """The Function that a call of callee (a CallTarget) runs whatever a link
        or the loader binds, so that a proof may follow it: a function of this
        file whose symbol is local (STB_LOCAL), outside any COMDAT group, and,
        where an object's call relocation names it, named by that local symbol;
        ElfError naming why not (another file's routine, a PLT entry, a weak,
        global or COMDAT definition, which a link or the loader may replace by
        another file's copy).  thumb: the call reaches its target in Thumb
        state (a Thumb BL, which keeps the state), so the routine must be
        Thumb code, its symbol's bit 0 set; otherwise ARM code, bit 0 clear."""
        name = callee.names[0]
        if not callee.local:
            raise ElfError(f"a call of {name} ({callee.via}): not a function of this file, "
                           "and not a modelled routine")
        at = [s for s in self.symbols if self.code_start(s) == callee.address
              and s.type == STT_FUNC and s.name and s.size > 0]
        named = callee.symbol
        if named is not None and named.type == STT_SECTION:
            named = None
        if named is not None:
            at = [s for s in at if s.name == named.name] or [named]
        if not at:
            raise ElfError(f"a call of {name} at 0x{callee.address:x}: no function symbol "
                           "with a size there, so its code's end is not known")
        weak = [s for s in at if s.bind == STB_WEAK]
        if weak:
            raise ElfError(f"a call of {weak[0].name}, a weak definition: a link may bind the "
                           "name to another file's")
        groups = self.comdat_groups() if self.kind == "relocatable" else {}
        in_group = [s for s in at if s.section in groups]
        if in_group:
            raise ElfError(f"a call of {in_group[0].name}, in the COMDAT group "
                           f"{groups[in_group[0].section]}: a link keeps one file's copy of "
                           "the group, not always this one")
        # A linked executable's call is bound for good: no later link or
        # loader replaces a definition that the image itself holds.
        local = [s for s in at if s.bind == STB_LOCAL or self.kind == "executable"]
        if not local:
            what = ("a global function of this shared object: the loader may bind its name "
                    "to another object's definition (interposable)" if self.kind == "shared"
                    else "a global symbol: a link into a shared object may bind it to "
                    "another definition (interposable)")
            raise ElfError(f"a call of {at[0].name}, {what}")
        symbol = local[0]
        code = self.machine == EM_ARM and bool(symbol.address & 1)
        if code != thumb:
            raise ElfError(f"a call of {symbol.name}: {'Thumb' if code else 'ARM'} code "
                           f"reached in {'Thumb' if thumb else 'ARM'} state, not followed")
        start = self.code_start(symbol)
        section = self.section_at(start)
        if section is None or not section.flags & SHF_EXECINSTR or \
                start + symbol.size > section.address + section.size:
            raise ElfError(f"a call of {symbol.name}: its {symbol.size} bytes at 0x{start:x} "
                           "are not inside one code section")
        return Function(symbol.name, start, symbol.size, thumb)

    def code_start(self, symbol):
        """Where a function symbol's code starts: an ARM Thumb function's value
        has bit 0 set, its code starts at the even address."""
        if self.machine == EM_ARM and symbol.type == STT_FUNC:
            return symbol.address & ~1
        return symbol.address

    def names_at(self, address):
        return tuple(sorted({s.name for s in self.symbols
                             if self.code_start(s) == address
                             and s.type in (STT_FUNC, STT_NOTYPE) and s.name}))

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


def bare_metal_eabi(elf):
    """An ARM file is for bare-metal EABI (arm-none-eabi): code of the M
    profile, which has no MMU and no GNU/Linux of Debian's, and none of
    GNU/Linux's marks (the OS/ABI byte ELFOSABI_GNU, the stack note or
    segment).  The M profile decides, not the marks' absence alone: an
    A-profile object assembled by hand for GNU/Linux has no stack note."""
    return arm_m_profile(elf) and not (
        elf.blob[7] == ELFOSABI_GNU or GNU_STACK_NOTE in elf.by_name
        or any(s.type == PT_GNU_STACK for s in elf.segments))


def arm_m_profile(elf):
    """The file's build attributes name an architecture of the M profile."""
    attributes = arm_attributes(elf)
    return (attributes.get(TAG_CPU_ARCH) in M_PROFILE_ARCHITECTURES
            or attributes.get(TAG_CPU_ARCH_PROFILE) == ord("M"))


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
    archive = None
    if blob.startswith(b"!<arch>\n"):
        entries, index = archive_entries(blob)
        members = [name for name, _, _ in entries]
        if member is None:
            if len(members) != 1:
                raise ElfError(f"{path} is an archive: name a member ({', '.join(members)})")
            member = members[0]
        if member not in members:
            raise ElfError(f"{path} has no member {member} ({', '.join(members)})")
        archive = Archive(str(path), member, entries, index)
        blob, what = archive.data(member), f"{path}({member})"
    elif member is not None:
        raise ElfError(f"{path} is not an archive, it has no member {member}")
    debug = None
    if debug_file is not None:
        with open(debug_file, "rb") as f:
            debug = ElfFile(f.read(), str(debug_file))
    return Image(ElfFile(blob, what), debug, archive)


@dataclass
class Archive:
    """The archive an object was taken from: what a link that searches it takes."""
    path: str
    member: str
    entries: list  # (name, header offset, bytes) of each member
    index: dict  # the symbol index: {symbol: [member header offsets]}, or None

    def data(self, name):
        return next(data for member, _, data in self.entries if member == name)

    def check_binds(self, name):
        """A link that searches the archive for name takes the member proved: its
        symbol index maps name to that member alone, and no other member defines it."""
        if self.index is None:
            raise ElfError(f"{self.path} has no symbol index: a link does not search it "
                           f"for {name}")
        at = {offset: member for member, offset, _ in self.entries}
        offsets = self.index.get(name, [])
        holders = [at.get(offset, f"offset {offset}") for offset in offsets]
        if not offsets:
            raise ElfError(f"{self.path}'s symbol index has no {name}: a link does not take "
                           f"{self.member} for it")
        if len(offsets) > 1:
            raise ElfError(f"{self.path}'s symbol index maps {name} to {', '.join(holders)}: "
                           "a link takes the first of them only")
        if holders[0] != self.member:
            raise ElfError(f"{self.path}'s symbol index maps {name} to {holders[0]}, not "
                           f"{self.member}: a link takes that member for it")
        for member, _, data in self.entries:
            if member == self.member:
                continue
            try:
                elf = ElfFile(data, f"{self.path}({member})")
                symbols = [sym for table in elf.sections if table.type == SHT_SYMTAB
                           for sym in elf.symbols_of(table)]
            except (ElfError, struct.error, IndexError, ValueError):
                continue  # not an object: no link takes a symbol from it
            for sym in symbols:
                if (base_name(sym.name) == name and sym.section != SHN_UNDEF
                        and sym.bind != STB_LOCAL):
                    raise ElfError(f"{member} in {self.path} defines {name} too: a link may "
                                   f"take that definition instead of {self.member}'s")
