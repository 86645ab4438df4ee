#!/usr/bin/env bash
# Peak memory and time of reading each workbook in DIR (see bench/hostile_files.py) with each
# SHEET2TSV program, and the aim each must meet: done within 10 s and within
# max(512 MiB, 32 times the file's size), with its sheets read or one error line.
#
# Usage: bench/hostile_peak.sh DIR -- SHEET2TSV...
set -euo pipefail
dir="$1"
shift
[ "${1:-}" = "--" ] && shift
[ $# -gt 0 ] || { echo "usage: $0 DIR -- SHEET2TSV..." >&2; exit 2; }
out=$(mktemp -d)
trap 'rm -rf "$out"' EXIT
for i in $(seq 1 $#); do echo "program $i: ${!i}"; done
printf '%-28s %4s %10s %9s %7s %7s  %s\n' file prog bytes peak_MiB wall_s aim outcome
for book in "$dir"/*; do
  size=$(stat -c %s "$book")
  limit=$(( size * 32 / 1048576 ))
  [ "$limit" -lt 512 ] && limit=512
  n=0
  for program in "$@"; do
    n=$((n + 1))
    status=0
    /usr/bin/time -f "%M %e" -o "$out/time" timeout 60 "$program" --list "$book" \
      >"$out/stdout" 2>"$out/stderr" || status=$?
    # A failing command adds a line before the figures.
    read -r rss wall < <(tail -n 1 "$out/time")
    peak=$(( ${rss:-0} / 1024 ))
    verdict=ok
    if [ "$peak" -gt "$limit" ] || awk "BEGIN{exit !($wall > 10)}"; then verdict=MISSED; fi
    # Exit status 1 is sheet2tsv's error line; more is a crash, a signal or the time running out.
    if [ "$status" -gt 1 ]; then verdict="FAILED($status)"; fi
    if [ "$status" -eq 0 ]; then outcome="$(wc -l <"$out/stdout") sheets"; else outcome="$(head -c 110 "$out/stderr" | sed "s|^sheet2tsv: $book: ||")"; fi
    printf '%-28s %4s %10s %9s %7s %7s  %s\n' "$(basename "$book")" "$n" "$size" "$peak" "$wall" \
      "$verdict" "$outcome"
  done
done
