# SPDX-License-Identifier: MIT
# Bare-metal images for the machine of a Cortex-M build (included by the
# tests of tests/baremetal and by the call loop of bench/): the start-up and
# semihosting code of this folder, and the function that links an image with
# the machine's linker script (LLRINT_LINKER_SCRIPT, from the toolchain file).

set(llrint_baremetal_dir "${CMAKE_CURRENT_LIST_DIR}")
set(llrint_image_options -Wall -Wextra -Werror -fno-builtin -fno-exceptions -fno-rtti)

add_library(llrint_startup OBJECT
  "${llrint_baremetal_dir}/startup.cpp" "${llrint_baremetal_dir}/semihosting.cpp")
target_compile_features(llrint_startup PUBLIC cxx_std_20)
target_compile_options(llrint_startup PUBLIC ${llrint_image_options})
target_include_directories(llrint_startup PUBLIC "${llrint_baremetal_dir}"
  "${llrint_baremetal_dir}/..")

# llrint_image(NAME SOURCE... [LIBRARIES LIBRARY...]): an image for the
# machine, linked with the libraries and then libgcc (the start-up code's
# division, the library's double routines), with a link map (NAME.elf.map)
# for the libgcc check.
function(llrint_image name)
  cmake_parse_arguments(PARSE_ARGV 1 image "" "" LIBRARIES)
  add_executable(${name} ${image_UNPARSED_ARGUMENTS} $<TARGET_OBJECTS:llrint_startup>)
  target_link_libraries(${name} PRIVATE llrint_startup ${image_LIBRARIES} gcc)
  set(script "${llrint_baremetal_dir}/${LLRINT_LINKER_SCRIPT}")
  target_link_options(${name} PRIVATE -nostdlib -nostartfiles "-L${llrint_baremetal_dir}"
    "-T${script}" "-Wl,-Map=$<TARGET_FILE:${name}>.map")
  set_property(TARGET ${name} APPEND PROPERTY LINK_DEPENDS "${script}"
    "${llrint_baremetal_dir}/sections.ld")
  set_target_properties(${name} PROPERTIES SUFFIX .elf)
endfunction()
