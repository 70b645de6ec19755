#!/usr/bin/env bash
# Loads one workbook of 100,000 records x 10 columns (written by openpyxl:
# texts, numbers, dates; openpyxl writes texts as inline strings) with `brevora data show --count` and with
# openpyxl's read-only mode building a list of dicts, and prints both times,
# both peak memory figures, the ratios and brevora's peak memory against the
# uncompressed sheet XML.
#
# usage: bench/compare-xlsx.sh [BREVORA]   (default: build/app/brevora)
set -euo pipefail
here=$(cd "$(dirname "$0")/.." && pwd)
brevora=${1:-$here/build/app/brevora}
python=/usr/bin/python3   # Debian's, with python3-openpyxl
[ -x "$brevora" ] || { echo "compare-xlsx: no program at $brevora (build it first)" >&2; exit 1; }
[ -x /usr/bin/time ] || { echo "compare-xlsx: needs /usr/bin/time (Debian package: time)" >&2; exit 1; }
"$python" -c 'import openpyxl' 2>/dev/null || { echo "compare-xlsx: needs python3-openpyxl" >&2; exit 1; }

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
data=$work/records.xlsx
export TMPDIR=$work

"$python" - "$data" <<'PY'
import datetime, random, sys, openpyxl
random.seed(7)
words = ["Müller", "Schäfer", "Lefèvre", "Dubois", "Anna", "Jürgen", "Hélène", "Köln", "Paris",
         "Hauptstraße", "rue", "Marché", "GmbH", "Inh.", "Zürich", "Bäckerei", "Éditions",
         "Lindenweg", "boulevard", "Saint-Étienne", "Groß", "Weiß", "Noël"]
wb = openpyxl.Workbook()
ws = wb.active
ws.title = "Records"
ws.append(["Id", "Title", "First", "Last", "Company", "Street", "ZIP", "City", "Amount", "Date"])
ch = random.choice
day = datetime.date(2020, 1, 1)
for i in range(100_000):
    ws.append([i, ch(words), ch(words), ch(words), ch(words) + " " + ch(words), ch(words) + " " + str(i % 300),
               10000 + i % 90000, ch(words), round(random.random() * 1000, 2),
               day + datetime.timedelta(days=i % 3000)])
wb.save(sys.argv[1])
PY

size=$(stat -c %s "$data")
sheet_xml=$(unzip -l "$data" | awk '$4 ~ /^xl\/worksheets\/sheet[0-9]+\.xml$/ {s += $1} END {print s}')
strings_xml=$(unzip -l "$data" | awk '$4 == "xl/sharedStrings.xml" {print $1}')

cat > "$work/readonly.py" <<'PY'
import sys, openpyxl
wb = openpyxl.load_workbook(sys.argv[1], read_only=True)
ws = wb.worksheets[0]
rows = ws.iter_rows(values_only=True)
header = next(rows)
records = [dict(zip(header, r)) for r in rows]
print(len(records))
PY

# measure OUTFILE COMMAND...: runs the command with its output in OUTFILE;
# sets secs (wall clock) and kb (peak resident set size)
measure() {
  local outfile=$1 log=$work/time.log
  shift
  /usr/bin/time -v -o "$log" "$@" >"$outfile"
  secs=$(awk -F': ' '/Elapsed \(wall clock\)/ {n = split($2, p, ":"); s = 0; for (i = 1; i <= n; i++) s = s * 60 + p[i]; print s}' "$log")
  kb=$(awk -F': ' '/Maximum resident set size/ {print $2}' "$log")
}

measure "$work/brevora.out" "$brevora" data show --count "$data"; b_secs=$secs; b_kb=$kb
measure "$work/python.out" "$python" "$work/readonly.py" "$data"; p_secs=$secs; p_kb=$kb
brevora_out=$(cat "$work/brevora.out")
python_out=$(cat "$work/python.out")

awk -v size="$size" -v sx="$sheet_xml" -v sst="${strings_xml:-0}" -v bo="$brevora_out" -v po="$python_out" \
    -v bs="$b_secs" -v bk="$b_kb" -v ps="$p_secs" -v pk="$p_kb" 'BEGIN {
  printf "workbook: %.1f MB, sheet XML %.1f MB, shared strings XML %.1f MB; records: brevora %s, openpyxl %s\n", size / 1e6, sx / 1e6, sst / 1e6, bo, po
  printf "brevora data show --count:   %6.2f s  peak RSS %7.1f MB (%.2f x sheet XML)\n", bs, bk / 1024, bk * 1024 / sx
  printf "openpyxl read-only to dicts: %6.2f s  peak RSS %7.1f MB (%.2f x sheet XML)\n", ps, pk / 1024, pk * 1024 / sx
  printf "speed-up: %.1f x   memory: %.2f x less\n", (bs > 0 ? ps / bs : 0), (bk > 0 ? pk / bk : 0)
}'
