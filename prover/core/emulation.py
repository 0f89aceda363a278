# SPDX-License-Identifier: MIT
"""An elf_image.Image mapped into Unicorn, at the addresses the prover uses.

Unicorn (Debian's python3-unicorn 2.0.1, QEMU's code generator) is the
emulator that the instruction models are checked against and that runs
llrint whole; no one here wrote it.  It is never a reference for llrint's
values: it runs machine code, and the expected values of a support routine
come from exact arithmetic (binary64_exact).

    emulation = Emulation(image, tables)
    emulation.uc                    the Unicorn engine, memory mapped
    emulation.read(name) / write(name, value)
                                    a register by the model's name
    emulation.flags() / set_flags({name: bool})
                                    the arithmetic flags by the model's names
    emulation.stack_top             sp0: the stack pointer at entry
    emulation.landing               a mapped page where returns and jumps
                                    out of the function may land

What is mapped:

- every loaded section of the image (elf_image.Image.loaded) with its bytes
  as the image holds them, relocations applied: the same bytes that
  image.fetch() and image.read_only() give the model, at the same addresses
  (an object's sections at the places elf_image chose), on pages that
  Unicorn maps readable, writable and executable;
- the slots of an object's undefined symbols (image.externals), each
  holding a return to the caller, so that a call there comes straight back
  unless a hook gives the routine's result first;
- a stack of STACK_SIZE bytes below and above stack_top, and a landing page.

Each instruction set brings its EmulatorTables (its folder's emulator
module): the engine, set up for its code (the processor, the mode, a
floating-point unit switched on), the register ids by the model's names,
the flags' bits in their register, the stack and the landing page (far from
any address the image uses), and the return instruction that fills the
undefined symbols' slots and the landing page.
"""

from dataclasses import dataclass

from prover.core import elf_image

PAGE = 0x1000
STACK_SIZE = 0x8000  # below stack_top and above it


class EmulatorStopped(RuntimeError):
    """An emulator in a process of its own (qemu-user) ended or did not answer."""


@dataclass(frozen=True)
class EmulatorTables:
    """What Emulation needs of a machine (see the module docstring)."""
    engine: object  # () -> a new Unicorn engine for the machine's code
    registers: dict  # the model's name -> Unicorn's register id
    flag_bits: dict  # the model's flag name -> its bit in flag_register
    flag_register: str
    pc: str
    stack_top: int
    landing: int
    return_instruction: bytes
    # A register whose binding value is not one integer (the x87 registers'
    # pairs, the 256 bits of a YMM id read for an XMM register): value as
    # read -> the model's integer, and back.
    decode: object = None  # (name, value) -> int
    encode: object = None  # (name, int) -> value


def pages(start, end):
    """The page-aligned range that covers [start, end)."""
    low = start // PAGE * PAGE
    return low, (end + PAGE - 1) // PAGE * PAGE - low


class Emulation:
    """One Unicorn engine with one image mapped (see the module docstring)."""

    def __init__(self, image, tables):
        self.image, self.machine, self.tables = image, image.machine, tables
        self.uc = tables.engine()
        self.ids, self.flag_bits, self.flag_register = (tables.registers, tables.flag_bits,
                                                        tables.flag_register)
        self.pc_name = tables.pc
        self.mapped = []  # (start, size)
        for section in image.loaded:
            self.map(section.address, section.address + section.size)
        for section in image.loaded:
            self.uc.mem_write(section.address, bytes(section.data))
        for address in image.externals:
            self.map(address, address + elf_image.EXTERNAL_SLOT)
            self.uc.mem_write(address, tables.return_instruction)
        self.stack_top = tables.stack_top
        self.map(self.stack_top - STACK_SIZE, self.stack_top + STACK_SIZE)
        self.landing = tables.landing
        self.map(self.landing, self.landing + PAGE)
        self.uc.mem_write(self.landing, tables.return_instruction * (
            PAGE // len(tables.return_instruction)))

    def map(self, start, end):
        """Maps the pages of [start, end) that are not mapped yet."""
        low, size = pages(start, end)
        for page in range(low, low + size, PAGE):
            if not any(s <= page < s + n for s, n in self.mapped):
                self.uc.mem_map(page, PAGE)
                self.mapped.append((page, PAGE))

    # ---- Registers and flags by the models' names ----

    def read(self, name):
        value = self.uc.reg_read(self.ids[name])
        return self.tables.decode(name, value) if self.tables.decode else value

    def write(self, name, value):
        if self.tables.encode:
            value = self.tables.encode(name, value)
        self.uc.reg_write(self.ids[name], value)

    def flags(self):
        word = self.read(self.flag_register)
        return {name: bool(word & bit) for name, bit in self.flag_bits.items()}

    def set_flags(self, values):
        word = self.read(self.flag_register)
        for name, bit in self.flag_bits.items():
            word = word | bit if values[name] else word & ~bit
        self.write(self.flag_register, word)
