#!/usr/bin/env bash
# Makes the Debian packages from the build (CPack, as scripts/package does, but into a temporary
# folder) and checks them: libquarn-dev, quarn-tools and quarn-import (when the window is built),
# their names and version; each one's files, no file in two of them or in none, and none of the
# libraries' insides; the licence in each; that only quarn-import depends on Qt and none on
# another; a declared dependency for every shared library a program loads and for every module
# the pkg-config file requires; and, when lintian is installed, that lintian finds no error.
# Exits 77 (skipped) where the Debian tools are missing.
#   deb_test.sh BUILD_DIR SOURCE_DIR
set -euo pipefail
build="$1" source="$2"
for tool in dpkg-deb dpkg-shlibdeps dpkg readelf; do
  if ! command -v "$tool" >/dev/null 2>&1; then
    echo "skipped: $tool is missing (the Debian packages are made on Debian only)"
    exit 77
  fi
done

work="$(mktemp -d "${TMPDIR:-/tmp}/quarn-deb-XXXXXX")"
trap 'rm -rf "$work"' EXIT
fail() { echo "FAIL: $*" >&2; exit 1; }

# Every file of a whole install is in one of the components (one left without would be in no
# package); those made without the window leave out its files.
install_into() {
  if ! cmake --install "$build" --prefix "$1" "${@:2}" >"$work/install.log" 2>&1; then
    cat "$work/install.log" >&2
    fail "cmake --install $build --prefix $1 ${*:2}"
  fi
}
install_into "$work/whole"
for component in libquarn-dev quarn-tools quarn-import; do
  install_into "$work/components" --component "$component"
done
if ! diff <(cd "$work/whole" && find . ! -type d | sort) \
  <(cd "$work/components" && find . ! -type d | sort); then
  fail "the files above (<) are installed in no component, so in no package"
fi
rm -rf "$work/whole" "$work/components"

if ! (cd "$build" && cpack -G DEB -B "$work") >"$work/cpack.log" 2>&1; then
  cat "$work/cpack.log" >&2
  fail "cpack could not make the packages"
fi
version="$(sed -n 's/^set(CPACK_PACKAGE_VERSION "\(.*\)")$/\1/p' "$build/CPackConfig.cmake")"
arch="$(dpkg --print-architecture)"
packages=(libquarn-dev quarn-tools)
if [ -f "$build/app/quarn_import" ]; then packages+=(quarn-import); fi
made="$(cd "$work" && ls ./*.deb | sed 's|^\./||' | sort)"
wanted="$(for p in "${packages[@]}"; do echo "${p}_${version}_$arch.deb"; done | sort)"
[ "$made" = "$wanted" ] || fail "cpack made: $made; wanted: $wanted"

# What each package holds: every file matches one of its patterns, and each named file is there.
patterns_libquarn_dev='^/usr/include/quarn/.*\.h$
^/usr/lib/(.*/)?libquarn_(core|spreadsheet)\.a$
^/usr/lib/(.*/)?cmake/Quarn/Quarn(Config|ConfigVersion|Targets|Targets-[a-z]+)\.cmake$
^/usr/lib/(.*/)?pkgconfig/quarn\.pc$'
required_libquarn_dev='/usr/include/quarn/pkg_spreadsheet.h
/usr/include/quarn/pkg_core.h
/usr/include/quarn/quarn_version.h
libquarn_spreadsheet.a
libquarn_core.a
cmake/Quarn/QuarnConfig.cmake
cmake/Quarn/QuarnConfigVersion.cmake
cmake/Quarn/QuarnTargets.cmake
pkgconfig/quarn.pc'
patterns_quarn_tools='^/usr/bin/sheet2tsv$
^/usr/share/man/man1/sheet2tsv\.1\.gz$'
required_quarn_tools='/usr/bin/sheet2tsv
/usr/share/man/man1/sheet2tsv.1.gz'
patterns_quarn_import='^/usr/bin/quarn_import$
^/usr/share/man/man1/quarn_import\.1\.gz$
^/usr/share/applications/quarn-import\.desktop$
^/usr/share/icons/hicolor/scalable/apps/quarn-import\.svg$'
required_quarn_import='/usr/bin/quarn_import
/usr/share/man/man1/quarn_import.1.gz
/usr/share/applications/quarn-import.desktop
/usr/share/icons/hicolor/scalable/apps/quarn-import.svg'

# The licence as the copyright files give it: the text of LICENSE below its copyright line.
sed -n '/^Permission /,$p' "$source/LICENSE" >"$work/license-text"
[ -s "$work/license-text" ] || fail "LICENSE holds no licence text"

: >"$work/all-files"
for package in "${packages[@]}"; do
  deb="$work/${package}_${version}_$arch.deb"
  [ "$(dpkg-deb -f "$deb" Package)" = "$package" ] || fail "$deb is not named $package"
  [ "$(dpkg-deb -f "$deb" Version)" = "$version" ] || fail "$package's version is not $version"
  files="$work/$package.files"
  dpkg-deb -c "$deb" | grep -v '^d' | awk '{print $NF}' | sed 's|^\./|/|' >"$files"
  cat "$files" >>"$work/all-files"
  var="${package//-/_}"
  patterns="patterns_$var" required="required_$var"
  printf '%s\n' "${!patterns}" "^/usr/share/doc/$package/(copyright|changelog\.gz)$" >"$work/patterns"
  if grep -vEf "$work/patterns" "$files"; then fail "$package holds the files above, not its own"; fi
  while IFS= read -r file; do
    grep -qE -- "(^|/)${file//./\\.}$" "$files" || fail "$package lacks $file"
  done <<<"${!required}
/usr/share/doc/$package/copyright
/usr/share/doc/$package/changelog.gz"
  if grep -vE '^/usr/' "$files"; then fail "$package installs outside /usr"; fi

  dpkg-deb -x "$deb" "$work/root-$package"
  copyright="$work/root-$package/usr/share/doc/$package/copyright"
  [ "$(head -n 1 "$copyright")" = \
    "Format: https://www.debian.org/doc/packaging-manuals/copyright-format/1.0/" ] ||
    fail "$package's copyright file is not in Debian's machine-readable format"
  grep -qx 'License: Expat' "$copyright" || fail "$package's copyright file names no MIT licence"
  sed -n '/^License: Expat$/,$p' "$copyright" | tail -n +2 | sed -e 's/^ //' -e 's/^\.$//' |
    diff -u "$work/license-text" - || fail "$package's licence text is not that of LICENSE"
done
if sort "$work/all-files" | uniq -d | grep .; then fail "the files above are in two packages"; fi
if grep -E 'decoder|zip_archive|xml_reader|huge_pages|quarn_regexes|temp_home|_test|_bench|screenshot' \
  "$work/all-files"; then
  fail "the packages hold the files above, which do not belong in them"
fi

depends_of() { dpkg-deb -f "$work/${1}_${version}_$arch.deb" Depends; }
# The names in a Depends field, one a line, without versions.
names_in() { tr ',|' '\n\n' <<<"$1" | sed 's/^ *//; s/ .*//' | sed '/^$/d'; }
for package in "${packages[@]}"; do
  depends="$(depends_of "$package")"
  [ -n "$depends" ] || fail "$package declares no dependencies"
  if [ "$package" != quarn-import ] && names_in "$depends" | grep -iE 'qt'; then
    fail "$package depends on Qt: $depends"
  fi
  if names_in "$depends" | grep -xE 'libquarn-dev|quarn-tools|quarn-import'; then
    fail "$package depends on another of the project's packages: $depends"
  fi
done
if [ -f "$build/app/quarn_import" ]; then
  names_in "$(depends_of quarn-import)" | grep -qE '^libqt6widgets' ||
    fail "quarn-import does not depend on Qt's widgets: $(depends_of quarn-import)"
fi

# The package owning a file, or a name it provides (libspdlog1.10-fmt9), must be in Depends.
owner_of() {
  local candidate
  for candidate in "$1" "$(readlink -f "$1")" "/usr$1" "${1#/usr}"; do
    dpkg -S "$candidate" 2>/dev/null | head -n 1 | cut -d: -f1 | grep . && return 0
  done
  return 0
}
check_declared() {
  local package="$1" what="$2" path="$3" owner names name
  owner="$(owner_of "$path")"
  [ -n "$owner" ] || fail "no package owns $path ($what)"
  names="$owner $(dpkg-query -W -f='${Provides}' "$owner" | tr ',' '\n' | sed 's/^ *//; s/ .*//')"
  for name in $names; do
    if names_in "$(depends_of "$package")" | grep -qx -- "$name"; then return 0; fi
  done
  fail "$what comes from $owner, but $package's Depends is: $(depends_of "$package")"
}

# Every shared library that a program loads.
for package in quarn-tools quarn-import; do
  [[ " ${packages[*]} " == *" $package "* ]] || continue
  for program in "$work/root-$package"/usr/bin/*; do
    for soname in $(readelf -d "$program" | sed -n 's/.*(NEEDED).*\[\(.*\)\]/\1/p'); do
      # awk reads to the end: leaving early would kill ldconfig with SIGPIPE, which pipefail and
      # set -e turn into a silent failure.
      path="$(ldconfig -p | awk -v s="$soname" '$1 == s && /x86-64|x86_64/ && !n++ {print $NF}')"
      [ -n "$path" ] || path="$(ldconfig -p | awk -v s="$soname" '$1 == s && !n++ {print $NF}')"
      [ -n "$path" ] || fail "$(basename "$program") needs $soname, which is not installed here"
      check_declared "$package" "$soname, needed by $(basename "$program")," "$path"
    done
  done
done
# Every module that quarn.pc requires, for a caller of libquarn-dev.
pc="$(find "$work/root-libquarn-dev" -name quarn.pc)"
for module in $(sed -n 's/^Requires: *//p' "$pc" | sed 's/[<>!=]=* *[^ ,]*//g' | tr ',' ' '); do
  path="$(pkg-config --path "$module")" || fail "quarn.pc requires $module, which is not installed here"
  check_declared libquarn-dev "the pkg-config module $module" "$path"
done

if command -v lintian >/dev/null 2>&1; then
  # Errors fail the test; the rest is shown.
  if ! lintian --fail-on error "$work"/*.deb >"$work/lintian.log" 2>&1; then
    cat "$work/lintian.log" >&2
    fail "lintian finds errors"
  fi
  grep -E '^[EWI]: ' "$work/lintian.log" || true
else
  echo "note: lintian is missing, so the packages are not checked by it (scripts/setup installs it)"
fi
for package in "${packages[@]}"; do
  echo "ok: ${package}_${version}_$arch.deb, $(wc -l <"$work/$package.files") files," \
    "Depends: $(depends_of "$package")"
done
