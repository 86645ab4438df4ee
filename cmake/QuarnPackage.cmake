# The Debian package, made by `cpack` in the build folder (scripts/package):
# quarn_<version>_amd64.deb with everything `cmake --install` puts under /usr. Its runtime
# dependencies are read from the programs (dpkg-shlibdeps); the libraries' build dependencies are
# recommended, so that a default install can also link the library, and a runtime-only one can skip
# them.

set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME quarn)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_VENDOR "Quarn")
set(CPACK_PACKAGE_CONTACT "Quarn developers <quarn@localhost>")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY
    "Velmora address import tool, sheet2tsv and a spreadsheet library")
set(CPACK_PACKAGE_DESCRIPTION
    "Quarn builds an address import file from two spreadsheet workbooks (a window with one button).\n\
sheet2tsv converts the sheets of .xlsx, .xlsm, .ods, .csv and .tsv files into tab-separated text.\n\
The package also holds the spreadsheet library for C++ programs: static libraries, headers,\n\
a CMake package (Quarn::pkg_spreadsheet) and a pkg-config file (quarn).")
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_STRIP_FILES ON)

set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION utils)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_PACKAGE_RECOMMENDS
    "libdeflate-dev, libisal-dev, libpugixml-dev, libtsl-ordered-map-dev, libicu-dev, libspdlog-dev, pkg-config")

include(CPack)
