# SPDX-License-Identifier: MIT
# The proof of the machine code that the Debian packages ship (ctest label
# "machine-code"): libllrint.so.1 of libllrint1 and the llrint object in the
# libllrint.a of libllrint-dev, for amd64 and armel, unpacked from the .deb
# files that scripts/build-debian-packages.sh and
# scripts/cross-build-debian-packages.sh leave in LLRINT_PACKAGES_DIR; each
# proved for every double in the four rounding directions.  Beside them: the
# armel library's own support routines proved on the arguments llrint gives
# them, the instruction models checked against Unicorn and against this
# machine's processor, the functions run whole in Unicorn, and broken copies
# of the shipped files that the prover must refute.
set(LLRINT_PACKAGES_DIR "${PROJECT_SOURCE_DIR}/build/debian" CACHE PATH
  "Where the Debian packages are, one folder per architecture")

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
set(llrint_shipped "${CMAKE_CURRENT_BINARY_DIR}/packages")
add_test(NAME llrint_machine_code_unpack
  COMMAND bash "${llrint_proof_dir}/unpack_packages.sh" "${LLRINT_PACKAGES_DIR}"
    "${llrint_shipped}" amd64 armel)
set_tests_properties(llrint_machine_code_unpack PROPERTIES
  FIXTURES_SETUP llrint_shipped_files LABELS machine-code)

# Each architecture whose packages are proved, with its multiarch folder.
set(llrint_shipped_arches amd64 armel)
set(llrint_shipped_multiarch x86_64-linux-gnu arm-linux-gnueabi)
set(llrint_machine_code_tests "")
foreach(arch multiarch IN ZIP_LISTS llrint_shipped_arches llrint_shipped_multiarch)
  set(libdir "${llrint_shipped}/${arch}/usr/lib/${multiarch}")
  add_test(NAME llrint_machine_code_${arch}_shared
    COMMAND "${LLRINT_PROOF_PYTHON}" "${llrint_proof_dir}/prove_machine_code.py"
      "${libdir}/libllrint.so.1" --debug-file "${llrint_shipped}/${arch}/libllrint.so.1.debug")
  add_test(NAME llrint_machine_code_${arch}_static
    COMMAND "${LLRINT_PROOF_PYTHON}" "${llrint_proof_dir}/prove_machine_code.py"
      "${libdir}/libllrint.a" --member llrint.cpp.o)
  list(APPEND llrint_machine_code_tests
    llrint_machine_code_${arch}_shared llrint_machine_code_${arch}_static)
endforeach()

set_tests_properties(${llrint_machine_code_tests} PROPERTIES
  FIXTURES_REQUIRED llrint_shipped_files LABELS machine-code TIMEOUT 1800)
