#!/usr/bin/env bash
# The page editor's redraw in brevora serve: a box move on a letter page
# (brevora new --template letter --paper Letter), as the editor makes it
# when a person drags a box: the edit (box.bounds, one undo step) and then
# the page's picture (page.png, the template at zoom 1). ROUNDS moves
# (default 50); prints median, 90th percentile and maximum in milliseconds
# of the edit, of the host's drawing (X-Draw-Ms) and of the two requests
# together. The target is a redraw within 100 ms (the median).
#
# usage: bench/serve-edit.sh [ROUNDS] [BREVORA]
set -euo pipefail
cd "$(dirname "$0")/.."
rounds=${1:-50}
brevora=${2:-${BREVORA:-}}
if [ -z "$brevora" ]; then
  for b in build/app/brevora build-*/app/brevora; do
    [ -x "$b" ] && { brevora=$b; break; }
  done
fi
[ -x "${brevora:-}" ] || { echo "brevora not built (give its path as the second argument)" >&2; exit 2; }
command -v curl >/dev/null || { echo "curl is needed" >&2; exit 2; }

work=$(mktemp -d)
printf 'Name,Street,City\nAnn,1 Road,Bath\nBob,2 Lane,York\n' >"$work/people.csv"
"$brevora" new "$work/Letter.qxp" --template letter --paper Letter --data "$work/people.csv" >/dev/null
"$brevora" serve "$work/Letter.qxp" >"$work/url" 2>"$work/err" &
server=$!
trap 'kill -TERM $server 2>/dev/null; wait $server 2>/dev/null; rm -rf "$work"' EXIT
for _ in $(seq 50); do [ -s "$work/url" ] && break; sleep 0.1; done
url=$(head -1 "$work/url")
base=${url%%/\?token=*}
token=${url##*token=}
auth="X-Brevora-Token: $token"
# The address block: the text box whose text starts with <<Name>>.
box=$(curl -s -H "$auth" "$base/api/layout?page=1" |
  grep -o '{"id":[0-9]*,"kind":"text"[^}]*"text":{"story":[0-9]*,"text":"<<Name>>' |
  head -1 | sed 's/{"id":\([0-9]*\),.*/\1/')
[ -n "$box" ] || { echo "no address block on the letter" >&2; exit 1; }

: >"$work/times"
for i in $(seq "$rounds"); do
  dx=$([ $((i % 2)) = 1 ] && echo 2.835 || echo -2.835)
  edit=$(curl -s -o /dev/null -w '%{time_total}' -H "$auth" \
    --data "op=box.bounds&ids=$box&dx=$dx" "$base/api/edit")
  page=$(curl -s -o /dev/null -D "$work/head" -w '%{time_total}' -H "$auth" \
    "$base/api/page.png?page=1&zoom=1")
  host=$(tr -d '\r' <"$work/head" | awk -F': ' 'tolower($1) == "x-draw-ms" {print $2}')
  echo "$edit $host $page" | awk '{print $1 * 1000, $2, $1 * 1000 + $3 * 1000}' >>"$work/times"
done

stats() {  # column of times -> "median p90 max"
  sort -n | awk '{v[NR] = $1} END {printf "%.1f %.1f %.1f", v[int((NR + 1) / 2)], v[int(NR * 0.9 + 0.5)], v[NR]}'
}
echo "box move on a letter page, $rounds moves: median / p90 / max in ms"
echo "  edit request:  $(awk '{print $1}' "$work/times" | stats)"
echo "  host drawing:  $(awk '{print $2}' "$work/times" | stats)"
echo "  move + redraw: $(awk '{print $3}' "$work/times" | stats)"
