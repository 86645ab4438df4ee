# What `cmake --install <build> --prefix P` installs: the two programs, the library for other
# projects (static libraries, public headers, CMake package, pkg-config file) and, on Linux, the
# desktop entry with its icon; the manual page of sheet2tsv everywhere.

include(CMakePackageConfigHelpers)

# The version has one source, project(VERSION); programs and callers read it from this header.
configure_file(${PROJECT_SOURCE_DIR}/cmake/quarn_version.h.in
               ${PROJECT_BINARY_DIR}/generated/quarn_version.h @ONLY)
target_include_directories(pkg_core PUBLIC $<BUILD_INTERFACE:${PROJECT_BINARY_DIR}/generated>)

# Installed beside other libraries, the archives carry the project's name.
set_target_properties(pkg_core PROPERTIES OUTPUT_NAME quarn_core)
set_target_properties(pkg_spreadsheet PROPERTIES OUTPUT_NAME quarn_spreadsheet)

set(QUARN_INCLUDE_DIR ${CMAKE_INSTALL_INCLUDEDIR}/quarn)

# Installs the public headers of a library folder under include/quarn/<subdir>/, keeping their
# layout below src/, and returns the lines that include them all. Every header below src/ is public
# unless it is named in PRIVATE or lies in one of the PRIVATE folders (the library's insides) or in
# a test folder, so a new public header is installed without touching this file.
function(quarn_install_public_headers root subdir out)
  cmake_parse_arguments(ARG "" "" "PRIVATE" ${ARGN})
  file(GLOB_RECURSE headers CONFIGURE_DEPENDS RELATIVE ${root}/src ${root}/src/*.h)
  list(SORT headers)
  set(lines "")
  foreach(header ${headers})
    set(public TRUE)
    foreach(dir ${ARG_PRIVATE} test testing)
      if(header STREQUAL dir OR header MATCHES "^${dir}/" OR header MATCHES "/${dir}/")
        set(public FALSE)
      endif()
    endforeach()
    if(public)
      get_filename_component(dir ${header} DIRECTORY)
      install(FILES ${root}/src/${header} DESTINATION ${QUARN_INCLUDE_DIR}/${subdir}/${dir})
      string(APPEND lines "#include \"${subdir}/${header}\"\n")
    endif()
  endforeach()
  set(${out} "${lines}" PARENT_SCOPE)
endfunction()

# The decoders (with their archive and XML readers), the threads of a read, the integer scanner, the readers' number and
# line-break helpers, the memory hints and the stand-ins for what a standard library may lack are
# the libraries' insides; so are the classes
# that build a sheet's store and the bounds of a read, and the delimited reader's trials, pieces,
# guesses and join with the line walk they share with CSV, and the formatting of a sheet's text
# that the sheet and the writing share. What a sheet holds (sheet_store.h and
# the cells of cell_array.h) is installed, since sheet.h needs it.
quarn_install_public_headers(${PROJECT_SOURCE_DIR}/pkg_core core QUARN_CORE_INCLUDES
                             PRIVATE constants memory portable text/new_lines.h
                                     text/plain_number.h)
quarn_install_public_headers(${PROJECT_SOURCE_DIR}/pkg_spreadsheet spreadsheet
                             QUARN_SPREADSHEET_INCLUDES
                             PRIVATE decoder parallel store/sheet_builder.h
                                     store/read_bounds.h store/text_arena.h
                                     delimited/delimited_guess.h delimited/delimited_join.h
                                     delimited/delimited_pieces.h delimited/delimited_trial.h
                                     util/csv_walk.h store/sheet_text.h)

# The installed pkg_core.h and pkg_spreadsheet.h name the public headers only; the ones in the
# source tree also serve the libraries' own sources and tests, internals included. The public
# headers include "pkg_core.h" by that name, so include/quarn is on the callers' include path too.
file(CONFIGURE OUTPUT ${PROJECT_BINARY_DIR}/install/pkg_core.h
     CONTENT "#pragma once\n\n// The public headers of the Quarn helper library.\n\n${QUARN_CORE_INCLUDES}")
file(CONFIGURE OUTPUT ${PROJECT_BINARY_DIR}/install/pkg_spreadsheet.h
     CONTENT "#pragma once\n\n// The Quarn spreadsheet library: the one header to include.\n\n\
#include \"quarn_version.h\"\n#include \"pkg_core.h\"\n${QUARN_SPREADSHEET_INCLUDES}")
install(FILES ${PROJECT_BINARY_DIR}/install/pkg_core.h ${PROJECT_BINARY_DIR}/install/pkg_spreadsheet.h
              ${PROJECT_BINARY_DIR}/generated/quarn_version.h
        DESTINATION ${QUARN_INCLUDE_DIR})

install(TARGETS pkg_core pkg_spreadsheet EXPORT QuarnTargets
        ARCHIVE DESTINATION ${CMAKE_INSTALL_LIBDIR}
        INCLUDES DESTINATION ${CMAKE_INSTALL_INCLUDEDIR} ${QUARN_INCLUDE_DIR})

# The CMake package: find_package(Quarn CONFIG REQUIRED) and Quarn::pkg_spreadsheet.
set(QUARN_CMAKE_DIR ${CMAKE_INSTALL_LIBDIR}/cmake/Quarn)
install(EXPORT QuarnTargets NAMESPACE Quarn:: DESTINATION ${QUARN_CMAKE_DIR})
configure_package_config_file(${PROJECT_SOURCE_DIR}/cmake/QuarnConfig.cmake.in
                              ${PROJECT_BINARY_DIR}/install/QuarnConfig.cmake
                              INSTALL_DESTINATION ${QUARN_CMAKE_DIR})
write_basic_package_version_file(${PROJECT_BINARY_DIR}/install/QuarnConfigVersion.cmake
                                 COMPATIBILITY SameMajorVersion)
install(FILES ${PROJECT_BINARY_DIR}/install/QuarnConfig.cmake
              ${PROJECT_BINARY_DIR}/install/QuarnConfigVersion.cmake
        DESTINATION ${QUARN_CMAKE_DIR})

# The pkg-config file finds its prefix from its own place, so it holds wherever the tree is put
# (cmake --install --prefix, or /usr from the Debian package).
file(RELATIVE_PATH QUARN_PC_PREFIX_FROM_PCFILEDIR /p/${CMAKE_INSTALL_LIBDIR}/pkgconfig /p)
string(REGEX REPLACE "/$" "" QUARN_PC_PREFIX_FROM_PCFILEDIR "${QUARN_PC_PREFIX_FROM_PCFILEDIR}")
configure_file(${PROJECT_SOURCE_DIR}/cmake/quarn.pc.in ${PROJECT_BINARY_DIR}/install/quarn.pc @ONLY)
install(FILES ${PROJECT_BINARY_DIR}/install/quarn.pc DESTINATION ${CMAKE_INSTALL_LIBDIR}/pkgconfig)

# The programs.
install(TARGETS sheet2tsv RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
configure_file(${PROJECT_SOURCE_DIR}/packaging/man/sheet2tsv.1.in
               ${PROJECT_BINARY_DIR}/install/sheet2tsv.1 @ONLY)
install(FILES ${PROJECT_BINARY_DIR}/install/sheet2tsv.1 DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)

if(TARGET quarn_import)
  if(APPLE)
    # On macOS the window is an application bundle, named and drawn as on Linux. Not built on the
    # project's Linux machines.
    set(QUARN_ICNS ${PROJECT_SOURCE_DIR}/packaging/macos/quarn-import.icns)
    set_source_files_properties(${QUARN_ICNS} PROPERTIES MACOSX_PACKAGE_LOCATION Resources)
    target_sources(quarn_import PRIVATE ${QUARN_ICNS})
    set_target_properties(quarn_import PROPERTIES
      MACOSX_BUNDLE TRUE
      MACOSX_BUNDLE_INFO_PLIST ${PROJECT_SOURCE_DIR}/packaging/macos/Info.plist.in
      MACOSX_BUNDLE_BUNDLE_NAME quarn_import
      MACOSX_BUNDLE_GUI_IDENTIFIER nl.velmora.quarn-import
      MACOSX_BUNDLE_ICON_FILE quarn-import.icns
      MACOSX_BUNDLE_BUNDLE_VERSION ${PROJECT_VERSION}
      MACOSX_BUNDLE_SHORT_VERSION_STRING ${PROJECT_VERSION})
    install(TARGETS quarn_import BUNDLE DESTINATION . RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
  else()
    install(TARGETS quarn_import RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
    install(FILES ${PROJECT_SOURCE_DIR}/packaging/linux/quarn-import.desktop
            DESTINATION ${CMAKE_INSTALL_DATADIR}/applications)
    install(FILES ${PROJECT_SOURCE_DIR}/packaging/icons/quarn-import.svg
            DESTINATION ${CMAKE_INSTALL_DATADIR}/icons/hicolor/scalable/apps)
  endif()
endif()
