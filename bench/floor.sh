#!/usr/bin/env bash
# How far a conversion is from its floor: sheet2tsv converts WORKBOOK on 1, 2, 4 and all
# processors (taskset), and beside each run the floor program reads the file, inflates every part
# on one thread and writes as many bytes as the conversion wrote (bench/floor.cpp). Prints the
# median wall seconds of each, whole processes, over RUNS pairs run in turn, and the ratio
# conversion/floor; on one processor also against the floor that stops at every '<'.
#
# Usage: bench/floor.sh WORKBOOK SHEET2TSV FLOOR
#   e.g. bench/floor.sh /tmp/big.xlsx build/tools/sheet2tsv/sheet2tsv build/bench/floor
# RUNS (default 11) pairs per processor count; CPUS (default "1 2 4 all") the counts; the files
# are written into a new folder under TMPDIR (default /tmp), removed at the end.
set -euo pipefail

[ $# -eq 3 ] || { echo "usage: $0 WORKBOOK SHEET2TSV FLOOR" >&2; exit 2; }
book=$1
convert=$2
floor=$3
runs=${RUNS:-11}
all=$(nproc --all)
counts=${CPUS:-1 2 4 all}

out=$(mktemp -d "${TMPDIR:-/tmp}/floor.XXXXXX")
trap 'rm -rf "$out"' EXIT

# What the conversion writes: one file per sheet, whose sizes the floor writes too.
sizes=()
while IFS= read -r written; do
  sizes+=("$(stat -c %s "$written")")
done < <("$convert" "$book" "$out/sheet.tsv")
[ ${#sizes[@]} -gt 0 ] || { echo "$0: $convert wrote nothing for $book" >&2; exit 1; }
total=0
for s in "${sizes[@]}"; do total=$((total + s)); done

# Wall seconds of one run of the command, its output thrown away.
seconds() {
  local start end
  start=$(date +%s%N)
  "$@" >/dev/null
  end=$(date +%s%N)
  awk -v a="$start" -v b="$end" 'BEGIN { printf "%.3f", (b - a) / 1e9 }'
}

ratio() {
  awk -v a="$1" -v b="$2" 'BEGIN { printf "%.2f", a / b }'
}

median() {
  printf '%s\n' "$@" | sort -n | sed -n "$((($# + 1) / 2))p"
}

echo "$(basename "$book"): $(stat -c %s "$book") bytes, writes ${#sizes[@]} file(s) of $total bytes;" \
  "medians of $runs runs, seconds"
printf '%-6s %10s %10s %8s %12s %8s\n' cpus convert floor ratio floor+tags ratio
for n in $counts; do
  [ "$n" = all ] && n=$all
  [ "$n" -le "$all" ] || continue
  pin=(taskset -c "0-$((n - 1))")
  conv=()
  base=()
  tags=()
  # One run of each first, not counted: the file and the programs in the page cache.
  "${pin[@]}" "$convert" "$book" "$out/sheet.tsv" >/dev/null
  "${pin[@]}" "$floor" "$book" "$out" "${sizes[@]}" >/dev/null
  for _ in $(seq "$runs"); do
    conv+=("$(seconds "${pin[@]}" "$convert" "$book" "$out/sheet.tsv")")
    base+=("$(seconds "${pin[@]}" "$floor" "$book" "$out" "${sizes[@]}")")
    if [ "$n" = 1 ]; then tags+=("$(seconds "${pin[@]}" "$floor" --tags "$book" "$out" "${sizes[@]}")"); fi
  done
  c=$(median "${conv[@]}")
  f=$(median "${base[@]}")
  if [ "$n" = 1 ]; then
    t=$(median "${tags[@]}")
    printf '%-6s %10s %10s %8s %12s %8s\n' "$n" "$c" "$f" "$(ratio "$c" "$f")" \
      "$t" "$(ratio "$c" "$t")"
  else
    printf '%-6s %10s %10s %8s\n' "$n" "$c" "$f" "$(ratio "$c" "$f")"
  fi
done
