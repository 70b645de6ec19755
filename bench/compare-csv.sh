#!/usr/bin/env bash
# Loads one large delimited file (1,000,000 records x 10 columns, about
# 100 MB, a quarter of the fields quoted, some holding separators and line
# breaks) with `brevora data show --count` and with Python's csv.DictReader
# building a list of dicts, and prints both times, both peak memory figures
# and the ratios. Each is run RUNS times (default 5), the two taking turns,
# and the median of each is taken; the load average before and after is
# printed with them, since a busy machine changes both figures.
#
# usage: [RUNS=N] bench/compare-csv.sh [BREVORA]   (default: build/app/brevora)
set -euo pipefail
here=$(cd "$(dirname "$0")/.." && pwd)
brevora=${1:-$here/build/app/brevora}
[ -x "$brevora" ] || { echo "compare-csv: no program at $brevora (build it first)" >&2; exit 1; }
[ -x /usr/bin/time ] || { echo "compare-csv: needs /usr/bin/time (Debian package: time)" >&2; exit 1; }
command -v python3 >/dev/null || { echo "compare-csv: needs python3" >&2; exit 1; }

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
data=$work/records.csv

python3 - "$data" <<'PY'
import random, sys
random.seed(7)
words = ["Müller", "Schäfer", "Lefèvre", "Dubois", "Anna", "Jürgen", "Hélène", "Köln", "Paris",
         "Hauptstraße", "rue", "Marché", "GmbH", "Inh.", "Zürich", "Bäckerei", "Éditions", "12",
         "45", "Lindenweg", "boulevard", "Saint-Étienne", "Groß", "Weiß", "Noël"]
header = "Id,Title,First,Last,Company,Street,ZIP,City,Country,Note"
quoted = ['"{0}, {1}"', '"{0} ""{1}"""', '"{0}\r\n{1}"', '"{0} {1}"']
rnd = random.random
ch = random.choice
out = [header]
for i in range(1_000_000):
    f = [str(i)]
    for c in range(9):
        a, b = ch(words), ch(words)
        if rnd() < 0.25:
            f.append(ch(quoted).format(a, b))
        else:
            f.append(a + " " + b if c in (4, 5) else a)
    out.append(",".join(f))
    if len(out) >= 100_000:
        sys_out = "\r\n".join(out) + "\r\n"
        with open(sys.argv[1], "a", encoding="utf-8", newline="") as fh:
            fh.write(sys_out)
        out = []
if out:
    with open(sys.argv[1], "a", encoding="utf-8", newline="") as fh:
        fh.write("\r\n".join(out) + "\r\n")
PY

size=$(stat -c %s "$data")

cat > "$work/dictreader.py" <<'PY'
import csv, sys
with open(sys.argv[1], newline="", encoding="utf-8") as fh:
    rows = list(csv.DictReader(fh))
print(len(rows))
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

runs=${RUNS:-5}
load_before=$(cut -d' ' -f1-3 /proc/loadavg)
b_all=() p_all=() b_kbs=() p_kbs=()
for ((i = 0; i < runs; i++)); do
  measure "$work/brevora.out" "$brevora" data show --count "$data"; b_all+=("$secs"); b_kbs+=("$kb")
  measure "$work/python.out" python3 "$work/dictreader.py" "$data"; p_all+=("$secs"); p_kbs+=("$kb")
done
load_after=$(cut -d' ' -f1-3 /proc/loadavg)
median() { printf '%s\n' "$@" | sort -g | awk '{v[NR] = $1} END {print (NR % 2) ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2}'; }
b_secs=$(median "${b_all[@]}"); p_secs=$(median "${p_all[@]}")
b_kb=$(median "${b_kbs[@]}"); p_kb=$(median "${p_kbs[@]}")
echo "runs: $runs each, taking turns; load average before: $load_before, after: $load_after"
echo "brevora times: ${b_all[*]}"
echo "DictReader times: ${p_all[*]}"
brevora_out=$(cat "$work/brevora.out")
python_out=$(cat "$work/python.out")

awk -v size="$size" -v bo="$brevora_out" -v po="$python_out" \
    -v bs="$b_secs" -v bk="$b_kb" -v ps="$p_secs" -v pk="$p_kb" 'BEGIN {
  printf "file: %.1f MB, records: brevora %s, DictReader %s\n", size / 1e6, bo, po
  printf "brevora data show --count: %6.2f s (median)  peak RSS %7.1f MB (%.2f x file)\n", bs, bk / 1024, bk * 1024 / size
  printf "csv.DictReader to list:    %6.2f s (median)  peak RSS %7.1f MB (%.2f x file)\n", ps, pk / 1024, pk * 1024 / size
  printf "speed-up: %.1f x   memory: %.2f x less\n", (bs > 0 ? ps / bs : 0), (bk > 0 ? pk / bk : 0)
}'
[ "$brevora_out" = "$python_out" ] || { echo "compare-csv: record counts differ" >&2; exit 1; }
