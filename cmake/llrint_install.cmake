# SPDX-License-Identifier: MIT
# Installation: header, library, CMake package (llrint::llrint), llrint.pc and
# the manual page llrint(3llrint).

include(CMakePackageConfigHelpers)

set(LLRINT_CMAKE_DIR "${CMAKE_INSTALL_LIBDIR}/cmake/llrint")

set(llrint_installed_targets llrint)
if(TARGET llrint_static)
  list(APPEND llrint_installed_targets llrint_static)
endif()
install(TARGETS ${llrint_installed_targets} EXPORT llrintTargets
  ARCHIVE DESTINATION "${CMAKE_INSTALL_LIBDIR}"
  LIBRARY DESTINATION "${CMAKE_INSTALL_LIBDIR}"
  RUNTIME DESTINATION "${CMAKE_INSTALL_BINDIR}")
install(FILES include/llrint.h DESTINATION "${CMAKE_INSTALL_INCLUDEDIR}")
# Section 3llrint, beside the C library's llrint.3 in man3: man 3llrint llrint.
install(FILES docs/llrint.3llrint DESTINATION "${CMAKE_INSTALL_MANDIR}/man3")
install(EXPORT llrintTargets
  NAMESPACE llrint::
  DESTINATION "${LLRINT_CMAKE_DIR}")

configure_package_config_file(cmake/llrintConfig.cmake.in
  "${PROJECT_BINARY_DIR}/llrintConfig.cmake"
  INSTALL_DESTINATION "${LLRINT_CMAKE_DIR}")
write_basic_package_version_file("${PROJECT_BINARY_DIR}/llrintConfigVersion.cmake"
  COMPATIBILITY SameMajorVersion)
install(FILES
  "${PROJECT_BINARY_DIR}/llrintConfig.cmake"
  "${PROJECT_BINARY_DIR}/llrintConfigVersion.cmake"
  DESTINATION "${LLRINT_CMAKE_DIR}")

# The .pc file finds the prefix from its own place, so that it stays right for
# a prefix given only at install time (cmake --install --prefix).
file(RELATIVE_PATH LLRINT_PC_TO_PREFIX
  "/prefix/${CMAKE_INSTALL_LIBDIR}/pkgconfig" "/prefix")
string(REGEX REPLACE "/$" "" LLRINT_PC_TO_PREFIX "${LLRINT_PC_TO_PREFIX}")
configure_file(cmake/llrint.pc.in "${PROJECT_BINARY_DIR}/llrint.pc" @ONLY)
install(FILES "${PROJECT_BINARY_DIR}/llrint.pc"
  DESTINATION "${CMAKE_INSTALL_LIBDIR}/pkgconfig")
