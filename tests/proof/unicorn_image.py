# SPDX-License-Identifier: MIT
"""An elf_image.Image mapped into Unicorn, at the addresses the prover uses.

Unicorn (Debian's python3-unicorn 2.0.1, QEMU's code generator) is the
emulator that the instruction models are checked against and that runs
llrint whole; no one here wrote it.  It is never a reference for llrint's
values: it runs machine code, and the expected values of a support routine
come from exact arithmetic (binary64_exact).

    emulation = Emulation(image)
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

The ARM processor is the ARM926 (ARMv5TE, the baseline of Debian's armel):
LDRD, BLX and interworking loads of pc are there, as the armel code
assumes; a model that needs another processor names it (armhf's Thumb-2
with VFP runs on a Cortex-A9: arm_t32_unicorn).  Unicorn starts it in a
privileged mode; the code here reads no mode-dependent state.  x86-64 runs
in 64-bit mode with SSE2, IA-32 in 32-bit mode with the x87 unit and
SSE2.  s390x is s390x_unicorn's engine (64-bit addressing, the AFP
registers on); its floating-point registers and FPC, which the binding does
not reach, are set and read by s390x_unicorn, and it has no flags but the
cc in PSWM.  RISC-V runs as RV64GC in machine mode with the
floating-point unit on (riscv64_unicorn).  A machine of EMULATOR_MODULES
brings its tables in a module of its own (arm64: a64_unicorn, Unicorn's
ARMv8 processor).
"""

import importlib

from unicorn import Uc, UC_ARCH_ARM, UC_ARCH_X86, UC_MODE_ARM, UC_MODE_32, UC_MODE_64
from unicorn import arm_const as A
from unicorn import x86_const as X

import elf_image

PAGE = 0x1000

# Machines whose emulator tables are in a module of their own, imported when
# a file of that machine is emulated: its EMULATOR has the engine(), the
# registers, flag_bits, flag_register, pc, stack_top, landing and
# return_instruction.
EMULATOR_MODULES = {elf_image.EM_AARCH64: "a64_unicorn"}

# The stack and the landing page, far from any address the image uses.
STACK_TOP = {elf_image.EM_ARM: 0x7FF08000, elf_image.EM_X86_64: 0x7FFF_FFF0_8000,
             elf_image.EM_RISCV: 0x7FFF_FFF0_8000, elf_image.EM_386: 0x7FF08000,
             elf_image.EM_S390: 0x7FFF_FFF0_8000}
STACK_SIZE = 0x8000  # below stack_top and above it
LANDING = {elf_image.EM_ARM: 0x7FE00000, elf_image.EM_X86_64: 0x7FFF_FFE0_0000,
           elf_image.EM_RISCV: 0x7FFF_FFE0_0000, elf_image.EM_386: 0x7FE00000,
           elf_image.EM_S390: 0x7FFF_FFE0_0000}

# A return to the caller: ARM `bx lr`, x86-64 and IA-32 `ret`, RISC-V `jalr x0, 0(ra)`,
# s390x `br %r14`.
RETURN_INSTRUCTION = {elf_image.EM_ARM: bytes.fromhex("1eff2fe1"),
                      elf_image.EM_X86_64: bytes.fromhex("c3"),
                      elf_image.EM_RISCV: bytes.fromhex("67800000"),
                      elf_image.EM_386: bytes.fromhex("c3"),
                      elf_image.EM_S390: bytes.fromhex("07fe")}

ARM_REGISTERS = {**{f"r{k}": getattr(A, f"UC_ARM_REG_R{k}") for k in range(13)},
                 "sp": A.UC_ARM_REG_SP, "lr": A.UC_ARM_REG_LR, "pc": A.UC_ARM_REG_PC,
                 "cpsr": A.UC_ARM_REG_CPSR}
# N Z C V in CPSR's bits 31..28; T (Thumb state) in bit 5.
ARM_FLAG_BITS = {"n": 1 << 31, "z": 1 << 30, "c": 1 << 29, "v": 1 << 28}
ARM_THUMB_BIT = 1 << 5

X86_REGISTERS = {
    **{name: getattr(X, f"UC_X86_REG_{name.upper()}")
       for name in ("rax", "rcx", "rdx", "rbx", "rsp", "rbp", "rsi", "rdi",
                    "r8", "r9", "r10", "r11", "r12", "r13", "r14", "r15")},
    # The XMM registers through their YMM ids: the Python binding of 2.0.1
    # reads and writes 128 bits for XMM0-XMM7 only (XMM8 on are not next to
    # them in the id numbering, and it gives those 64 bits).  The YMM ids
    # give all 256 bits; read() keeps the low 128, the XMM register.
    **{f"xmm{k}": getattr(X, f"UC_X86_REG_YMM{k}") for k in range(16)},
    "rip": X.UC_X86_REG_RIP, "rflags": X.UC_X86_REG_RFLAGS, "mxcsr": X.UC_X86_REG_MXCSR,
    "x87_control": X.UC_X86_REG_FPCW,
}
# IA-32: the x87 registers FP0-FP7 are the physical ones, (significand,
# sign and exponent) pairs; FPSW holds TOP in bits 13..11, FPTAG the full tag
# word.  The XMM registers through their YMM ids, as for x86-64.
IA32_REGISTERS = {
    **{name: getattr(X, f"UC_X86_REG_{name.upper()}")
       for name in ("eax", "ecx", "edx", "ebx", "esp", "ebp", "esi", "edi")},
    **{f"xmm{k}": getattr(X, f"UC_X86_REG_YMM{k}") for k in range(8)},
    **{f"fp{k}": getattr(X, f"UC_X86_REG_FP{k}") for k in range(8)},
    "eip": X.UC_X86_REG_EIP, "eflags": X.UC_X86_REG_EFLAGS, "mxcsr": X.UC_X86_REG_MXCSR,
    "x87_control": X.UC_X86_REG_FPCW, "x87_status": X.UC_X86_REG_FPSW,
    "x87_tags": X.UC_X86_REG_FPTAG,
}
XMM_MASK = (1 << 128) - 1
# The x87 registers, read and written as 80-bit encodings (not ARM's fpscr,
# fpexc, fpcr or fpsr).
X87_REGISTER_NAMES = frozenset(f"fp{k}" for k in range(8))
# The arithmetic flags in RFLAGS.
X86_FLAG_BITS = {"cf": 0x001, "pf": 0x004, "af": 0x010, "zf": 0x040, "sf": 0x080, "of": 0x800}


def pages(start, end):
    """The page-aligned range that covers [start, end)."""
    low = start // PAGE * PAGE
    return low, (end + PAGE - 1) // PAGE * PAGE - low


class Emulation:
    """One Unicorn engine with one image mapped (see the module docstring)."""

    def __init__(self, image, arm_cpu=A.UC_CPU_ARM_926):
        self.image, self.machine = image, image.machine
        if image.machine == elf_image.EM_ARM:
            self.uc = Uc(UC_ARCH_ARM, UC_MODE_ARM)
            self.uc.ctl_set_cpu_model(arm_cpu)
            self.ids, self.flag_bits, self.flag_register = ARM_REGISTERS, ARM_FLAG_BITS, "cpsr"
            self.pc_name = "pc"
        elif image.machine == elf_image.EM_X86_64:
            self.uc = Uc(UC_ARCH_X86, UC_MODE_64)
            self.ids, self.flag_bits, self.flag_register = (X86_REGISTERS, X86_FLAG_BITS,
                                                            "rflags")
            self.pc_name = "rip"
        elif image.machine == elf_image.EM_RISCV:
            # The engine and its register table are riscv64_unicorn's, which
            # imports this module.
            from riscv64_unicorn import riscv_engine
            self.uc, self.ids = riscv_engine()
            self.flag_bits, self.flag_register, self.pc_name = {}, "fflags", "pc"
        elif image.machine in EMULATOR_MODULES:
            tables = importlib.import_module(EMULATOR_MODULES[image.machine]).EMULATOR
            self.uc = tables.engine()
            self.ids, self.flag_bits, self.flag_register = (tables.registers, tables.flag_bits,
                                                            tables.flag_register)
            self.pc_name = tables.pc
            # Its stack, landing page and return join the tables below.
            STACK_TOP.setdefault(self.machine, tables.stack_top)
            LANDING.setdefault(self.machine, tables.landing)
            RETURN_INSTRUCTION.setdefault(self.machine, tables.return_instruction)
        elif image.machine == elf_image.EM_386:
            self.uc = Uc(UC_ARCH_X86, UC_MODE_32)
            self.ids, self.flag_bits, self.flag_register = (IA32_REGISTERS, X86_FLAG_BITS,
                                                            "eflags")
            self.pc_name = "eip"
        elif image.machine == elf_image.EM_S390:
            import s390x_unicorn  # the engine's setup lives with the s390x targets
            self.uc, self.ids = s390x_unicorn.engine()
            self.flag_bits, self.flag_register = {}, "pswm"
            self.pc_name = "pc"
        else:
            raise elf_image.ElfError(f"no emulation of {image.machine_name} code")
        self.mapped = []  # (start, size)
        for section in image.loaded:
            self.map(section.address, section.address + section.size)
        for section in image.loaded:
            self.uc.mem_write(section.address, bytes(section.data))
        for address in image.externals:
            self.map(address, address + elf_image.EXTERNAL_SLOT)
            self.uc.mem_write(address, RETURN_INSTRUCTION[self.machine])
        self.stack_top = STACK_TOP[self.machine]
        self.map(self.stack_top - STACK_SIZE, self.stack_top + STACK_SIZE)
        self.landing = LANDING[self.machine]
        self.map(self.landing, self.landing + PAGE)
        self.uc.mem_write(self.landing, RETURN_INSTRUCTION[self.machine] * (PAGE // len(
            RETURN_INSTRUCTION[self.machine])))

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
        if name in X87_REGISTER_NAMES:
            return value[1] << 64 | value[0]  # the 80-bit encoding
        return value & XMM_MASK if name.startswith("xmm") else value

    def write(self, name, value):
        if name in X87_REGISTER_NAMES:
            value = (value & ((1 << 64) - 1), value >> 64)
        self.uc.reg_write(self.ids[name], value)

    def flags(self):
        word = self.read(self.flag_register)
        return {name: bool(word & bit) for name, bit in self.flag_bits.items()}

    def set_flags(self, values):
        word = self.read(self.flag_register)
        for name, bit in self.flag_bits.items():
            word = word | bit if values[name] else word & ~bit
        self.write(self.flag_register, word)

    def thumb(self):
        """ARM: the processor is in Thumb state (after an interworking branch)."""
        return bool(self.read("cpsr") & ARM_THUMB_BIT)
