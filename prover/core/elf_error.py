# SPDX-License-Identifier: MIT
"""The reader's one error, shared by elf_image and the machines' relocations."""


class ElfError(Exception):
    """A file, or a part of one, that this reader does not handle."""
