# The Debian packages, made by `cpack` in the build folder (scripts/package), one per install
# component of cmake/QuarnInstall.cmake, as Debian packages a library and its programs:
#   libquarn-dev_<version>_amd64.deb  static libraries, headers, CMake package, pkg-config file
#   quarn-tools_<version>_amd64.deb   sheet2tsv and its manual page
#   quarn-import_<version>_amd64.deb  the window, its manual page, desktop entry and icon
# A server that converts workbooks or links the library thus needs no Qt: only quarn-import
# depends on it. The programs' runtime dependencies are read from them (dpkg-shlibdeps; sheet2tsv
# is linked statically against the library, so they are the library's own shared dependencies);
# the development package depends on the development packages of what the static libraries link,
# which its CMake package and pkg-config file look for.

set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME quarn)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_VENDOR "Quarn")
set(CPACK_PACKAGE_CONTACT "${QUARN_CONTACT}")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY
    "Velmora address import tool, sheet2tsv and a spreadsheet library")
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_STRIP_FILES ON)

set(CPACK_DEB_COMPONENT_INSTALL ON)
set(CPACK_COMPONENTS_ALL ${QUARN_COMPONENTS})
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SOURCE quarn)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)

# A description's lines after the first are its long text; a line of one "." is an empty line.
set(CPACK_DEBIAN_LIBQUARN-DEV_PACKAGE_NAME libquarn-dev)
set(CPACK_DEBIAN_LIBQUARN-DEV_PACKAGE_SECTION libdevel)
set(CPACK_DEBIAN_LIBQUARN-DEV_PACKAGE_DEPENDS
    "libdeflate-dev, libisal-dev, libpugixml-dev, libtsl-ordered-map-dev, libicu-dev, libspdlog-dev, pkg-config")
set(CPACK_DEBIAN_LIBQUARN-DEV_DESCRIPTION "spreadsheet library for C++ (development files)
Quarn reads .xlsx, .xlsm, .ods, .csv and .tsv workbooks into sheets of text
cells and writes a sheet as tab-separated UTF-8 text.
.
This package holds the static libraries, the headers, a CMake package
(find_package(Quarn), target Quarn::pkg_spreadsheet) and a pkg-config file
(quarn). It needs no window toolkit.")

set(CPACK_DEBIAN_QUARN-TOOLS_PACKAGE_NAME quarn-tools)
set(CPACK_DEBIAN_QUARN-TOOLS_PACKAGE_SECTION utils)
set(CPACK_DEBIAN_QUARN-TOOLS_DESCRIPTION "convert spreadsheet workbooks into tab-separated text
sheet2tsv writes the sheets of .xlsx, .xlsm, .ods, .csv and .tsv files as
tab-separated UTF-8 text, one file per sheet or one sheet to standard output.
It needs no window toolkit.")

set(CPACK_DEBIAN_QUARN-IMPORT_PACKAGE_NAME quarn-import)
set(CPACK_DEBIAN_QUARN-IMPORT_PACKAGE_SECTION utils)
set(CPACK_DEBIAN_QUARN-IMPORT_DESCRIPTION "velmora address import tool
A window with one button that builds the velmora address import file from
the customer and delivery address workbooks.")

include(CPack)
