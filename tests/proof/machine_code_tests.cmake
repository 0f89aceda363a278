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
  # The instruction forms those proofs meet, each run in Unicorn from many
  # states; the function run whole in Unicorn and by the model.
  foreach(file shared static)
    if(file STREQUAL shared)
      set(named "${libdir}/libllrint.so.1" --debug-file "${llrint_shipped}/${arch}/libllrint.so.1.debug")
    else()
      set(named "${libdir}/libllrint.a" --member llrint.cpp.o)
    endif()
    add_test(NAME llrint_machine_code_${arch}_${file}_unicorn_forms
      COMMAND "${LLRINT_PROOF_PYTHON}" "${llrint_proof_dir}/unicorn_instruction_check.py" ${named})
    add_test(NAME llrint_machine_code_${arch}_${file}_unicorn_runs
      COMMAND "${LLRINT_PROOF_PYTHON}" "${llrint_proof_dir}/unicorn_function_runs.py" ${named})
    list(APPEND llrint_machine_code_tests llrint_machine_code_${arch}_${file}_unicorn_forms
      llrint_machine_code_${arch}_${file}_unicorn_runs)
  endforeach()
  list(APPEND llrint_machine_code_tests
    llrint_machine_code_${arch}_shared llrint_machine_code_${arch}_static)
endforeach()

set(armel_library "${llrint_shipped}/armel/usr/lib/arm-linux-gnueabi/libllrint.so.1")
set(armel_debug "${llrint_shipped}/armel/libllrint.so.1.debug")
add_test(NAME llrint_machine_code_armel_support_routines
  COMMAND "${LLRINT_PROOF_PYTHON}" "${llrint_proof_dir}/prove_support_routines.py"
    "${armel_library}" --debug-file "${armel_debug}")
add_test(NAME llrint_machine_code_armel_support_routines_broken
  COMMAND "${LLRINT_PROOF_PYTHON}" "${llrint_proof_dir}/prove_support_routines.py"
    "${armel_library}" --refute-broken)

# The x86-64 model against this processor (the reference for MXCSR's flags,
# which Unicorn leaves clear), and the check's own wrong models.
add_test(NAME llrint_machine_code_x86_64_native
  COMMAND "${LLRINT_PROOF_PYTHON}" "${llrint_proof_dir}/x86_64_native_check.py"
    --packages-root "${llrint_shipped}/amd64")
add_test(NAME llrint_machine_code_x86_64_native_self_test
  COMMAND "${LLRINT_PROOF_PYTHON}" "${llrint_proof_dir}/x86_64_native_check.py" --self-test --states 40)
add_test(NAME llrint_machine_code_armel_unicorn_self_test
  COMMAND "${LLRINT_PROOF_PYTHON}" "${llrint_proof_dir}/unicorn_instruction_check.py"
    "${armel_library}" --debug-file "${armel_debug}" --self-test)
add_test(NAME llrint_machine_code_amd64_unicorn_self_test
  COMMAND "${LLRINT_PROOF_PYTHON}" "${llrint_proof_dir}/unicorn_instruction_check.py"
    "${llrint_shipped}/amd64/usr/lib/x86_64-linux-gnu/libllrint.a" --member llrint.cpp.o --self-test)

# Broken copies of the shipped files: each refuted, and its counterexample
# run on the broken file (under qemu-arm for armel, natively for amd64).
add_test(NAME llrint_machine_code_armel_broken_copies
  COMMAND "${LLRINT_PROOF_PYTHON}" "${llrint_proof_dir}/armel_broken_copies.py"
    "${llrint_shipped}/armel")
add_test(NAME llrint_machine_code_amd64_broken_copies
  COMMAND "${LLRINT_PROOF_PYTHON}" "${llrint_proof_dir}/x86_64_broken_copies.py"
    "${llrint_shipped}/amd64")
# The library that Clang 14 builds for armel (the armel-clang preset, which
# the test command runs before this step): the same A32 model reaches it.
# GCC's Thumb build is Thumb-1 code, which the prover refuses by name.
set(LLRINT_ARMEL_CLANG_LIBRARY "${PROJECT_SOURCE_DIR}/build/armel-clang/libllrint.a" CACHE FILEPATH
  "The armel library built by Clang 14, whose object is proved beside the packages")
add_test(NAME llrint_machine_code_armel_clang_static
  COMMAND "${LLRINT_PROOF_PYTHON}" "${llrint_proof_dir}/prove_machine_code.py"
    "${LLRINT_ARMEL_CLANG_LIBRARY}" --member llrint.cpp.o)
set_tests_properties(llrint_machine_code_armel_clang_static PROPERTIES
  LABELS machine-code TIMEOUT 1800)

# What the prover does not model it refuses, by name.
add_test(NAME llrint_machine_code_refusals
  COMMAND "${LLRINT_PROOF_PYTHON}" "${llrint_proof_dir}/machine_code_refusals_test.py")
set_tests_properties(llrint_machine_code_refusals PROPERTIES LABELS machine-code)

list(APPEND llrint_machine_code_tests
  llrint_machine_code_armel_support_routines llrint_machine_code_armel_support_routines_broken
  llrint_machine_code_x86_64_native llrint_machine_code_x86_64_native_self_test
  llrint_machine_code_armel_unicorn_self_test llrint_machine_code_amd64_unicorn_self_test
  llrint_machine_code_armel_broken_copies llrint_machine_code_amd64_broken_copies)

set_tests_properties(${llrint_machine_code_tests} PROPERTIES
  FIXTURES_REQUIRED llrint_shipped_files LABELS machine-code TIMEOUT 1800)
