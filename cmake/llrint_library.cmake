# SPDX-License-Identifier: MIT
# llrint_add_library(<name> <type>)
#
# The library target with all of its build properties, so that the tests can
# build the other flavour (static beside shared, or the reverse) exactly as
# the installed one is built.  <type> is STATIC, SHARED or "" for the
# BUILD_SHARED_LIBS default.

option(LLRINT_WARNINGS_AS_ERRORS "Build llrint with -Werror" ${PROJECT_IS_TOP_LEVEL})
# Compiler options for the library alone, after its own (the tests and the
# callers keep theirs): a flavour such as -ffast-math, which the double
# operations' optimisation barriers are there to withstand.  The tests check
# such a build against the oracle like any other.
set(LLRINT_EXTRA_FLAGS "" CACHE STRING "Extra compiler options for the llrint library only")
separate_arguments(llrint_extra_flags UNIX_COMMAND "${LLRINT_EXTRA_FLAGS}")
if(llrint_extra_flags)
  message(STATUS "llrint: the library is compiled with the extra flags ${LLRINT_EXTRA_FLAGS}")
endif()

set(LLRINT_SOURCE_DIR "${CMAKE_CURRENT_LIST_DIR}/..")

function(llrint_add_library name type)
  add_library(${name} ${type} "${LLRINT_SOURCE_DIR}/src/llrint.cpp")
  target_include_directories(${name} PUBLIC
    "$<BUILD_INTERFACE:${LLRINT_SOURCE_DIR}/include>"
    "$<INSTALL_INTERFACE:${CMAKE_INSTALL_INCLUDEDIR}>")
  target_compile_features(${name} PRIVATE cxx_std_20)
  set_target_properties(${name} PROPERTIES
    CXX_EXTENSIONS OFF
    # The module is position-independent in both flavours.
    POSITION_INDEPENDENT_CODE ON
    # llrint is the only symbol with default visibility.
    CXX_VISIBILITY_PRESET hidden
    VISIBILITY_INLINES_HIDDEN ON
    # Linked by the C driver: the shared object needs the C library only,
    # never the C++ runtime.
    LINKER_LANGUAGE C
    OUTPUT_NAME llrint
    VERSION ${PROJECT_VERSION}
    SOVERSION ${PROJECT_VERSION_MAJOR})
  target_compile_options(${name} PRIVATE
    -Wall -Wextra -pedantic
    $<$<BOOL:${LLRINT_WARNINGS_AS_ERRORS}>:-Werror>
    # No C++ runtime: nothing throws, nothing needs type information.
    -fno-exceptions -fno-rtti
    # Named constants are values, not data, even unoptimised: the table is
    # the only data of the object.
    $<$<CXX_COMPILER_ID:GNU>:-fno-keep-static-consts>
    ${llrint_extra_flags})
  if(llrint_extra_flags)
    # The object records its options (a section that is not loaded), so
    # that a test can show they reached the compiler.
    target_compile_options(${name} PRIVATE -frecord-gcc-switches)
  endif()
  get_target_property(kind ${name} TYPE)
  if(kind STREQUAL "SHARED_LIBRARY")
    # Exports are fixed by the version script, not by what the compiler's
    # visibility lets through (an unoptimised build emits std templates with
    # default visibility).
    set(version_script "${CMAKE_CURRENT_BINARY_DIR}/${name}.version")
    file(CONFIGURE OUTPUT "${version_script}" CONTENT "{ global: llrint; local: *; };\n")
    # --as-needed drops the C++ runtime that CMake lists for a C++ object;
    # the C library is named needed all the same, though nothing in it is
    # called, as a shared library names what it runs against (Debian's
    # policy 10.2; dpkg-shlibdeps derives the libc6 dependency from it).
    target_link_options(${name} PRIVATE -Wl,--no-undefined -Wl,--as-needed
      -Wl,--push-state,--no-as-needed,-lc,--pop-state
      "-Wl,--version-script=${version_script}")
    set_property(TARGET ${name} APPEND PROPERTY LINK_DEPENDS "${version_script}")
  endif()
  # Callers must reach this symbol, not a compiler built-in that rounds below
  # one half by the current direction or folds constant arguments.
  target_compile_options(${name} INTERFACE
    "$<$<COMPILE_LANG_AND_ID:C,GNU,Clang>:-fno-builtin-llrint>"
    "$<$<COMPILE_LANG_AND_ID:CXX,GNU,Clang>:-fno-builtin-llrint>")
endfunction()
