# SPDX-License-Identifier: MIT
# llrint_vector_data: the test arguments and the vector file format, plain
# C++ for the build machine and every target alike.  Needs LLRINT_TEST_OPTIONS.
add_library(llrint_vector_data STATIC
  "${CMAKE_CURRENT_LIST_DIR}/inputs.cpp" "${CMAKE_CURRENT_LIST_DIR}/vector_file.cpp")
target_compile_features(llrint_vector_data PUBLIC cxx_std_20)
target_compile_options(llrint_vector_data PRIVATE ${LLRINT_TEST_OPTIONS})
target_include_directories(llrint_vector_data PUBLIC "${CMAKE_CURRENT_LIST_DIR}/..")
