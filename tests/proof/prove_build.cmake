# SPDX-License-Identifier: MIT
# The proof of this build's own library (ctest label "prove", and
# "prove-ARCH"): the llrint object of its libllrint.a and its libllrint.so
# (the flavour it installs and the one the tests build beside it with the
# same properties, tests/CMakeLists.txt's llrint_archive and llrint_shared;
# a bare-metal build has the archive alone, tests/baremetal's),
# each proved for every double in the four rounding directions, the
# instruction forms that its proof meets checked against an emulator, and
# the function run whole there and by the model.  Whatever the compiler,
# build type, toolchain file or flags: code that the prover does not model
# fails its test with the prover's NOT MODELLED line.
include("${CMAKE_CURRENT_LIST_DIR}/machine_code_functions.cmake")
set(llrint_machine_code_label prove)

# The architecture of the table that this build's compiler makes code for
# (its ELF header decides, as the prover's does), read from a small object
# of its own: it picks the emulator of the forms and the runs.
set(llrint_probe "${CMAKE_CURRENT_BINARY_DIR}/llrint_architecture_probe.a")
block(SCOPE_FOR VARIABLES)
  set(CMAKE_TRY_COMPILE_TARGET_TYPE STATIC_LIBRARY)
  try_compile(probe_built SOURCE_FROM_CONTENT probe.cpp "int llrint_probe() { return 0; }\n"
    COPY_FILE "${llrint_probe}" OUTPUT_VARIABLE probe_output)
  if(NOT probe_built)
    message(FATAL_ERROR "LLRINT_PROVE_BUILD: the compiler made no object to read:\n${probe_output}")
  endif()
endblock()
execute_process(
  COMMAND "${CMAKE_COMMAND}" -E env "PYTHONPATH=${PROJECT_SOURCE_DIR}" "${LLRINT_PROOF_PYTHON}"
    "${llrint_proof_dir}/build_architecture.py" "${llrint_probe}"
  RESULT_VARIABLE llrint_probe_failed OUTPUT_VARIABLE llrint_probe_output
  OUTPUT_STRIP_TRAILING_WHITESPACE)
if(llrint_probe_failed OR NOT llrint_probe_output MATCHES "^([^ ]+) (.+)$")
  message(FATAL_ERROR "LLRINT_PROVE_BUILD: the prover cannot prove this build's code: "
    "${llrint_probe_output}")
endif()
set(llrint_prove_arch ${CMAKE_MATCH_1})
message(STATUS "llrint: ctest -L prove proves this build's libraries as ${CMAKE_MATCH_2} code")

# The archive's member is the source's object, named as this build names
# objects (llrint.cpp.o, or llrint.cpp.obj on a bare-metal system).  With
# link-time optimisation it holds the compiler's intermediate code, whose
# machine code each program's link makes: nothing there to prove, and the
# test says so as a skip; the shared library is the LTO link's, and proved.
if(llrint_lto)
  add_test(NAME llrint_prove_static
    COMMAND bash -c "echo \"skipped: libllrint.a holds intermediate code for link-time \
optimisation, whose machine code each program's link makes (and may inline there); \
libllrint.so, the LTO link's, is proved\"; exit 77")
  set_tests_properties(llrint_prove_static PROPERTIES SKIP_RETURN_CODE 77
    LABELS "${llrint_machine_code_label};${llrint_machine_code_label}-${llrint_prove_arch}")
else()
  llrint_machine_code_file(llrint_prove_static ${llrint_prove_arch} "${llrint_archive}"
    --member llrint.cpp${CMAKE_CXX_OUTPUT_EXTENSION})
endif()
if(DEFINED llrint_shared)
  llrint_machine_code_file(llrint_prove_shared ${llrint_prove_arch} "${llrint_shared}")
  if(NOT llrint_lto)
    # The shared library's questions are mostly the archive's, settled first.
    llrint_machine_code_after(llrint_prove_shared llrint_prove_static)
    llrint_machine_code_after(llrint_prove_shared_unicorn_forms llrint_prove_static_unicorn_forms)
  endif()
endif()
