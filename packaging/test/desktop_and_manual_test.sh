#!/usr/bin/env bash
# Checks the files installed for the desktop and the manual: the desktop entry passes
# desktop-file-validate and names an icon that exists; the icon is an SVG in the window's blue; the
# manual pages (sheet2tsv's and the window's) format without warnings and give the version; the
# one of sheet2tsv names every option that `sheet2tsv --help` names, the
# markers and the exit statuses, gives the version that `sheet2tsv --version` prints, and has the
# usage lines of `sheet2tsv --help` as its synopsis, as the README's sheet2tsv section has them.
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

# The window's manual page lies beside that of sheet2tsv when the window is built.
pages=("$manual")
window_manual="$(dirname "$manual")/quarn_import.1"
if [ -f "$window_manual" ]; then pages+=("$window_manual"); fi
if command -v groff >/dev/null 2>&1; then
  for page in "${pages[@]}"; do
    warnings="$(groff -man -ww -z "$page" 2>&1)" || fail "groff cannot format $page"
    [ -z "$warnings" ] || fail "groff warns about $page: $warnings"
  done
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
  # A here-string, not a pipe: grep -q stops reading at the first match, and under pipefail the
  # writer's broken pipe would fail the check at random.
  grep -qx ".B $status" <<<"$status_section" || fail "the manual page lacks exit status $status"
done
# The usage lines of --help, the manual page's synopsis and the README's sheet2tsv section agree.
usage="$("$sheet2tsv" --help | sed -n '/^usage: /,/^$/p' | sed -e 's/^usage: //' -e 's/^ *//' -e '/^$/d')"
synopsis="$(sed -n '/^\.SH SYNOPSIS/,/^\.SH /p' "$manual" | awk '
  /^\.SH / { next }
  /^\.br/ { print line; line = ""; next }
  {
    macro = $1; $1 = ""; sub(/^ /, "")
    text = $0
    if (macro == ".RB" || macro == ".IR" || macro == ".BR" || macro == ".RI") gsub(/ /, "", text)
    line = line == "" ? text : line " " text
  }
  END { if (line != "") print line }' | sed 's/\\-/-/g')"
[ "$usage" = "$synopsis" ] ||
  fail "the manual page's synopsis is not the usage of sheet2tsv --help:
$synopsis
---
$usage"
readme_usage="$(sed -n '/^## sheet2tsv/,/^## /p' "$source/README.md" | sed -n '/^    usage: /,/^$/p' |
  sed -e 's/^ *usage: //' -e 's/^ *//' -e '/^$/d')"
[ "$usage" = "$readme_usage" ] ||
  fail "the README's usage of sheet2tsv is not that of sheet2tsv --help:
$readme_usage
---
$usage"
version="$("$sheet2tsv" --version)"
grep -qF "\"$version\"" "$manual" || fail "the manual page does not give the version: $version"
for page in "${pages[@]}"; do
  grep -qF "\"quarn ${version#sheet2tsv }\"" "$page" ||
    fail "$(basename "$page") does not give the version: quarn ${version#sheet2tsv }"
done

[ "$failed" -eq 0 ] || exit 1
[ "$skipped" -eq 0 ] || exit 77
echo "ok: desktop entry, icon and manual page"
