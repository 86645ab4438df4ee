# What `cmake --install <build> --prefix P` installs: the two programs, the library for other
# projects (static libraries, public headers, CMake package, pkg-config file) and, on Linux, the
# desktop entry with its icon and the window's manual page; the manual page of sheet2tsv
# everywhere.
#
# Every file belongs to one of three install components, named as the Debian packages made from
# them (cmake/QuarnPackage.cmake), so that `cmake --install <build> --component C` stages one:
#   libquarn-dev  the static libraries, public headers, CMake package and pkg-config file
#   quarn-tools   sheet2tsv and its manual page
#   quarn-import  the window, its manual page, desktop entry and icon (the only one that needs Qt)
# Each also gets share/doc/<component>/ with the licence (a Debian machine-readable copyright
# file) and the changelog.

include(CMakePackageConfigHelpers)

# The version has one source, project(VERSION); programs and callers read it from this header.
configure_file(${PROJECT_SOURCE_DIR}/cmake/quarn_version.h.in
               ${PROJECT_BINARY_DIR}/generated/quarn_version.h @ONLY)
target_include_directories(pkg_core PUBLIC $<BUILD_INTERFACE:${PROJECT_BINARY_DIR}/generated>)

# Installed beside other libraries, the archives carry the project's name.
set_target_properties(pkg_core PROPERTIES OUTPUT_NAME quarn_core)
set_target_properties(pkg_spreadsheet PROPERTIES OUTPUT_NAME quarn_spreadsheet)

set(QUARN_INCLUDE_DIR ${CMAKE_INSTALL_INCLUDEDIR}/quarn)

# The licence and the changelog, in each component's doc folder as Debian wants them: the MIT text
# of LICENSE in a machine-readable copyright file, and the changelog compressed with gzip -9n
# (no name or time in its header, so that the same sources give the same package).
set(QUARN_CONTACT "The Quarn developers <quarn@velmora.nl>")
set(QUARN_COMPONENTS libquarn-dev quarn-tools)
if(TARGET quarn_import)
  list(APPEND QUARN_COMPONENTS quarn-import)
endif()
set(QUARN_DEV_DOC_DIR ${CMAKE_INSTALL_DATADIR}/doc/libquarn-dev)
set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${PROJECT_SOURCE_DIR}/LICENSE
             ${PROJECT_SOURCE_DIR}/packaging/debian/changelog)
file(READ ${PROJECT_SOURCE_DIR}/LICENSE QUARN_LICENSE_TEXT)
if(NOT QUARN_LICENSE_TEXT MATCHES "Copyright \\(c\\) ([^\n]+)\n\n(Permission [^\n].*[^\n])\n*$")
  message(FATAL_ERROR "LICENSE: no \"Copyright (c) YEAR HOLDER\" line followed by the licence's text")
endif()
set(QUARN_COPYRIGHT "${CMAKE_MATCH_1}")
# The text as a copyright file's paragraph: each line indented by one space, an empty line as " .".
string(REPLACE "\n\n" "\n.\n" QUARN_LICENSE_BODY "${CMAKE_MATCH_2}")
string(REPLACE "\n" "\n " QUARN_LICENSE_BODY " ${QUARN_LICENSE_BODY}")
configure_file(${PROJECT_SOURCE_DIR}/packaging/debian/copyright.in
               ${PROJECT_BINARY_DIR}/install/copyright @ONLY)
# The newest entry of the changelog names the version being packaged.
file(STRINGS ${PROJECT_SOURCE_DIR}/packaging/debian/changelog QUARN_CHANGELOG_TOP LIMIT_COUNT 1)
if(NOT QUARN_CHANGELOG_TOP MATCHES "^quarn \\(${PROJECT_VERSION}\\) ")
  message(FATAL_ERROR "packaging/debian/changelog: the newest entry is \"${QUARN_CHANGELOG_TOP}\", "
                      "not version ${PROJECT_VERSION} of project(); add an entry for it")
endif()
find_program(QUARN_GZIP gzip REQUIRED)
execute_process(COMMAND ${QUARN_GZIP} -9nc ${PROJECT_SOURCE_DIR}/packaging/debian/changelog
                OUTPUT_FILE ${PROJECT_BINARY_DIR}/install/changelog.gz COMMAND_ERROR_IS_FATAL ANY)
foreach(component ${QUARN_COMPONENTS})
  install(FILES ${PROJECT_BINARY_DIR}/install/copyright ${PROJECT_BINARY_DIR}/install/changelog.gz
          DESTINATION ${CMAKE_INSTALL_DATADIR}/doc/${component} COMPONENT ${component})
endforeach()

# A program's manual page: packaging/man/<program>.1.in with the version filled in, left beside
# the build as <program>.1 for the tests and installed compressed, as Debian wants it.
function(quarn_install_manual_page program component)
  set(page ${PROJECT_BINARY_DIR}/install/${program}.1)
  configure_file(${PROJECT_SOURCE_DIR}/packaging/man/${program}.1.in ${page} @ONLY)
  execute_process(COMMAND ${QUARN_GZIP} -9nc ${page} OUTPUT_FILE ${page}.gz
                  COMMAND_ERROR_IS_FATAL ANY)
  install(FILES ${page}.gz DESTINATION ${CMAKE_INSTALL_MANDIR}/man1 COMPONENT ${component})
endfunction()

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
      install(FILES ${root}/src/${header} DESTINATION ${QUARN_INCLUDE_DIR}/${subdir}/${dir}
              COMPONENT libquarn-dev)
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
                                     text/plain_number.h filesystem/registry_log.h)
quarn_install_public_headers(${PROJECT_SOURCE_DIR}/pkg_spreadsheet spreadsheet
                             QUARN_SPREADSHEET_INCLUDES
                             PRIVATE decoder parallel store/sheet_builder.h
                                     store/read_bounds.h store/text_arena.h
                                     delimited/delimited_guess.h delimited/delimited_join.h
                                     delimited/delimited_pieces.h delimited/delimited_trial.h
                                     delimited/delimited_stream.h cell_rule.h
                                     util/csv_walk.h store/sheet_text.h
                                     reader/workbook_source.h reader/number_format.h
                                     reader/source_support.h reader/formula_shift.h
                                     reader/ods_number_format.h)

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
        DESTINATION ${QUARN_INCLUDE_DIR} COMPONENT libquarn-dev)

install(TARGETS pkg_core pkg_spreadsheet EXPORT QuarnTargets
        ARCHIVE DESTINATION ${CMAKE_INSTALL_LIBDIR} COMPONENT libquarn-dev
        INCLUDES DESTINATION ${CMAKE_INSTALL_INCLUDEDIR} ${QUARN_INCLUDE_DIR})
# A stripping install (cmake --install --strip, and cpack) strips the programs. It also takes the
# debugging sections out of the static libraries (without it they are twenty times the size: 54 MB
# rather than 2.5 MB), and the compilers' names (.comment) out of both, as Debian's own packages do.
function(quarn_strip_on_install target dir component)
  if(NOT CMAKE_STRIP)
    return()
  endif()
  if(APPLE)
    set(options -S)
  else()
    set(options --strip-debug --remove-section=.comment)
  endif()
  install(CODE "if(CMAKE_INSTALL_DO_STRIP)
  execute_process(COMMAND \"${CMAKE_STRIP}\" ${options}
    \"\$ENV{DESTDIR}\${CMAKE_INSTALL_PREFIX}/${dir}/$<TARGET_FILE_NAME:${target}>\"
    COMMAND_ERROR_IS_FATAL ANY)
endif()" COMPONENT ${component})
endfunction()
quarn_strip_on_install(pkg_core ${CMAKE_INSTALL_LIBDIR} libquarn-dev)
quarn_strip_on_install(pkg_spreadsheet ${CMAKE_INSTALL_LIBDIR} libquarn-dev)

# The CMake package: find_package(Quarn CONFIG REQUIRED) and Quarn::pkg_spreadsheet.
set(QUARN_CMAKE_DIR ${CMAKE_INSTALL_LIBDIR}/cmake/Quarn)
install(EXPORT QuarnTargets NAMESPACE Quarn:: DESTINATION ${QUARN_CMAKE_DIR}
        COMPONENT libquarn-dev)
configure_package_config_file(${PROJECT_SOURCE_DIR}/cmake/QuarnConfig.cmake.in
                              ${PROJECT_BINARY_DIR}/install/QuarnConfig.cmake
                              INSTALL_DESTINATION ${QUARN_CMAKE_DIR}
                              PATH_VARS QUARN_DEV_DOC_DIR)
write_basic_package_version_file(${PROJECT_BINARY_DIR}/install/QuarnConfigVersion.cmake
                                 COMPATIBILITY SameMajorVersion)
install(FILES ${PROJECT_BINARY_DIR}/install/QuarnConfig.cmake
              ${PROJECT_BINARY_DIR}/install/QuarnConfigVersion.cmake
        DESTINATION ${QUARN_CMAKE_DIR} COMPONENT libquarn-dev)

# The pkg-config file finds its prefix from its own place, so it holds wherever the tree is put
# (cmake --install --prefix, or /usr from the Debian package).
file(RELATIVE_PATH QUARN_PC_PREFIX_FROM_PCFILEDIR /p/${CMAKE_INSTALL_LIBDIR}/pkgconfig /p)
string(REGEX REPLACE "/$" "" QUARN_PC_PREFIX_FROM_PCFILEDIR "${QUARN_PC_PREFIX_FROM_PCFILEDIR}")
configure_file(${PROJECT_SOURCE_DIR}/cmake/quarn.pc.in ${PROJECT_BINARY_DIR}/install/quarn.pc @ONLY)
install(FILES ${PROJECT_BINARY_DIR}/install/quarn.pc DESTINATION ${CMAKE_INSTALL_LIBDIR}/pkgconfig
        COMPONENT libquarn-dev)

# The programs.
install(TARGETS sheet2tsv RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR} COMPONENT quarn-tools)
quarn_strip_on_install(sheet2tsv ${CMAKE_INSTALL_BINDIR} quarn-tools)
quarn_install_manual_page(sheet2tsv quarn-tools)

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
    install(TARGETS quarn_import BUNDLE DESTINATION . COMPONENT quarn-import
            RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR} COMPONENT quarn-import)
  else()
    install(TARGETS quarn_import RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR}
            COMPONENT quarn-import)
    quarn_strip_on_install(quarn_import ${CMAKE_INSTALL_BINDIR} quarn-import)
    quarn_install_manual_page(quarn_import quarn-import)
    install(FILES ${PROJECT_SOURCE_DIR}/packaging/linux/quarn-import.desktop
            DESTINATION ${CMAKE_INSTALL_DATADIR}/applications COMPONENT quarn-import)
    install(FILES ${PROJECT_SOURCE_DIR}/packaging/icons/quarn-import.svg
            DESTINATION ${CMAKE_INSTALL_DATADIR}/icons/hicolor/scalable/apps
            COMPONENT quarn-import)
  endif()
endif()
