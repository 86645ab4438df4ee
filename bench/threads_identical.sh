#!/usr/bin/env bash
# Converts every workbook in DIR with sheet2tsv at each thread count given, and checks that the
# files written, the lines on standard output and standard error and the exit status are the
# same at every count. Prints one line per workbook; exits 1 when any differs.
#   bench/threads_identical.sh SHEET2TSV DIR THREADS...
set -uo pipefail
sheet2tsv="$1" dir="$2"
shift 2
work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
failed=0
for book in "$dir"/*; do
  [ -f "$book" ] || continue
  first=""
  for threads in "$@"; do
    rm -rf "$work/out" && mkdir -p "$work/out"
    (cd "$work" && "$sheet2tsv" --threads "$threads" "$book" out/x.tsv >stdout 2>stderr)
    echo "status $?" >"$work/status"
    result="$work/result-$threads"
    rm -rf "$result" && mkdir -p "$result"
    mv "$work/out" "$work/stdout" "$work/stderr" "$work/status" "$result/"
    if [ -z "$first" ]; then
      first="$result"
    elif ! diff -r -q "$first" "$result" >/dev/null; then
      echo "DIFFERS: $(basename "$book") at --threads $threads:"
      diff -r "$first" "$result" | head -n 5
      failed=1
      continue
    fi
  done
  message="$(head -n 1 "$first/stderr" | cut -c 1-100)"
  echo "same: $(basename "$book") ($(ls "$first/out" | wc -l) files${message:+; $message})"
  rm -rf "$work"/result-*
done
exit "$failed"
