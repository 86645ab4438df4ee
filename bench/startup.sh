#!/usr/bin/env bash
# The start-up of the converter against the floor of reading a small workbook: whole processes,
# `sheet2tsv BOOK -` against `unzip -p BOOK <its worksheet>`, run in turn RUNS times (default
# 101) so that both meet the same load, with the median wall time of each and of their ratio
# pair by pair. Without BOOK, a workbook of 10 rows is generated with the xlsx benchmark.
#
# Usage: bench/startup.sh [--book BOOK.xlsx] [--sheet PART] SHEET2TSV...
#   e.g. bench/startup.sh build/tools/sheet2tsv/sheet2tsv /work/wt-base/build/tools/sheet2tsv/sheet2tsv
set -euo pipefail
cd "$(dirname "$0")/.."

book=""
part="xl/worksheets/sheet1.xml"
while [ $# -gt 0 ]; do
  case "$1" in
    --book) book="$2"; shift 2 ;;
    --sheet) part="$2"; shift 2 ;;
    *) break ;;
  esac
done
[ $# -gt 0 ] || { echo "usage: $0 [--book BOOK.xlsx] [--sheet PART] SHEET2TSV..." >&2; exit 2; }
command -v unzip >/dev/null || { echo "startup: unzip is missing (scripts/setup installs it)" >&2; exit 2; }
programs=("$@")
runs="${RUNS:-101}"

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
if [ -z "$book" ]; then
  book="$work/small.xlsx"
  XLSX_BENCH_ROWS=10 XLSX_BENCH_SAVE="$book" "$(scripts/build-dir)/bench/xlsx_bench" \
    --benchmark_filter=BM_XlsxFloor --benchmark_min_time=0.001 >/dev/null 2>&1
fi
unzip -p "$book" "$part" >/dev/null || { echo "startup: $book has no $part" >&2; exit 2; }

# Wall microseconds of one run, from the shell's clock (no process started to read it).
elapsed() {
  local start=$EPOCHREALTIME
  "$@" >/dev/null 2>&1 || { echo "startup: failed: $*" >&2; exit 1; }
  local end=$EPOCHREALTIME
  echo $(( (${end/./} - ${start/./}) ))
}

median() { sort -n | awk '{v[NR] = $1} END {print v[int((NR + 1) / 2)]}'; }

for i in "${!programs[@]}"; do : >"$work/times.$i"; : >"$work/ratios.$i"; done
: >"$work/times.unzip"
for _ in $(seq 1 "$runs"); do
  floor=$(elapsed unzip -p "$book" "$part")
  echo "$floor" >>"$work/times.unzip"
  for i in "${!programs[@]}"; do
    t=$(elapsed "${programs[$i]}" "$book" -)
    echo "$t" >>"$work/times.$i"
    awk -v a="$t" -v b="$floor" 'BEGIN {printf "%.4f\n", a / b}' >>"$work/ratios.$i"
  done
done

ms() { awk '{printf "%.3f", $1 / 1000}'; }
echo "startup: $runs runs each of $(basename "$book") ($(stat -c %s "$book") bytes)"
printf '%-60s %10s %10s\n' "program" "median ms" "vs unzip"
printf '%-60s %10s %10s\n' "unzip -p <worksheet>" "$(median <"$work/times.unzip" | ms)" "1"
for i in "${!programs[@]}"; do
  printf '%-60s %10s %10s\n' "${programs[$i]}" "$(median <"$work/times.$i" | ms)" \
    "$(median <"$work/ratios.$i")"
done
