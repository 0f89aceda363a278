# SPDX-License-Identifier: MIT
"""Running x86-64 machine code on this machine's own processor.

The host is x86-64: code under test runs natively, with nothing between it
and the processor.  Two helpers:

    build_library(assembly, workdir, name)
        assembles Intel-syntax text (GNU as, through gcc, no C library) into
        a shared object and loads it with ctypes;
    call_in_direction(function_address, x_bits, direction, workdir)
        calls a function of the System V signature long long f(double) with
        MXCSR's rounding field set to the direction (the rest of MXCSR as
        the ABI starts it: 0x1F80, no flag raised) and known values in the
        callee-saved registers, and returns the result, the MXCSR that the
        function left and the callee-saved registers it changed.  The caller's MXCSR is put
        back after the call.  Setting the field directly, rather than through
        the C library's fesetround, keeps the C library out of the call.

Assumption: the process's MXCSR masks every exception (as the ABI starts
it), so nothing the caller does here can trap.
"""

import ctypes
import pathlib
import subprocess

from prover.x86 import x86_64_model as model

# call_in_direction's trampoline: rdi the function, rsi x's encoding, edx the
# MXCSR to run it with, rcx a block: in, the values for the callee-saved
# registers rbx, rbp, r12-r15 (words 2 to 7); out, the result (word 0), the
# MXCSR after (word 1) and the callee-saved registers after (words 2 to 7).
# The trampoline's own values of those registers are saved on its stack.  At
# the entry rsp + 8 is 16-byte aligned; after seven pushes and 8 bytes more
# it is again, so the callee sees the alignment the ABI gives it.
CALLEE_SAVED = ("rbx", "rbp", "r12", "r13", "r14", "r15")
CALLER = "\n".join(
    [".globl call_with_mxcsr", ".type call_with_mxcsr, @function", "call_with_mxcsr:"]
    + [f"push {r}" for r in CALLEE_SAVED] + ["push rcx", "sub rsp, 8",
                                             "stmxcsr [rsp]", "mov [rsp + 4], edx",
                                             "ldmxcsr [rsp + 4]", "movq xmm0, rsi", "mov rax, rdi"]
    + [f"mov {r}, [rcx + {8 * (2 + k)}]" for k, r in enumerate(CALLEE_SAVED)]
    + ["call rax", "mov rcx, [rsp + 8]", "mov [rcx], rax", "stmxcsr [rcx + 8]"]
    + [f"mov [rcx + {8 * (2 + k)}], {r}" for k, r in enumerate(CALLEE_SAVED)]
    + ["ldmxcsr [rsp]", "add rsp, 8", "pop rcx"] + [f"pop {r}" for r in reversed(CALLEE_SAVED)]
    + ["ret"])

# The callee-saved registers' values during the call: distinct patterns.
SENTINELS = tuple(0x5A5A0000DEAD0000 + k for k in range(len(CALLEE_SAVED)))


def build_library(assembly, workdir, name):
    """ctypes' handle of the shared object made from the assembly text."""
    workdir = pathlib.Path(workdir)
    source = workdir / f"{name}.S"
    source.write_text(".intel_syntax noprefix\n.text\n" + assembly
                      + '\n.section .note.GNU-stack,"",@progbits\n')
    library = workdir / f"{name}.so"
    subprocess.run(["gcc", "-shared", "-nostdlib", "-o", str(library), str(source)], check=True)
    return ctypes.CDLL(str(library))


_callers = {}


def call_in_direction(function_address, x_bits, direction, workdir):
    """f(x) in one direction: (result as a 64-bit pattern, MXCSR after, the names of
    the callee-saved registers that the call left changed)."""
    key = str(workdir)
    if key not in _callers:
        caller = build_library(CALLER, workdir, "call_with_mxcsr").call_with_mxcsr
        caller.argtypes = [ctypes.c_void_p, ctypes.c_uint64, ctypes.c_uint32, ctypes.c_void_p]
        caller.restype = None
        _callers[key] = caller
    mxcsr = (model.MXCSR_MASKED_NO_DAZ_NO_FTZ
             | model.MXCSR_ROUNDING[direction] << model.MXCSR_ROUNDING_SHIFT)
    block = (ctypes.c_uint64 * (2 + len(CALLEE_SAVED)))(0, 0, *SENTINELS)
    _callers[key](function_address, x_bits, mxcsr, ctypes.addressof(block))
    changed = tuple(name for k, name in enumerate(CALLEE_SAVED) if block[2 + k] != SENTINELS[k])
    return block[0], block[1] & 0xFFFFFFFF, changed


def mapped_from(address, path):
    """The address lies in a mapping of the file at path (from /proc/self/maps)."""
    target = pathlib.Path(path).resolve()
    for line in pathlib.Path("/proc/self/maps").read_text().splitlines():
        fields = line.split(maxsplit=5)
        if len(fields) == 6 and pathlib.Path(fields[5]) == target:
            start, end = (int(v, 16) for v in fields[0].split("-"))
            if start <= address < end:
                return True
    return False
