# SPDX-License-Identifier: MIT
"""The instruction sets the prover knows, one entry each: the one table.

An entry names, by module of its folder (prover/<folder>/):

  model            the model (its class Model): decoder and semantics, what
                   the symbolic machine steps;
  emulator         the model's check against an emulator: its Target (one
                   instruction form at a time, instruction_check; maybe a
                   TARGETS of further emulators, by --emulator) and its
                   run_modes (the function run whole, function_runs);
  flag_reference   the program that checks the floating-point operations'
                   flags where the emulator keeps none (qemu-user or this
                   processor), or the emulator's own further checks;
  architectures    each Debian architecture (or preset) of the set: the
                   toolchain file of cmake/ that builds and runs its code
                   (none for amd64: the host's compiler, run natively),
                   and the module of its broken copies.

A file takes the entry of its ELF machine (and class, and for ARM its float
ABI and, soft-float, whether llrint is Thumb code).  The modules are
imported when they are asked for, so that proving an arm64 file imports
nothing of x86; nothing in the core imports an instruction set's folder
by name.
"""

import importlib
from dataclasses import dataclass, field

from prover.core import elf_image
from prover.core.symbolic_machine import NotModelled

FUNCTION = "llrint"


class Unknown(NotModelled):
    """No entry for the file or the architecture."""


@dataclass(frozen=True)
class Architecture:
    toolchain: str  # cmake/<this>.cmake
    broken_copies: str  # the module of its broken copies (COPIES, DISASSEMBLER, maybe CALLER)


@dataclass(frozen=True)
class InstructionSet:
    name: str
    folder: str
    machine: int
    model: str
    emulator: str
    flag_reference: str
    architectures: dict = field(default_factory=dict)  # name -> Architecture
    elf_class: int = None  # 32 or 64 where the machine has both
    hard_float: bool = None  # EM_ARM: the AAPCS VFP variant
    thumb: bool = None  # EM_ARM: llrint is Thumb code (its symbol's bit 0)
    bare_metal: bool = None  # EM_ARM: for bare-metal EABI (elf_image.bare_metal_eabi)

    def module(self, name):
        return importlib.import_module(f"prover.{self.folder}.{name}")

    def model_module(self):
        return self.module(self.model)

    def emulator_module(self):
        return self.module(self.emulator)

    def matches(self, image):
        return (image.machine == self.machine
                and self.elf_class in (None, image.elf.bits)
                and self.hard_float in (None, image.machine == elf_image.EM_ARM
                                        and image.arm_hard_float)
                and self.thumb in (None, thumb_code(image))
                and self.bare_metal in (None, image.machine == elf_image.EM_ARM
                                        and image.bare_metal_eabi))


def thumb_code(image):
    """An ARM file's llrint is Thumb code; False where it has none to read (the
    model that takes the file then says why)."""
    try:
        return image.machine == elf_image.EM_ARM and image.function(FUNCTION).thumb
    except elf_image.ElfError:
        return False


def arch(toolchain, copies):
    return Architecture(toolchain, copies)


TABLE = (
    InstructionSet("A32 (ARMv5TE, soft float)", "a32", elf_image.EM_ARM, "model", "emulator",
                   "", {"armel": arch("arm-linux-gnueabi", "armel_broken_copies")},
                   hard_float=False, thumb=False, bare_metal=False),
    InstructionSet("Thumb (ARMv5TE Thumb-1, soft float)", "t32", elf_image.EM_ARM,
                   "thumb1_model", "thumb1_emulator", "",
                   {"armel-thumb": arch("arm-linux-gnueabi-thumb", "armel_thumb_broken_copies")},
                   hard_float=False, thumb=True, bare_metal=False),
    InstructionSet("Cortex-M Thumb (ARMv6-M, ARMv7-M, ARMv8-M Mainline; soft float)", "t32",
                   elf_image.EM_ARM, "cortex_m_model", "cortex_m_emulator", "cortex_m_emulator",
                   {"cortex-m0plus": arch("arm-none-eabi-cortex-m0plus",
                                          "cortex_m0plus_broken_copies"),
                    "cortex-m3": arch("arm-none-eabi-cortex-m3", "cortex_m3_broken_copies"),
                    "cortex-m33": arch("arm-none-eabi-cortex-m33", "cortex_m3_broken_copies")},
                   hard_float=False, bare_metal=True),
    InstructionSet("Cortex-M4F T32 (ARMv7E-M, FPv4-SP, hard float)", "t32", elf_image.EM_ARM,
                   "cortex_m4f_model", "cortex_m4f_emulator", "cortex_m_emulator",
                   {"cortex-m4f": arch("arm-none-eabi-cortex-m4f", "cortex_m4f_broken_copies")},
                   hard_float=True, bare_metal=True),
    InstructionSet("T32 with VFP (ARMv7, hard float)", "t32", elf_image.EM_ARM, "model",
                   "emulator", "vfp_qemu",
                   {"armhf": arch("arm-linux-gnueabihf", "armhf_broken_copies")},
                   hard_float=True, bare_metal=False),
    InstructionSet("A64", "a64", elf_image.EM_AARCH64, "model", "emulator", "emulator",
                   {"arm64": arch("aarch64-linux-gnu", "arm64_broken_copies")}),
    InstructionSet("x86-64", "x86", elf_image.EM_X86_64, "x86_64_model", "x86_64_emulator",
                   "x86_64_native_check",
                   {"amd64": arch("", "amd64_broken_copies")}),
    InstructionSet("IA-32 (x87, SSE2)", "x86", elf_image.EM_386, "ia32_model", "ia32_emulator",
                   "ia32_native_check",
                   {"i386": arch("i686-linux-gnu", "i386_broken_copies"),
                    "i686-sse2": arch("i686-linux-gnu-sse2", "i686_sse2_broken_copies")}),
    InstructionSet("Power (ELFv2)", "power", elf_image.EM_PPC64, "model", "qemu", "qemu",
                   {"ppc64el": arch("powerpc64le-linux-gnu", "ppc64el_broken_copies")}),
    InstructionSet("z/Architecture", "z", elf_image.EM_S390, "model", "emulator", "qemu_check",
                   {"s390x": arch("s390x-linux-gnu", "s390x_broken_copies")}),
    InstructionSet("RV64GC (LP64D)", "riscv", elf_image.EM_RISCV, "model", "emulator",
                   "emulator", {"riscv64": arch("riscv64-linux-gnu", "riscv64_broken_copies")}),
    InstructionSet("MIPS64 (N64)", "mips", elf_image.EM_MIPS, "model", "emulator", "fcsr_check",
                   {"mips64el": arch("mips64el-linux-gnuabi64", "mips64el_broken_copies")},
                   elf_class=64),
    InstructionSet("MIPS32 (O32)", "mips", elf_image.EM_MIPS, "mips32_model", "emulator",
                   "fcsr_check", {"mipsel": arch("mipsel-linux-gnu", "mipsel_broken_copies")},
                   elf_class=32),
)


def of_file(image):
    """The entry for the file's code; Unknown if there is none."""
    for entry in TABLE:
        if entry.matches(image):
            return entry
    raise Unknown(image.elf.what, f"no model of {image.machine_name} code")


def of_architecture(name):
    """(entry, Architecture) for a Debian architecture or preset name."""
    for entry in TABLE:
        if name in entry.architectures:
            return entry, entry.architectures[name]
    raise Unknown(name, f"no instruction set (one of {', '.join(architecture_names())})")


def architecture_names(folder=None):
    """Every architecture of the table, or those of one folder."""
    return [name for entry in TABLE if folder in (None, entry.folder)
            for name in entry.architectures]


def toolchain(name):
    """The toolchain file (cmake/<this>.cmake) of an architecture."""
    return of_architecture(name)[1].toolchain


def main():
    """Prints the table."""
    for entry in TABLE:
        print(f"{entry.name}: prover/{entry.folder}/ model {entry.model}, emulator "
              f"{entry.emulator}, flag reference {entry.flag_reference or '(the emulator)'}; "
              + ", ".join(f"{n} ({a.toolchain}, {a.broken_copies})"
                          for n, a in entry.architectures.items()))


if __name__ == "__main__":
    main()
