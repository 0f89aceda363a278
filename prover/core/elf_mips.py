# SPDX-License-Identifier: MIT
"""The MIPS linker's part of a loaded file: the GOT and $gp, for elf_image.

MIPS PIC code reaches its data through the global offset table (GOT): $gp
is computed from $t9 (the function's own address at its entry) and a link-
time displacement, and an address is loaded from a GOT entry at a 16-bit
offset from $gp.  The GOT lies in a writable segment, which elf_image never
reads.  Two cases are given a reading here, and nothing else:

- a shared object: the local GOT entries (after the two reserved ones, up to
  DT_MIPS_LOCAL_GOTNO) hold link-time addresses to which the dynamic linker
  only adds the load offset, with no dynamic relocation of their own: each
  such entry reads as its link-time value, which the model moves by the
  load base (symbolic_machine).  A dynamic relocation that touches the
  entry, a reserved entry or a global one (from DT_MIPS_GOTSYM on, which the
  dynamic linker fills by symbol) is refused;
- a relocatable object: its GOT relocations are resolved as the GNU linker
  resolves them into a GOT of this placement, put above the sections and
  the external slots with $gp (_gp) at 0x7FF0 past its start:
  R_MIPS_GOT_PAGE and R_MIPS_GOT16 against a local symbol get a local entry
  holding the 64 KiB page of S + A ((S + A + 0x8000) & ~0xFFFF) when the
symbol is a section symbol (the compiler's local data), and
  R_MIPS_GOT_OFST and R_MIPS_LO16 give the rest, S + A less that page; the
  entry is read as that value.  R_MIPS_HI16 / R_MIPS_LO16 against _gp_disp
  (O32) give GP - P of the HI16's place (the LO16's being 4 bytes on: the
  pair is lui; addiu, as the ABI requires), and the N64 composition
  R_MIPS_GPREL16, R_MIPS_SUB, R_MIPS_HI16 / R_MIPS_LO16 against the function
  gives the halves of GP - S - A.  A REL entry's addend is in the place: a
  HI16 or GOT16 addend is the high half of AHL, the low half from the next
  LO16 against the same symbol.  R_MIPS_CALL16 against an undefined
  routine gets an entry holding the routine's address, its slot
  (elf_image's external): the entry the link fills with it.  Any other type,
  or another GOT relocation against a named symbol (whose entry may be a
  global one, filled by the dynamic linker), is left pending, an error when
  the code touches it.  R_MIPS_JALR against a function of the file, or an
  undefined routine's slot, names the target of its jalr $t9 (a call site:
  a linker may make the jalr a BAL of it) and changes no byte.  A link puts
  the GOT and each section apart: an entry's value moves with the piece its
  page is of (ObjectGot.placements), and the high halves of GP - P and GP -
  S carry the GOT's base less the other piece's (elf_image's field_bases).
"""

import struct

from prover.core.elf_error import ElfError

GOT_GP_OFFSET = 0x7FF0  # _gp is this far past the GOT's start
RESERVED_ENTRIES = 2  # the lazy resolver and the module pointer

R_MIPS_NONE, R_MIPS_32, R_MIPS_HI16, R_MIPS_LO16, R_MIPS_GPREL16 = 0, 2, 5, 6, 7
R_MIPS_GOT16, R_MIPS_GOT_PAGE, R_MIPS_GOT_OFST, R_MIPS_SUB, R_MIPS_JALR = 9, 20, 21, 24, 37
R_MIPS_CALL16 = 11
STT_FUNC = 2
NAMES = {R_MIPS_NONE: "R_MIPS_NONE", R_MIPS_32: "R_MIPS_32", R_MIPS_HI16: "R_MIPS_HI16",
         R_MIPS_LO16: "R_MIPS_LO16", R_MIPS_GPREL16: "R_MIPS_GPREL16",
         R_MIPS_GOT16: "R_MIPS_GOT16", R_MIPS_CALL16: "R_MIPS_CALL16", 19: "R_MIPS_GOT_DISP",
         R_MIPS_GOT_PAGE: "R_MIPS_GOT_PAGE", R_MIPS_GOT_OFST: "R_MIPS_GOT_OFST",
         R_MIPS_SUB: "R_MIPS_SUB", R_MIPS_JALR: "R_MIPS_JALR", 3: "R_MIPS_REL32",
         18: "R_MIPS_64"}
GPREL_HI = R_MIPS_GPREL16 | R_MIPS_SUB << 8 | R_MIPS_HI16 << 16
GPREL_LO = R_MIPS_GPREL16 | R_MIPS_SUB << 8 | R_MIPS_LO16 << 16

DT_NULL, DT_PLTGOT = 0, 3
DT_MIPS_LOCAL_GOTNO, DT_MIPS_GOTSYM = 0x7000000A, 0x70000013


def type_name(kind):
    parts = [NAMES.get(kind >> shift & 0xFF, f"type {kind >> shift & 0xFF}")
             for shift in (0, 8, 16) if shift == 0 or kind >> shift & 0xFF]
    return " / ".join(parts)


def sign16(value):
    value &= 0xFFFF
    return value - 0x10000 if value & 0x8000 else value


def page(value):
    return (value + 0x8000) & ~0xFFFF


class ObjectGot:
    """The GOT a linker would make for one object: local page entries."""

    def __init__(self, image):
        self.entry_size = image.elf.bits // 8
        self.base = image.external_base + 0x10000
        self.gp = self.base + GOT_GP_OFFSET
        self.entries = {}  # address -> value
        self.placements = {}  # address -> the placement (elf_image) its value moves with

    def holds(self, address):
        """Whether address is in the GOT: what $gp's 16-bit offsets reach."""
        return self.base <= address < self.gp + 0x8000

    def local_entry(self, value, placement):
        for address, held in self.entries.items():
            if held == value and self.placements[address] == placement:
                return address
        address = self.base + (RESERVED_ENTRIES + len(self.entries)) * self.entry_size
        self.entries[address] = value
        self.placements[address] = placement
        return address


def with_immediate(old, value):
    """The instruction word with its low 16 bits (the immediate) replaced."""
    word = struct.unpack("<I", old)[0]
    return struct.pack("<I", word & 0xFFFF0000 | value & 0xFFFF)


def relocate_object(image, section, symbols, entries):
    """Apply the MIPS relocations of one section of an object (see the docstring)."""
    if not hasattr(image, "mips_got"):
        image.mips_got = ObjectGot(image)
    got = image.mips_got
    entries = list(entries)
    for position, (offset, kind, index, addend) in enumerate(entries):
        place = section.address + offset
        start = offset
        old = bytes(section.data[start:start + 4])
        symbol = symbols[index] if index else None
        against = symbol.name if symbol and symbol.name else (
            image.elf.sections[symbol.section].name if symbol else "no symbol")
        text = f"{type_name(kind)} against {against} at 0x{place:x}"

        def pending():
            section.pending.append((place, place + 4, text))

        if kind == R_MIPS_NONE:
            continue
        if kind == R_MIPS_JALR:
            # A hint on jalr $t9: the linker may make it a BAL of the symbol,
            # so it changes nothing where $t9 holds the symbol's address, and
            # names the call's target (the model checks that $t9 is it).
            if symbol is not None and symbol.type == STT_FUNC and symbol.section != 0:
                image.call_sites[place] = (symbol.name, symbol.address, True, text, symbol)
            elif symbol is not None and symbol.section == 0 and symbol.name:
                # An undefined routine: its slot (elf_image.external).
                image.call_sites[place] = (symbol.name, image.external(symbol.name), False,
                                           text, symbol)
            else:
                pending()
            continue
        if kind == R_MIPS_CALL16 and symbol is not None and symbol.section == 0 and symbol.name:
            # The GOT entry of an undefined routine's address, which the link
            # (or the dynamic linker) fills: its slot, moving with it.
            slot = image.external(symbol.name)
            new = got.local_entry(slot, slot) - got.gp
            if not -0x8000 <= new < 0x8000:
                raise_error(text, "GOT entry beyond $gp's 16-bit reach")
            section.data[start:start + 4] = with_immediate(old, new)
            continue
        if symbol is None or symbol.section == 0 and symbol.name != "_gp_disp":
            pending()
            continue
        if symbol.type == 3 and symbol.section in image.entries_of:
            # A section symbol of a mergeable section: the entry S + A falls
            # in is not worked out from the pairs here (elf_image places each
            # entry on its own).
            pending()
            continue
        s = image.section_address(symbol.section) if symbol.type == 3 else symbol.address
        target = image.symbol_placement(symbol, s, 0)
        rel = addend is None
        immediate = sign16(struct.unpack("<I", old)[0])
        if kind in (GPREL_HI, GPREL_LO):
            value = got.gp - (s + (0 if rel else addend))
            new = (value + 0x8000) >> 16 if kind == GPREL_HI else value
            if kind == GPREL_HI:
                image.field_bases[place] = (4, got.base, target)
        elif kind in (R_MIPS_HI16, R_MIPS_GOT16) or (kind == R_MIPS_LO16 and against == "_gp_disp"):
            ahl = high_low_addend(entries, position, image, section, immediate, rel, addend)
            if ahl is None:
                pending()
                continue
            if against == "_gp_disp":
                # GP - P of the lui's place (the LO16's is 4 bytes on).
                value = ahl + got.gp - place + (4 if kind == R_MIPS_LO16 else 0)
                new = (value + 0x8000) >> 16 if kind == R_MIPS_HI16 else value
                if kind == R_MIPS_HI16:
                    image.field_bases[place] = (4, got.base, section.address)
            elif kind == R_MIPS_GOT16 and symbol_is_local(image, symbol):
                new = got.local_entry(page(s + ahl), target) - got.gp
                if not -0x8000 <= new < 0x8000:
                    raise_error(text, "GOT entry beyond $gp's 16-bit reach")
            else:
                pending()
                continue
        elif kind == R_MIPS_LO16:
            # The low half of S + AHL: AHL's high half does not reach it.
            new = s + (immediate if rel else addend)
        elif kind == R_MIPS_GOT_PAGE and symbol_is_local(image, symbol):
            new = got.local_entry(page(s + addend), target) - got.gp
            if not -0x8000 <= new < 0x8000:
                raise_error(text, "GOT entry beyond $gp's 16-bit reach")
        elif kind == R_MIPS_GOT_OFST and symbol_is_local(image, symbol):
            new = s + addend - page(s + addend)
        else:
            pending()
            continue
        section.data[start:start + 4] = with_immediate(old, new)


def raise_error(text, why):
    raise ElfError(f"{text}: {why}")


def symbol_is_local(image, symbol):
    """A section symbol: its GOT entry is a local page entry.  A named symbol's
    entry may be a global one that the dynamic linker fills (its binding is not
    read here), so a GOT relocation against one stays pending."""
    return symbol.type == 3


def high_low_addend(entries, position, image, section, immediate, rel, addend):
    """AHL of a HI16/GOT16 (or of a _gp_disp LO16): RELA's addend, or for REL the
    place's high half and the low half of the next LO16 against the same symbol."""
    if not rel:
        return addend
    offset, kind, index, _ = entries[position]
    if kind == R_MIPS_LO16:
        # The LO16 of a _gp_disp pair: its AHL is that of the HI16 before it.
        for back in range(position - 1, -1, -1):
            b_offset, b_kind, b_index, _ = entries[back]
            if b_kind == R_MIPS_HI16 and b_index == index:
                high = struct.unpack_from("<I", image.elf.contents(section), b_offset)[0]
                return ((high & 0xFFFF) << 16) + immediate
        return None
    for later in entries[position + 1:]:
        l_offset, l_kind, l_index, _ = later
        if l_kind == R_MIPS_LO16 and l_index == index:
            low = struct.unpack_from("<I", image.elf.contents(section), l_offset)[0]
            return ((immediate & 0xFFFF) << 16) + sign16(low)
    return None


# ---- Reading a GOT entry ----

def got_entry_placement(image, address):
    """The placement (elf_image) whose base a local GOT entry's value moves with:
    an object's, that of the piece its page is of; None in a linked file, which
    moves whole."""
    got = getattr(image, "mips_got", None)
    return None if got is None else got.placements.get(address)


def got_entry(image, address, size):
    """The value a local GOT entry holds (see the module docstring), or None."""
    entry_size = image.elf.bits // 8
    if size != entry_size:
        return None
    if image.kind == "relocatable":
        got = getattr(image, "mips_got", None)
        return None if got is None else got.entries.get(address)
    dynamic = dict(image.dynamic)  # PT_DYNAMIC, as the loader reads it (elf_image)
    got_start, local = dynamic.get(DT_PLTGOT), dynamic.get(DT_MIPS_LOCAL_GOTNO)
    if got_start is None or local is None:
        return None
    index, rest = divmod(address - got_start, entry_size)
    if rest or not RESERVED_ENTRIES <= index < local:
        return None
    section = image.section_at(address, size)
    if section is None:
        return None
    data = image.checked(section, address, size, "GOT entry")  # a dynamic relocation: refused
    return int.from_bytes(data, "little")
