#!/usr/bin/env bash
# The record preview of brevora serve on the letter: starts the server on a
# copy of examples/letter, asks for the page of every record (ROUNDS times,
# default 3) as the page does when a person steps through the records, and
# prints the host's drawing time (X-Brevora-Draw-Ms) and the whole request's
# time: median, 90th percentile and maximum, in milliseconds. The target is
# a redraw within 150 ms.
#
# usage: bench/serve-preview.sh [ROUNDS] [BREVORA]
set -euo pipefail
cd "$(dirname "$0")/.."
rounds=${1:-3}
brevora=${2:-${BREVORA:-}}
if [ -z "$brevora" ]; then
  for b in build/app/brevora build-*/app/brevora; do
    [ -x "$b" ] && { brevora=$b; break; }
  done
fi
[ -x "${brevora:-}" ] || { echo "brevora not built (give its path as the second argument)" >&2; exit 2; }
command -v curl >/dev/null || { echo "curl is needed" >&2; exit 2; }

work=$(mktemp -d)
cp -r examples/letter "$work/"
"$brevora" serve "$work/letter/Letter.qxp" --data "$work/letter/addresses.csv" >"$work/url" 2>"$work/err" &
server=$!
trap 'kill -TERM $server 2>/dev/null; wait $server 2>/dev/null; rm -rf "$work"' EXIT
for _ in $(seq 50); do [ -s "$work/url" ] && break; sleep 0.1; done
url=$(head -1 "$work/url")
base=${url%%/\?token=*}
token=${url##*token=}
records=$(curl -s -H "X-Brevora-Token: $token" "$base/api/state" | sed 's/.*"records":\([0-9]*\).*/\1/')

: >"$work/times"
for _ in $(seq "$rounds"); do
  for r in $(seq "$records"); do
    curl -s -o /dev/null -D "$work/head" -w '%{time_total}' -H "X-Brevora-Token: $token" \
      "$base/api/preview.png?record=$r&page=1" >"$work/total"
    host=$(tr -d '\r' <"$work/head" | awk -F': ' 'tolower($1) == "x-brevora-draw-ms" {print $2}')
    echo "$host $(awk '{print $1 * 1000}' "$work/total")" >>"$work/times"
  done
done

stats() {  # column of times -> "median p90 max"
  sort -n | awk '{v[NR] = $1} END {printf "%.1f %.1f %.1f", v[int((NR + 1) / 2)], v[int(NR * 0.9 + 0.5)], v[NR]}'
}
echo "letter page, $records records x $rounds: median / p90 / max in ms"
echo "  host drawing: $(awk '{print $1}' "$work/times" | stats)"
echo "  request:      $(awk '{print $2}' "$work/times" | stats)"
