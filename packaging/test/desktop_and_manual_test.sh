#!/usr/bin/env bash
# Checks the files installed for the desktop and the manual: the desktop entry passes
# desktop-file-validate and names an icon that exists; the icon is an SVG in the window's blue; the
# manual page formats without warnings, names every option that `sheet2tsv --help` names, the
# markers and the exit statuses, and gives the version that `sheet2tsv --version` prints.
# Exits 77 (skipped) when desktop-file-validate or groff is missing and nothing else failed.
#   desktop_and_manual_test.sh SOURCE_DIR BUILT_MANUAL_PAGE SHEET2TSV
set -euo pipefail
source="$1" manual="$2" sheet2tsv="$3"
desktop="$source/packaging/linux/quarn-import.desktop"
icon="$source/packaging/icons/quarn-import.svg"
failed=0 skipped=0
fail() { echo "FAIL: $*" >&2; failed=1; }

if command -v desktop-file-validate >/dev/null 2>&1; then
  out="$(desktop-file-validate "$desktop" 2>&1)" || fail "desktop-file-validate: $out"
  [ -z "$out" ] || fail "desktop-file-validate: $out"
else
  echo "skipped: desktop-file-validate is missing"; skipped=1
fi
grep -qx 'Icon=quarn-import' "$desktop" || fail "the desktop entry does not name the icon quarn-import"
grep -qx 'Exec=quarn_import' "$desktop" || fail "the desktop entry does not start quarn_import"
grep -qx 'Name=Quarn - velmora adressen import' "$desktop" ||
  fail "the desktop entry does not carry the window's title"
python3 -c 'import sys, xml.dom.minidom as m; r = m.parse(sys.argv[1]).documentElement; sys.exit(r.tagName != "svg")' \
  "$icon" || fail "the icon is no well-formed SVG"
grep -qi '#2196F3' "$icon" || fail "the icon lacks the window's blue #2196F3"

if command -v groff >/dev/null 2>&1; then
  warnings="$(groff -man -ww -z "$manual" 2>&1)" || fail "groff cannot format $manual"
  [ -z "$warnings" ] || fail "groff warns about $manual: $warnings"
else
  echo "skipped: groff is missing"; skipped=1
fi
for option in $("$sheet2tsv" --help | grep -oE '(^|[[:space:]])--?[a-z][a-z-]*' | sort -u); do
  grep -qF -- "$(echo "$option" | sed 's/-/\\-/g')" "$manual" ||
    fail "the manual page lacks the option $option of sheet2tsv --help"
done
for marker in '&crlf;' '&hrt;' '&srt;' '&tab;'; do
  grep -qF -- "$marker" "$manual" || fail "the manual page lacks the marker $marker"
done
status_section="$(sed -n '/^\.SH EXIT STATUS/,/^\.SH /p' "$manual")"
for status in 0 1 2; do
  echo "$status_section" | grep -qx ".B $status" || fail "the manual page lacks exit status $status"
done
version="$("$sheet2tsv" --version)"
grep -qF "\"$version\"" "$manual" || fail "the manual page does not give the version: $version"

[ "$failed" -eq 0 ] || exit 1
[ "$skipped" -eq 0 ] || exit 77
echo "ok: desktop entry, icon and manual page"
