# What `cmake --install` puts in the prefix: the programs with their man pages, and the
# library package (static libraries, their headers under include/vantrell, and a CMake package
# so that `find_package(vantrell)` gives one imported target per library, vantrell::NAME).
# A new library or program adds one line in the top-level CMakeLists.txt.
include(GNUInstallDirs)
include(CMakePackageConfigHelpers)

set(VANTRELL_INSTALL_INCLUDEDIR ${CMAKE_INSTALL_INCLUDEDIR}/vantrell)
set(VANTRELL_INSTALL_CMAKEDIR ${CMAKE_INSTALL_LIBDIR}/cmake/vantrell)

# vantrell_install_library(TARGET NAME HEADER_DIR): TARGET becomes vantrell::NAME, with the
# headers of HEADER_DIR (relative to the source root, kept as the include path: consumers write
# #include "HEADER_DIR/x.h" as the project's own code does).
function(vantrell_install_library target name header_dir)
  set_target_properties(${target} PROPERTIES EXPORT_NAME ${name})
  install(TARGETS ${target} EXPORT vantrellTargets
          ARCHIVE DESTINATION ${CMAKE_INSTALL_LIBDIR}
          INCLUDES DESTINATION ${VANTRELL_INSTALL_INCLUDEDIR})
  install(DIRECTORY ${CMAKE_SOURCE_DIR}/${header_dir}/
          DESTINATION ${VANTRELL_INSTALL_INCLUDEDIR}/${header_dir}
          FILES_MATCHING PATTERN "*.h")
  set_property(GLOBAL APPEND PROPERTY VANTRELL_INSTALLED_LIBRARIES ${name})
endfunction()

# vantrell_install_program(TARGET MAN_PAGE): the program into bin/, its man page (a file of
# doc/, e.g. "vantrell.1") into the man section its suffix names.
function(vantrell_install_program target man_page)
  install(TARGETS ${target} RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
  string(REGEX MATCH "[0-9]$" section "${man_page}")
  install(FILES ${CMAKE_SOURCE_DIR}/doc/${man_page} DESTINATION ${CMAKE_INSTALL_MANDIR}/man${section})
endfunction()

# The package files; call once, after the libraries.
function(vantrell_install_package)
  get_property(components GLOBAL PROPERTY VANTRELL_INSTALLED_LIBRARIES)
  set(VANTRELL_COMPONENTS ${components})
  install(EXPORT vantrellTargets NAMESPACE vantrell:: DESTINATION ${VANTRELL_INSTALL_CMAKEDIR})
  configure_package_config_file(${CMAKE_SOURCE_DIR}/cmake/vantrellConfig.cmake.in
                                ${CMAKE_BINARY_DIR}/package/vantrellConfig.cmake
                                INSTALL_DESTINATION ${VANTRELL_INSTALL_CMAKEDIR})
  write_basic_package_version_file(${CMAKE_BINARY_DIR}/package/vantrellConfigVersion.cmake
                                   VERSION ${PROJECT_VERSION} COMPATIBILITY SameMajorVersion)
  install(FILES ${CMAKE_BINARY_DIR}/package/vantrellConfig.cmake
                ${CMAKE_BINARY_DIR}/package/vantrellConfigVersion.cmake
          DESTINATION ${VANTRELL_INSTALL_CMAKEDIR})
endfunction()
