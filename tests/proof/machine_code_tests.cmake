# SPDX-License-Identifier: MIT
# The proof of the machine code (ctest label "machine-code", and
# "machine-code-ARCH" for each architecture's part): the libllrint.so.1 of
# libllrint1 and the llrint object in the libllrint.a of libllrint-dev of
# every Debian architecture whose packages the test command builds, unpacked
# from the .deb files that scripts/build-debian-packages.sh and
# scripts/cross-build-debian-packages.sh leave in LLRINT_PACKAGES_DIR; and the
# libllrint.a that the platform presets build in LLRINT_PRESET_BUILDS (the
# test command runs them first): riscv64, i686-sse2 and armel-thumb, which have no
# package, the bare-metal Cortex-M0+, M3, M4F and M33 libraries, the armel
# library of Clang 14, and the library of each emulated
# platform whose sweep runs at its class bounds only.  Each is proved for
# every double in the four rounding directions.  Beside them: each model
# checked instruction form by instruction form against Unicorn (and where
# Unicorn keeps no floating-point flags, against this processor or qemu-user),
# the function run whole in Unicorn, broken copies of the shipped files that
# the prover must refute, with their counterexamples run on the broken file,
# and armel's own support routines.
set(LLRINT_PACKAGES_DIR "${PROJECT_SOURCE_DIR}/build/debian" CACHE PATH
  "Where the Debian packages are, one folder per architecture")
set(LLRINT_PRESET_BUILDS "${PROJECT_SOURCE_DIR}/build" CACHE PATH
  "Where the platform presets' builds are, one folder per preset")

include("${CMAKE_CURRENT_LIST_DIR}/machine_code_functions.cmake")
set(llrint_machine_code_label machine-code)

set(llrint_shipped "${CMAKE_CURRENT_BINARY_DIR}/packages")

# Each architecture whose packages are proved, with its multiarch folder.
set(llrint_shipped_arches amd64 armel arm64 armhf i386 mips64el mipsel ppc64el s390x)
set(llrint_shipped_multiarch x86_64-linux-gnu arm-linux-gnueabi aarch64-linux-gnu
  arm-linux-gnueabihf i386-linux-gnu mips64el-linux-gnuabi64 mipsel-linux-gnu
  powerpc64le-linux-gnu s390x-linux-gnu)

add_test(NAME llrint_machine_code_unpack
  COMMAND bash "${llrint_proof_dir}/unpack_packages.sh" "${LLRINT_PACKAGES_DIR}"
    "${llrint_shipped}" ${llrint_shipped_arches} all)
set_tests_properties(llrint_machine_code_unpack PROPERTIES
  FIXTURES_SETUP llrint_shipped_files LABELS machine-code)

set(llrint_machine_code_shipped_tests "")
foreach(arch multiarch IN ZIP_LISTS llrint_shipped_arches llrint_shipped_multiarch)
  set(libdir "${llrint_shipped}/${arch}/usr/lib/${multiarch}")
  set(shared "${libdir}/libllrint.so.1" --debug-file "${llrint_shipped}/${arch}/libllrint.so.1.debug")
  set(static "${libdir}/libllrint.a" --member llrint.cpp.o)
  llrint_machine_code_file(llrint_machine_code_${arch}_shared ${arch} ${shared})
  llrint_machine_code_file(llrint_machine_code_${arch}_static ${arch} ${static})
  # The check's own wrong models, which it must catch.
  llrint_machine_code_states(${arch} states)
  llrint_machine_code_test(llrint_machine_code_${arch}_unicorn_self_test ${arch}
    prover.core.instruction_check ${static} --self-test ${states})
  # Broken copies of the shipped .so: each refuted, its counterexample run on
  # it (under qemu-user, natively for i386 and amd64; armel's and amd64's
  # callers also watch the callee-saved registers).
  llrint_machine_code_test(llrint_machine_code_${arch}_broken_copies ${arch}
    prover.core.broken_copies ${arch} ${shared})
  foreach(suffix shared shared_unicorn_forms shared_unicorn_runs static static_unicorn_forms
      static_unicorn_runs unicorn_self_test broken_copies)
    list(APPEND llrint_machine_code_shipped_tests llrint_machine_code_${arch}_${suffix})
  endforeach()
  # The archive's object poses the shared object's questions (but the abi
  # claim's, which names addresses), the self-test's model as it is runs the
  # archive's form check, and the shared object's register-only forms are
  # the archive's.
  set(t llrint_machine_code_${arch})
  llrint_machine_code_after(${t}_static ${t}_shared)
  llrint_machine_code_after(${t}_unicorn_self_test ${t}_static_unicorn_forms)
  llrint_machine_code_after(${t}_shared_unicorn_forms ${t}_static_unicorn_forms)
  llrint_machine_code_after(${t}_broken_copies ${t}_shared)
endforeach()

# armel end to end: the library's own support routines proved on llrint's
# arguments, and broken copies of them refuted.
set(armel_library "${llrint_shipped}/armel/usr/lib/arm-linux-gnueabi/libllrint.so.1")
set(armel_debug "${llrint_shipped}/armel/libllrint.so.1.debug")
llrint_machine_code_test(llrint_machine_code_armel_support_routines armel
  prover.a32.support_routines "${armel_library}" --debug-file "${armel_debug}")
llrint_machine_code_test(llrint_machine_code_armel_support_routines_broken armel
  prover.a32.support_routines "${armel_library}" --refute-broken)
list(APPEND llrint_machine_code_shipped_tests
  llrint_machine_code_armel_support_routines llrint_machine_code_armel_support_routines_broken)

# The floating-point flags where Unicorn keeps none: the x86 models against
# this processor (x86-64 natively, IA-32 through a 32-bit program), with
# the checks' own wrong models.
set(i386_libdir "${llrint_shipped}/i386/usr/lib/i386-linux-gnu")
llrint_machine_code_test(llrint_machine_code_x86_64_native amd64
  prover.x86.x86_64_native_check --packages-root "${llrint_shipped}/amd64")
llrint_machine_code_test(llrint_machine_code_x86_64_native_self_test amd64
  prover.x86.x86_64_native_check --self-test --states 40)
llrint_machine_code_test(llrint_machine_code_ia32_native i386 prover.x86.ia32_native_check
  "${i386_libdir}/libllrint.so.1" "${i386_libdir}/libllrint.a:llrint.cpp.o"
  "${LLRINT_PRESET_BUILDS}/i686-sse2/libllrint.a:llrint.cpp.o")
llrint_machine_code_test(llrint_machine_code_ia32_native_self_test i386
  prover.x86.ia32_native_check --self-test)
list(APPEND llrint_machine_code_shipped_tests llrint_machine_code_x86_64_native
  llrint_machine_code_ia32_native)

# Each model's checks of what the instruction check does not reach.
# arm64: the encodings the shipped code does not use (every condition, the
# other selects, loads and stores, MSR/MRS of FPCR and FPSR, the broken
# copies' instructions) and FADD/FSUB on every pair of the special doubles
# against Unicorn, with wrong models.  armhf: VADD/VSUB.F64 and FPSCR
# against qemu-arm (another QEMU than Unicorn's).  s390x: adb, sdb and sr
# against qemu-s390x.  ppc64el: the whole-function check's wrong models.
llrint_machine_code_test(llrint_machine_code_arm64_further_encodings arm64 prover.a64.emulator
  "${llrint_shipped}/arm64/usr/lib/aarch64-linux-gnu/libllrint.a" --member llrint.cpp.o
  --self-test --states 20)
llrint_machine_code_test(llrint_machine_code_armhf_vfp_qemu armhf prover.t32.vfp_qemu)
llrint_machine_code_test(llrint_machine_code_s390x_qemu s390x prover.z.qemu_check
  "${llrint_shipped}/s390x/usr/lib/s390x-linux-gnu/libllrint.a" --member llrint.cpp.o
  --self-test)
llrint_machine_code_test(llrint_machine_code_ppc64el_runs_self_test ppc64el prover.core.function_runs
  "${llrint_shipped}/ppc64el/usr/lib/powerpc64le-linux-gnu/libllrint.a" --member llrint.cpp.o
  --self-test)
# MIPS: add.d and sub.d with FCSR against qemu-user (Unicorn keeps no FCSR
# flags), and mipsel's forms in Unicorn's MIPS32 too (its runs there are
# one of mipsel's run modes).
foreach(arch mips64el mipsel)
  llrint_machine_code_test(llrint_machine_code_${arch}_fcsr_qemu ${arch} prover.mips.fcsr_check
    ${arch} --self-test)
endforeach()
llrint_machine_code_states(mipsel mipsel_states)
llrint_machine_code_test(llrint_machine_code_mipsel_unicorn_mips32_forms mipsel
  prover.core.instruction_check "${llrint_shipped}/mipsel/usr/lib/mipsel-linux-gnu/libllrint.so.1"
  --debug-file "${llrint_shipped}/mipsel/libllrint.so.1.debug" --emulator unicorn --self-test
  ${mipsel_states})
list(APPEND llrint_machine_code_shipped_tests llrint_machine_code_arm64_further_encodings
  llrint_machine_code_s390x_qemu llrint_machine_code_ppc64el_runs_self_test
  llrint_machine_code_mipsel_unicorn_mips32_forms)

# Where a link binds llrint and what the loader maps: files made from the
# amd64 package's (another llrint beside it, a section header or a
# relocation table that only the loader's tables show, the table split by
# the linker's merging), each refused by the prover and run wrong natively.
llrint_machine_code_test(llrint_machine_code_amd64_loader_broken_files amd64
  loader_broken_files.py "${llrint_shipped}/amd64")
list(APPEND llrint_machine_code_shipped_tests llrint_machine_code_amd64_loader_broken_files)

# The firmware package's archive of each Cortex-M core, in the multilib
# folder its toolchain file names: proved in every direction.  Its code is
# the instructions of the core's preset library (the same options; Debian's
# flags add none that changes code), whose forms, runs and broken copies are
# checked below; the proof cache answers most of its questions.
foreach(core cortex-m0plus cortex-m3 cortex-m4f cortex-m33)
  file(STRINGS "${PROJECT_SOURCE_DIR}/cmake/arm-none-eabi-${core}.cmake" multilib
    REGEX "^set\\(LLRINT_MULTILIB ")
  string(REGEX REPLACE "^set\\(LLRINT_MULTILIB ([^ )]+)\\)$" "\\1" multilib "${multilib}")
  set(name llrint_machine_code_${core}_shipped_static)
  llrint_machine_code_test(${name} ${core} prover.machine_code
    "${llrint_shipped}/all/usr/lib/arm-none-eabi/lib/${multilib}/libllrint.a"
    --member llrint.cpp.obj)
  list(APPEND llrint_machine_code_shipped_tests ${name})
endforeach()
set_tests_properties(${llrint_machine_code_shipped_tests} PROPERTIES
  FIXTURES_REQUIRED llrint_shipped_files)

# The libraries that the platform presets build (no fixture: the test
# command has built them before this step).  riscv64, i686-sse2 and
# armel-thumb (armel's Thumb-1 code) have no Debian package: their preset's
# library gets what a package gets.
foreach(preset riscv64 i686-sse2 armel-thumb)
  set(arch ${preset})
  set(static "${LLRINT_PRESET_BUILDS}/${preset}/libllrint.a" --member llrint.cpp.o)
  llrint_machine_code_file(llrint_machine_code_${preset}_preset ${arch} ${static})
  llrint_machine_code_test(llrint_machine_code_${preset}_preset_unicorn_self_test ${arch}
    prover.core.instruction_check ${static} --self-test)
  llrint_machine_code_test(llrint_machine_code_${preset}_preset_broken_copies ${arch}
    prover.core.broken_copies ${preset} ${static})
  llrint_machine_code_after(llrint_machine_code_${preset}_preset_unicorn_self_test
    llrint_machine_code_${preset}_preset_unicorn_forms)
endforeach()
# The bare-metal Cortex-M presets' libraries (their workflows run before
# this step): each gets what a package gets, its object (CMake names it
# llrint.cpp.obj on a bare-metal system) proved in every direction, its
# forms checked on Unicorn's core of its architecture, its runs, the wrong
# models and its broken copies, their counterexamples run in Unicorn (no
# qemu-user program runs bare-metal code).  The M3 and M33 libraries are the
# same bytes; both are proved, as a user of either takes it.
foreach(preset cortex-m0plus cortex-m3 cortex-m4f cortex-m33)
  set(static "${LLRINT_PRESET_BUILDS}/${preset}/libllrint.a" --member llrint.cpp.obj)
  llrint_machine_code_file(llrint_machine_code_${preset}_preset ${preset} ${static})
  llrint_machine_code_test(llrint_machine_code_${preset}_preset_unicorn_self_test ${preset}
    prover.core.instruction_check ${static} --self-test)
  llrint_machine_code_test(llrint_machine_code_${preset}_preset_broken_copies ${preset}
    prover.core.broken_copies ${preset} ${static})
  llrint_machine_code_after(llrint_machine_code_${preset}_preset_unicorn_self_test
    llrint_machine_code_${preset}_preset_unicorn_forms)
  llrint_machine_code_after(llrint_machine_code_${preset}_preset_broken_copies
    llrint_machine_code_${preset}_preset)
endforeach()
# A firmware image of each Cortex-M preset end to end (the presets'
# workflows build them): libgcc's __aeabi_dadd and __aeabi_dsub that each
# links (ARMv6-M's C code as Thumb-1, with the __clzsi2 it calls; the
# others' Thumb-2 assembly) proved on llrint's arguments, to nearest, broken
# copies of each refuted (each counterexample run on Unicorn's core of the
# image), the image's llrint proved to nearest with the routines as that
# dependency, and llrint run whole in Unicorn as the image holds it,
# routines included, against the model (on fewer random arguments than a
# library's runs: the library's object is the same code).  The forms of
# llrint and of the routines are checked with the wrong models on the M0+,
# M3 and M33 images; the M4F image's routines are the M3's instructions (its
# llrint's forms are its library's, checked above).
foreach(preset cortex-m0plus cortex-m3 cortex-m4f cortex-m33)
  set(image "${LLRINT_PRESET_BUILDS}/${preset}/tests/baremetal/llrint_cases_image.elf")
  set(t llrint_machine_code_${preset}_image)
  llrint_machine_code_test(${t}_support_routines ${preset}
    prover.t32.cortex_m_support_routines "${image}")
  llrint_machine_code_test(${t}_support_routines_broken ${preset}
    prover.t32.cortex_m_support_routines "${image}" --refute-broken)
  llrint_machine_code_test(${t} ${preset} prover.machine_code "${image}" --direction to-nearest)
  llrint_machine_code_test(${t}_unicorn_runs ${preset} prover.core.function_runs "${image}"
    --random 500)
  llrint_machine_code_after(${t} llrint_machine_code_${preset}_preset)
  if(NOT preset STREQUAL "cortex-m4f")
    llrint_machine_code_test(${t}_unicorn_forms ${preset} prover.core.instruction_check "${image}")
    llrint_machine_code_test(${t}_unicorn_self_test ${preset}
      prover.core.instruction_check "${image}" --self-test)
    llrint_machine_code_after(${t}_unicorn_self_test ${t}_unicorn_forms)
    llrint_machine_code_after(${t}_unicorn_forms llrint_machine_code_${preset}_preset_unicorn_forms)
  endif()
endforeach()
# Unicorn's Cortex-M0 refuses the Thumb-2 forms that the ARMv7-M code has
# (and its Cortex-M3 runs them): the M0+ check can show a form admitted wrongly.
llrint_machine_code_test(llrint_machine_code_cortex-m0plus_core_check cortex-m0plus
  prover.t32.cortex_m_emulator)

# Clang 14's host build (its -O3 and -ffast-math builds are the same code),
# whose addsd takes x first: proved, its forms and its runs.
set(static "${LLRINT_PRESET_BUILDS}/host-clang/libllrint.a" --member llrint.cpp.o)
llrint_machine_code_file(llrint_machine_code_host-clang_preset amd64 ${static})
# The library of Clang 14's armel build, and of each emulated platform whose
# sweep the proof replaces (see LLRINT_SWEEP_SECONDS in CMakePresets.json).
set(llrint_proved_presets armel-clang armel arm64 armhf mips64el mipsel ppc64el s390x)
set(llrint_proved_preset_arches armel armel arm64 armhf mips64el mipsel ppc64el s390x)
foreach(preset arch IN ZIP_LISTS llrint_proved_presets llrint_proved_preset_arches)
  llrint_machine_code_test(llrint_machine_code_${preset}_preset ${arch} prover.machine_code
    "${LLRINT_PRESET_BUILDS}/${preset}/libllrint.a" --member llrint.cpp.o)
  # Where the preset compiles as the package does, its questions are the
  # package's.
  llrint_machine_code_after(llrint_machine_code_${preset}_preset llrint_machine_code_${arch}_static)
endforeach()

# riscv64: the decoder against objdump, the relocated bytes against GNU
# ld, fadd.d/fsub.d with static and dynamic rounding and the instructions
# llrint does not use against Unicorn, with wrong models.
llrint_machine_code_test(llrint_machine_code_riscv64_preset_checks riscv64 prover.riscv.emulator
  "${LLRINT_PRESET_BUILDS}/riscv64/libllrint.a" --member llrint.cpp.o --self-test)

# What the prover does not model it refuses, by name.
add_test(NAME llrint_machine_code_refusals
  COMMAND "${LLRINT_PROOF_PYTHON}" "${llrint_proof_dir}/machine_code_refusals_test.py")
set_tests_properties(llrint_machine_code_refusals PROPERTIES LABELS machine-code)

# What elf_image takes for llrint and for the file's bytes, or refuses by
# name: small x86-64 objects, archives and shared objects made here.
add_test(NAME llrint_machine_code_loader_refusals
  COMMAND "${LLRINT_PROOF_PYTHON}" "${llrint_proof_dir}/loader_refusals_test.py")
set_tests_properties(llrint_machine_code_loader_refusals PROPERTIES LABELS machine-code)

# Every build a user can make of the library (each toolchain file and the
# host with GCC 12 and Clang 14, at -O0 to -Os, -ffast-math and LTO), each
# explored by the prover: its verdicts must be the recorded ones, so that a
# form newly refused, or a refusal that no longer happens, fails the test;
# and the forms of the explored builds that the -O2 builds (the presets' and
# packages' code, checked above) do not have, checked against the emulator
# with their wrong models.  It shares the step's proof cache (a build whose
# code is a preset's is asked once), as many builds at once as the
# processors it may run on.
add_test(NAME llrint_machine_code_build_matrix
  COMMAND "${LLRINT_PROOF_PYTHON}" "${llrint_proof_dir}/build_matrix.py" "${PROJECT_SOURCE_DIR}"
    "${CMAKE_CURRENT_BINARY_DIR}/build-matrix" --claim abi --direction to-nearest
    --expect "${llrint_proof_dir}/build_matrix_verdicts.txt" --check-forms)
set_tests_properties(llrint_machine_code_build_matrix PROPERTIES LABELS machine-code
  TIMEOUT 3600 COST 200 ENVIRONMENT "LLRINT_PROOF_CACHE=${llrint_proof_cache}")

# The calls claim on the addition's operand order: either for an
# instruction, the bias first for a routine, the subtraction t - b always.
add_test(NAME llrint_machine_code_operand_order
  COMMAND "${LLRINT_PROOF_PYTHON}" "${llrint_proof_dir}/operand_order_test.py")
set_tests_properties(llrint_machine_code_operand_order PROPERTIES LABELS machine-code)

# The cuts at the rounding: lemmas that claim too much refuted, and a cut
# too weak for a file falls back to the whole question, which proves it.
add_test(NAME llrint_machine_code_rounding_cut
  COMMAND "${LLRINT_PROOF_PYTHON}" "${llrint_proof_dir}/rounding_cut_test.py"
    "${llrint_shipped}/amd64/usr/lib/x86_64-linux-gnu/libllrint.a" --member llrint.cpp.o)
set_tests_properties(llrint_machine_code_rounding_cut PROPERTIES LABELS machine-code
  FIXTURES_REQUIRED llrint_shipped_files)

# The proof cache's key: the same for questions that are the same, another
# for a changed table byte, relocation or line of a model.
add_test(NAME llrint_machine_code_cache_keys
  COMMAND "${LLRINT_PROOF_PYTHON}" "${llrint_proof_dir}/proof_cache_test.py")
set_tests_properties(llrint_machine_code_cache_keys PROPERTIES LABELS machine-code)

# The longest tests start first, so that on a machine of two cores the step
# does not end waiting for one of them (seconds of one core, measured).
set_tests_properties(llrint_machine_code_i386_shared PROPERTIES COST 300)
set_tests_properties(llrint_machine_code_x86_64_native PROPERTIES COST 150)
set_tests_properties(llrint_machine_code_ppc64el_shared PROPERTIES COST 60)
set_tests_properties(llrint_machine_code_riscv64_preset_checks PROPERTIES COST 90)

# x86 decoding: encodings whose prefixes capstone does not account for
# refused by name, and patched copies of the amd64 (and i386) library that
# carry them refused, each amd64 copy run natively to show it wrong.
llrint_machine_code_test(llrint_machine_code_x86_decoding amd64 x86_decoding_test.py
  "${llrint_shipped}/amd64" "${llrint_shipped}/i386")
set_tests_properties(llrint_machine_code_x86_decoding PROPERTIES
  FIXTURES_REQUIRED llrint_shipped_files)

# The broken-copy driver's runs confirm only what they show: armel's and
# amd64's copies with a wrong register said clobbered, a clobbered register
# run by a caller that watches none, a moving result said not to move.
llrint_machine_code_test(llrint_machine_code_broken_copies_unconfirmed amd64
  broken_copies_test.py "${llrint_shipped}")
set_tests_properties(llrint_machine_code_broken_copies_unconfirmed PROPERTIES
  FIXTURES_REQUIRED llrint_shipped_files)

# Calls named by the routine they reach and returns that reach a Thumb
# caller: broken armel files made from the shipped ones (a call relocation
# with an addend, an object's own __adddf3, a redirected PLT entry or GOT
# slot, mov pc, lr on ARMv5TE), each refused or refuted and each run under
# qemu-arm to show it wrong.
llrint_machine_code_test(llrint_machine_code_armel_call_targets armel call_target_test.py
  "${llrint_shipped}/armel")
set_tests_properties(llrint_machine_code_armel_call_targets PROPERTIES
  FIXTURES_REQUIRED llrint_shipped_files)

# The prover's package keeps its layers: no import circle, no import from
# the core into an instruction set's folder or across folders, and every
# module imports on its own.
add_test(NAME llrint_machine_code_layers
  COMMAND "${LLRINT_PROOF_PYTHON}" "${llrint_proof_dir}/layers_test.py")
set_tests_properties(llrint_machine_code_layers PROPERTIES LABELS machine-code)
