#!/usr/bin/env bash
# Stages what the Debian package libquarn-dev holds (cmake --install --component libquarn-dev)
# alone in a temporary prefix, checks what lies there, and builds and runs a small project of
# someone else's against it, through the CMake package (find_package) or through pkg-config, with
# Qt kept out: the prefix holds no file of the window, the CMake run may not find Qt, and the
# consumer must link no Qt library. The project reads a .csv and an .xlsx and must print what
# sheet2tsv (staged apart, as quarn-tools) prints for them.
#   consumer_test.sh find_package|pkg-config BUILD_DIR SOURCE_DIR CXX
set -euo pipefail
mode="$1" build="$2" source="$3" cxx="$4"
here="$source/packaging/test"

work="$(mktemp -d "${TMPDIR:-/tmp}/quarn-consumer-XXXXXX")"
trap 'rm -rf "$work"' EXIT
prefix="$work/prefix" tools="$work/tools"

fail() { echo "FAIL: $*" >&2; exit 1; }

stage() {
  local component="$1" dir="$2"
  if ! cmake --install "$build" --component "$component" --prefix "$dir" >"$work/install.log" 2>&1; then
    cat "$work/install.log" >&2
    fail "cmake --install $build --component $component --prefix $dir"
  fi
}
stage libquarn-dev "$prefix"
stage quarn-tools "$tools"
sheet2tsv="$tools/bin/sheet2tsv"

# The development files only: no program, manual page, desktop entry or icon, and nothing that
# names Qt.
others="$(cd "$prefix" && find . -type f ! -path './include/quarn/*' ! -path './lib*/libquarn_*.a' \
  ! -path './lib*/cmake/Quarn/*' ! -path './lib*/pkgconfig/quarn.pc' \
  ! -path './share/doc/libquarn-dev/*')"
[ -z "$others" ] || fail "libquarn-dev holds files that are no development files: $others"
if grep -rlIE 'Qt[56]|qt[56]' "$prefix"; then fail "the files above of libquarn-dev name Qt"; fi
grep -qx 'License: Expat' "$prefix/share/doc/libquarn-dev/copyright" ||
  fail "share/doc/libquarn-dev/copyright does not give the licence"

# The library's first file operation wants these folders in the home directory.
export HOME="$work/home"
mkdir -p "$HOME/Documents" "$HOME/Downloads"

if [ "$mode" = find_package ]; then
  # What the install puts where: the API headers only, none of the libraries' insides.
  for f in include/quarn/pkg_spreadsheet.h include/quarn/pkg_core.h include/quarn/quarn_version.h; do
    [ -f "$prefix/$f" ] || fail "$f is not installed"
  done
  [ -n "$(find "$prefix" -path '*/cmake/Quarn/QuarnConfigVersion.cmake')" ] ||
    fail "the CMake package's version file is not installed"
  private="$(cd "$prefix/include" && find . -path '*decoder*' -o -name 'zip_archive.h' \
    -o -name 'xml_reader.h' -o -name 'huge_pages.h' -o -name 'quarn_regexes.h' \
    -o -name 'temp_home.h' -o -name 'sheet_testing.h' -o -name 'sheet_builder.h' \
    -o -name 'read_bounds.h' -o -name 'text_arena.h' -o -name '*_test*')"
  [ -z "$private" ] || fail "private headers are installed: $private"

  generator=()
  if command -v ninja >/dev/null 2>&1; then generator=(-G Ninja); fi
  # A find_package(Qt6) or (Qt5) on the way, in the CMake package, would fail the configuration.
  if ! { cmake -S "$here/consumer" -B "$work/consumer" "${generator[@]}" \
      -DCMAKE_CXX_COMPILER="$cxx" -DCMAKE_PREFIX_PATH="$prefix" \
      -DCMAKE_DISABLE_FIND_PACKAGE_Qt6=ON -DCMAKE_DISABLE_FIND_PACKAGE_Qt5=ON &&
      cmake --build "$work/consumer"; } >"$work/consumer.log" 2>&1; then
    cat "$work/consumer.log" >&2
    fail "the consumer project does not build with find_package(Quarn)"
  fi
  consumer="$work/consumer/consumer"
elif [ "$mode" = pkg-config ]; then
  pcdir="$(dirname "$(find "$prefix" -name quarn.pc | head -n 1)")"
  [ -f "$pcdir/quarn.pc" ] || fail "quarn.pc is not installed"
  export PKG_CONFIG_PATH="$pcdir"
  pkg-config --validate quarn || fail "pkg-config --validate finds fault with quarn.pc"
  [ "$(pkg-config --modversion quarn)" = "$("$sheet2tsv" --version | cut -d' ' -f2)" ] ||
    fail "pkg-config's version differs from sheet2tsv --version"
  [ "$(pkg-config --variable=license quarn)" = MIT ] || fail "quarn.pc does not name the licence MIT"
  licensefile="$(pkg-config --variable=licensefile quarn)"
  [ -f "$licensefile" ] || fail "quarn.pc's licensefile $licensefile is not there"
  # With --static as for any static library, and without it, which works too.
  for static in --static ""; do
    flags="$(pkg-config --cflags --libs $static quarn)"
    # shellcheck disable=SC2086  # the flags are words
    if ! "$cxx" -std=c++20 "$here/consumer/main.cpp" -o "$work/consumer-pc$static" $flags \
        >"$work/consumer.log" 2>&1; then
      cat "$work/consumer.log" >&2
      fail "the consumer does not build with: $cxx -std=c++20 main.cpp $flags"
    fi
  done
  consumer="$work/consumer-pc--static"
else
  fail "unknown mode $mode"
fi

# The consumer links no Qt library, directly or through what it loads.
if readelf -d "$consumer" | grep -E 'NEEDED.*libQt'; then fail "the consumer links Qt"; fi
if command -v ldd >/dev/null 2>&1 && ldd "$consumer" | grep -E 'libQt'; then
  fail "the consumer loads Qt"
fi

# The consumer's text of a workbook must be what the installed sheet2tsv writes, sheet by sheet.
expected_text() {
  local workbook="$1" name
  "$sheet2tsv" --list "$workbook" | while IFS= read -r name; do
    printf '== %s\n' "$name"
    "$sheet2tsv" --sheet "$name" "$workbook" -
  done
}
for workbook in "$here/data/adressen.csv" "$source/tools/sheet2tsv/test/data/three_sheets.xlsx"; do
  "$consumer" "$workbook" >"$work/got.txt" || fail "the consumer fails on $workbook"
  expected_text "$workbook" >"$work/expected.txt"
  [ -s "$work/expected.txt" ] || fail "sheet2tsv gives nothing for $workbook"
  diff -u "$work/expected.txt" "$work/got.txt" || fail "the consumer reads $workbook differently"
done
# And the .csv as it is meant: a quoted separator, a line break in a cell, trimmed cells.
printf '== Sheet1\nklant\tnaam\tplaats\nK001\tBakker; J.\tUtrecht\nk002\tDe Vries\tDen&crlf;Haag\nK003\tJansen\tEde\n' \
  >"$work/expected.txt"
"$consumer" "$here/data/adressen.csv" | diff -u "$work/expected.txt" - ||
  fail "the consumer's text of adressen.csv is wrong"
echo "ok: libquarn-dev alone builds, without Qt, a program that reads a .csv and an .xlsx through $mode"
