# SPDX-License-Identifier: MIT
# What the proof of the machine code and the proof of a build's own library
# share (machine_code_tests.cmake, prove_build.cmake): the system
# interpreter with the prover's modules, the proof cache, and the tests of
# one file.
include_guard(GLOBAL)

# Debian's python3-z3, python3-capstone and python3-unicorn belong to the
# system interpreter.
find_program(LLRINT_PROOF_PYTHON python3 PATHS /usr/bin NO_DEFAULT_PATH REQUIRED)
foreach(module z3 capstone unicorn)
  execute_process(COMMAND "${LLRINT_PROOF_PYTHON}" -c "import ${module}"
    RESULT_VARIABLE llrint_module_missing OUTPUT_QUIET ERROR_QUIET)
  if(llrint_module_missing)
    message(FATAL_ERROR "${LLRINT_PROOF_PYTHON} cannot import ${module}: install python3-${module}")
  endif()
endforeach()

set(llrint_proof_dir "${CMAKE_CURRENT_LIST_DIR}")

# The verdicts that the programs share (proof_cache.py): a question to Z3
# or a form's check that another file of this run already settled is not
# settled again.  Emptied at each configure, so that each run of the tests
# proves everything once.
set(llrint_proof_cache "${CMAKE_CURRENT_BINARY_DIR}/proof-cache")
file(REMOVE_RECURSE "${llrint_proof_cache}")

# llrint_machine_code_test(NAME ARCH PROGRAM ARGUMENT...): one test, run by
# the system interpreter, labelled with llrint_machine_code_label (the
# includer's: machine-code, prove) and that label's part of the
# architecture (machine-code-ARCH): PROGRAM a module of the prover's
# package (python3 -m prover....), or a test of this folder (NAME.py).
function(llrint_machine_code_test name arch program)
  if(program MATCHES "[.]py$")
    set(program "${llrint_proof_dir}/${program}")
  else()
    set(program -m ${program})
  endif()
  add_test(NAME ${name} COMMAND "${LLRINT_PROOF_PYTHON}" ${program} ${ARGN})
  set(label ${llrint_machine_code_label})
  set_tests_properties(${name} PROPERTIES LABELS "${label};${label}-${arch}" TIMEOUT 1800
    ENVIRONMENT "LLRINT_PROOF_CACHE=${llrint_proof_cache};PYTHONPATH=${PROJECT_SOURCE_DIR}")
endfunction()

# llrint_machine_code_after(LATER EARLIER...): LATER starts once the EARLIER
# tests have ended, so that it finds what they settled in the cache (a
# program that meets a key another is working on waits for it, so the order
# only keeps a slot from waiting).
function(llrint_machine_code_after later)
  set_property(TEST ${later} APPEND PROPERTY DEPENDS ${ARGN})
endfunction()

# llrint_machine_code_states(ARCH VARIABLE): the instruction check's states
# per form for ARCH, as its arguments (none: its default).  qemu-user takes a
# few milliseconds a MIPS state (each stub is code it translates anew): 60
# states a form there.
function(llrint_machine_code_states arch variable)
  set(states "")
  if(arch MATCHES "^mips")
    set(states --states 60)
  endif()
  set(${variable} ${states} PARENT_SCOPE)
endfunction()

# llrint_machine_code_file(NAME ARCH FILE [--member M] [--debug-file F]):
# the file proved, the instruction forms its proof meets run against the
# model in an emulator, and the function run whole there: Unicorn, but
# qemu-user for ppc64el and the MIPS targets, which Unicorn 2.0.1 cannot run
# (ppc64el's byte order, MIPS64 and the MIPS FCSR flags).
function(llrint_machine_code_file name arch)
  llrint_machine_code_test(${name} ${arch} prover.machine_code ${ARGN})
  llrint_machine_code_states(${arch} states)
  llrint_machine_code_test(${name}_unicorn_forms ${arch} prover.core.instruction_check ${ARGN}
    ${states})
  llrint_machine_code_test(${name}_unicorn_runs ${arch} prover.core.function_runs ${ARGN})
endfunction()
