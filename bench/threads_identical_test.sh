#!/usr/bin/env bash
# Makes the hostile workbooks of bench/hostile_files.py, the benchmarks' generated workbooks (at a
# size that the readers cut into pieces) and delimited files with quoting across many lines and
# broken quoting, then checks with bench/threads_identical.sh that sheet2tsv converts each the
# same at 1, 2 and 7 threads.
#   bench/threads_identical_test.sh SOURCE_DIR BENCH_DIR SHEET2TSV
set -euo pipefail
source="$1" bench="$2" sheet2tsv="$3"
dir="$(mktemp -d)"
trap 'rm -rf "$dir"' EXIT
mkdir -p "$dir/home/Documents" "$dir/home/Downloads" "$dir/hostile" "$dir/generated"
export HOME="$dir/home"

python3 "$source/bench/hostile_files.py" "$dir/hostile" >/dev/null
XLSX_BENCH_ROWS=40000 XLSX_BENCH_SAVE="$dir/generated/bench.xlsx" \
  "$bench/xlsx_bench" --benchmark_filter=XlsxFloor --benchmark_min_time=0.01 >/dev/null
ODS_BENCH_CELLS=400000 ODS_BENCH_SAVE="$dir/generated/bench.ods" \
  "$bench/ods_bench" --benchmark_filter=OdsFloor --benchmark_min_time=0.01 >/dev/null
python3 - "$dir/generated" <<'PY'
import random, sys
out = sys.argv[1]
random.seed(7)
def rows(n, sep, quote_breaks):
    lines = []
    for i in range(n):
        cells = [str(i), f'name {i}', f'{random.random():.6f}']
        if quote_breaks and i % 7 == 0:
            cells.append('"quoted, with ""quotes""\nand a line break\r\nor two"')
        lines.append(sep.join(cells))
    return '\n'.join(lines) + '\n'
with open(f'{out}/comma.csv', 'w', newline='') as f:
    f.write(rows(200000, ',', True))
with open(f'{out}/semicolon.csv', 'w', newline='') as f:
    f.write(rows(200000, ';', False))
with open(f'{out}/tabs.tsv', 'w', newline='') as f:
    f.write(rows(200000, '\t', False))
# A quote opened late that never closes, and one that cannot close.
with open(f'{out}/open-quote.csv', 'w', newline='') as f:
    f.write(rows(150000, ',', True) + '1,"never closed\n' + rows(1000, ',', False))
with open(f'{out}/bad-quote.csv', 'w', newline='') as f:
    f.write(rows(150000, ',', True) + '1,"a"b,2\n' + rows(1000, ',', False))
PY

status=0
"$source/bench/threads_identical.sh" "$sheet2tsv" "$dir/hostile" 1 2 7 || status=1
"$source/bench/threads_identical.sh" "$sheet2tsv" "$dir/generated" 1 2 7 || status=1
exit "$status"
