#!/usr/bin/env bash
# Makes the Debian package from the build (CPack, as scripts/package does, but into a temporary
# folder) and checks it: its name and version, the files a user and a developer need and none of
# the libraries' insides, and a declared dependency for every shared library the programs load.
# Exits 77 (skipped) where the Debian tools are missing.
#   deb_test.sh BUILD_DIR
set -euo pipefail
build="$1"
for tool in dpkg-deb dpkg-shlibdeps dpkg readelf; do
  if ! command -v "$tool" >/dev/null 2>&1; then
    echo "skipped: $tool is missing (the Debian package is made on Debian only)"
    exit 77
  fi
done

work="$(mktemp -d "${TMPDIR:-/tmp}/quarn-deb-XXXXXX")"
trap 'rm -rf "$work"' EXIT
fail() { echo "FAIL: $*" >&2; exit 1; }

if ! (cd "$build" && cpack -G DEB -B "$work") >"$work/cpack.log" 2>&1; then
  cat "$work/cpack.log" >&2
  fail "cpack could not make the package"
fi
version="$(sed -n 's/^set(CPACK_PACKAGE_VERSION "\(.*\)")$/\1/p' "$build/CPackConfig.cmake")"
deb="$work/quarn_${version}_$(dpkg --print-architecture).deb"
[ -f "$deb" ] || fail "no $(basename "$deb") in: $(ls "$work")"

[ "$(dpkg-deb -f "$deb" Package)" = quarn ] || fail "the package is not named quarn"
[ "$(dpkg-deb -f "$deb" Version)" = "$version" ] || fail "the package's version is not $version"

dpkg-deb -c "$deb" | awk '{print $NF}' | sed 's|^\./|/|' >"$work/files"
has() { grep -qx -- "$1" "$work/files" || fail "the package lacks $1"; }
has /usr/bin/sheet2tsv
has /usr/share/man/man1/sheet2tsv.1
has /usr/include/quarn/pkg_spreadsheet.h
grep -qE '^/usr/lib/(.*/)?libquarn_spreadsheet\.a$' "$work/files" || fail "no libquarn_spreadsheet.a"
grep -qE '^/usr/lib/(.*/)?libquarn_core\.a$' "$work/files" || fail "no libquarn_core.a"
grep -qE '^/usr/lib/(.*/)?cmake/Quarn/QuarnConfig\.cmake$' "$work/files" || fail "no QuarnConfig.cmake"
grep -qE '^/usr/lib/(.*/)?cmake/Quarn/QuarnConfigVersion\.cmake$' "$work/files" ||
  fail "no QuarnConfigVersion.cmake"
grep -qE '^/usr/lib/(.*/)?pkgconfig/quarn\.pc$' "$work/files" || fail "no quarn.pc"
programs=(sheet2tsv)
if [ -f "$build/app/quarn_import" ]; then
  programs+=(quarn_import)
  has /usr/bin/quarn_import
  has /usr/share/applications/quarn-import.desktop
  has /usr/share/icons/hicolor/scalable/apps/quarn-import.svg
fi
if grep -E 'decoder|zip_archive|xml_reader|huge_pages|quarn_regexes|temp_home|_test|_bench|screenshot' \
  "$work/files"; then
  fail "the package holds the files above, which are no part of it"
fi
if grep -vE '^/usr(/|$)' "$work/files"; then fail "the package installs outside /usr"; fi

# Every shared library that a program loads must come from a package the .deb depends on.
depends="$(dpkg-deb -f "$deb" Depends)"
[ -n "$depends" ] || fail "the package declares no dependencies"
dpkg-deb -x "$deb" "$work/root"
for program in "${programs[@]}"; do
  for soname in $(readelf -d "$work/root/usr/bin/$program" | sed -n 's/.*(NEEDED).*\[\(.*\)\]/\1/p'); do
    # awk reads to the end: leaving early would kill ldconfig with SIGPIPE, which pipefail and
    # set -e turn into a silent failure.
    path="$(ldconfig -p | awk -v s="$soname" '$1 == s && /x86-64|x86_64/ && !n++ {print $NF}')"
    [ -n "$path" ] || path="$(ldconfig -p | awk -v s="$soname" '$1 == s && !n++ {print $NF}')"
    [ -n "$path" ] || fail "$program needs $soname, which is not installed here"
    owner=""
    for candidate in "$path" "$(readlink -f "$path")" "/usr$path" "${path#/usr}"; do
      owner="$(dpkg -S "$candidate" 2>/dev/null | head -n 1 | cut -d: -f1)" && [ -n "$owner" ] && break
    done
    [ -n "$owner" ] || fail "no package owns $path ($soname, needed by $program)"
    # The dependency may name the owner or a name it provides (libspdlog1.10-fmt9).
    names="$owner $(dpkg-query -W -f='${Provides}' "$owner" | tr ',' '\n' | sed 's/^ *//; s/ .*//')"
    found=""
    for name in $names; do
      if echo "$depends" | tr ',|' '\n\n' | sed 's/^ *//; s/ .*//' | grep -x -- "$name" >/dev/null; then
        found="$name"
      fi
    done
    [ -n "$found" ] || fail "$program needs $soname from $owner, but Depends is: $depends"
  done
done
echo "ok: $(basename "$deb"), $(wc -l <"$work/files") entries, Depends: $depends"
