#!/usr/bin/env bash
# The preflight beside the run: brevora check and brevora run over the same
# RECORDS serial letters (default 10000), made by the generator of
# bench/compare-letters.sh (its embedded Python, run as it stands). Prints
# wall time, records per second and peak memory of each, and how many times
# faster the check is.
#
# usage: bench/compare-check.sh [RECORDS] [BREVORA]
set -euo pipefail
cd "$(dirname "$0")/.."
records=${1:-10000}
brevora=${2:-${BREVORA:-}}
if [ -z "$brevora" ]; then
  for b in build/app/brevora build-*/app/brevora; do
    [ -x "$b" ] && { brevora=$b; break; }
  done
fi
[ -x "${brevora:-}" ] || { echo "brevora not built (give its path as the second argument)" >&2; exit 2; }
brevora=$(cd "$(dirname "$brevora")" && pwd)/$(basename "$brevora")
command -v python3 >/dev/null || { echo "python3 is needed to make the input" >&2; exit 2; }
[ -x /usr/bin/time ] || { echo "/usr/bin/time is needed (Debian package time)" >&2; exit 2; }

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
# The letters generator: the Python between "python3 - ... <<'PY'" and "PY".
sed -n "/^python3 - .*<<'PY'\$/,/^PY\$/{/^python3 - /d;/^PY\$/d;p}" bench/compare-letters.sh \
  >"$work/make-letters.py"
python3 "$work/make-letters.py" "$records" "$work" examples/letter/Letter.qxp
cp examples/letter/logo.png "$work/"

measure() {  # prints "seconds peak-KB"
  local log=$work/time.log
  (cd "$work" && /usr/bin/time -v "$@" >"$work/out.log" 2>"$log") || true
  local wall rss
  wall=$(awk -F': ' '/Elapsed \(wall clock\)/ {print $2}' "$log" |
         awk -F: '{ if (NF == 3) print $1*3600 + $2*60 + $3; else print $1*60 + $2 }')
  rss=$(awk -F': ' '/Maximum resident set size/ {print $2}' "$log")
  echo "$wall $rss"
}

printf "%-8s %8s %9s %10s %10s\n" command records seconds records/s "peak MB"
read -r cs cm < <(measure "$brevora" check Letter.qxp --data letters.csv --yes)
row() {  # command seconds peak-KB
  awk -v c="$1" -v r="$records" -v s="$2" -v m="$3" \
    'BEGIN { printf "%-8s %8d %9.2f %10.0f %10.1f\n", c, r, s, r / s, m / 1024 }'
}
row check "$cs" "$cm"
read -r rs rm < <(measure "$brevora" run Letter.qxp --data letters.csv --pdf-style Default --yes)
row run "$rs" "$rm"
awk -v a="$cs" -v b="$rs" 'BEGIN { printf "\ncheck is %.1fx as fast as run\n", b / a }'
