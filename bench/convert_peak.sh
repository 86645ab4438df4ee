#!/usr/bin/env bash
# Peak resident memory and time of whole conversions: each WORKBOOK converted by each SHEET2TSV
# program in turn, ROUNDS times (default 3), so that builds are compared under the same load.
#
# Usage: bench/convert_peak.sh WORKBOOK... -- SHEET2TSV...
# Large workbooks: XLSX_BENCH_ROWS=500000 XLSX_BENCH_SAVE=big.xlsx build/bench/xlsx_bench,
# ODS_BENCH_CELLS=5000000 ODS_BENCH_SAVE=big.ods build/bench/ods_bench and CSV_BENCH_SAVE=big.csv
# build/bench/csv_bench, where the benchmarks
# offer it.
set -euo pipefail

books=()
while [ $# -gt 0 ] && [ "$1" != "--" ]; do
  books+=("$1")
  shift
done
[ $# -gt 0 ] || { echo "usage: $0 WORKBOOK... -- SHEET2TSV..." >&2; exit 2; }
shift
programs=("$@")
[ ${#books[@]} -gt 0 ] && [ ${#programs[@]} -gt 0 ] || { echo "usage: $0 WORKBOOK... -- SHEET2TSV..." >&2; exit 2; }

out=$(mktemp -d)
trap 'rm -rf "$out"' EXIT
for round in $(seq 1 "${ROUNDS:-3}"); do
  for book in "${books[@]}"; do
    for i in "${!programs[@]}"; do
      mkdir -p "$out/$i"
      /usr/bin/time -f "%M %e %U %S" -o "$out/time" "${programs[$i]}" "$book" "$out/$i/sheet.tsv" \
        >/dev/null
      read -r rss wall user sys <"$out/time"
      echo "round $round  $(basename "$book")  ${programs[$i]}  peak_rss_MiB=$((rss / 1024))" \
        "wall_s=$wall user_s=$user sys_s=$sys"
    done
  done
  # The programs must agree on what they write.
  for i in "${!programs[@]}"; do
    [ "$i" = 0 ] && continue
    diff -rq "$out/0" "$out/$i" >/dev/null || echo "round $round: ${programs[$i]} wrote other bytes"
  done
done
