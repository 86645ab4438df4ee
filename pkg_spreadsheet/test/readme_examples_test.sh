#!/usr/bin/env bash
# Compiles the C++ examples of a page's sections on the library (by default the README's ```cpp
# blocks of "The library", "Reading from memory" and "The lossless reader") against the library's
# headers in the source tree, each block as a source of its own, as a reader would copy it. A
# block that does not compile fails the test; so does a section without a block, since the
# examples are found by their fences.
#   readme_examples_test.sh PAGE CXX INCLUDE_DIR[:INCLUDE_DIR...] [SECTION...]
set -euo pipefail
readme="$1" cxx="$2" includes="$3"
shift 3
sections=("$@")
if [ "${#sections[@]}" -eq 0 ]; then
  sections=("The library" "Reading from memory" "The lossless reader")
fi

work="$(mktemp -d "${TMPDIR:-/tmp}/quarn-readme-XXXXXX")"
trap 'rm -rf "$work"' EXIT

fail() { echo "FAIL: $*" >&2; exit 1; }

flags=(-std=c++20 -fsyntax-only -Wall -Wextra -Wpedantic)
IFS=: read -r -a dirs <<<"$includes"
for d in "${dirs[@]}"; do flags+=(-I "$d"); done

compiles() { "$cxx" "${flags[@]}" "$1" 2>"$work/errors"; }

# The harness itself must see a failure: the declaration that parses as a function is refused.
cat >"$work/vexing.cpp" <<'CPP'
#include "pkg_spreadsheet.h"
void f(const std::string& path) {
    quarn::Spreadsheet book(quarn::File(path));
    book.readSync();
}
CPP
if compiles "$work/vexing.cpp"; then fail "a source that cannot compile was accepted"; fi

for section in "${sections[@]}"; do
  # The lines of the section's ```cpp blocks, each block ended by a line "@@end".
  blocks="$(awk -v want="## $section" '
    /^## / { inside = ($0 == want) }
    inside && /^```cpp$/ { code = 1; next }
    inside && code && /^```$/ { code = 0; print "@@end"; next }
    inside && code { print }
  ' "$readme")"
  [ -n "$blocks" ] || fail "no \`\`\`cpp block in the section \"$section\" of $readme"
  n=0
  file="$work/example.cpp"
  : >"$file"
  while IFS= read -r line; do
    if [ "$line" = "@@end" ]; then
      n=$((n + 1))
      if ! compiles "$file"; then
        cat "$work/errors" >&2
        fail "example $n of \"$section\" does not compile"
      fi
      [ ! -s "$work/errors" ] || cat "$work/errors" >&2
      echo "ok: example $n of \"$section\""
      : >"$file"
    else
      printf '%s\n' "$line" >>"$file"
    fi
  done <<<"$blocks"
done
