#!/usr/bin/env bash
# Reads one large table (1,000,000 rows x 10 text columns) straight from a
# database with `brevora data show --count`, side by side with the
# database's own command-line client printing the same rows as CSV to
# /dev/null:
#
#   SQLite:      sqlite3 -csv DB "SELECT * FROM t"
#   PostgreSQL:  psql -c "\copy (SELECT * FROM t) TO STDOUT WITH CSV"
#
# and prints the times (median of RUNS runs, default 5, the two taking
# turns), the peak memory of each and the ratios. The PostgreSQL part starts
# a server of its own in a temporary folder (as an unprivileged user when
# run as root, on a Unix socket only) and stops it at the end; it is left
# out with a message when PostgreSQL is not installed.
#
# usage: [RUNS=N] bench/compare-databases.sh [BREVORA]   (default: build/app/brevora)
set -euo pipefail
here=$(cd "$(dirname "$0")/.." && pwd)
brevora=${1:-$here/build/app/brevora}
[ -x "$brevora" ] || { echo "compare-databases: no program at $brevora (build it first)" >&2; exit 1; }
[ -x /usr/bin/time ] || { echo "compare-databases: needs /usr/bin/time (Debian package: time)" >&2; exit 1; }
command -v sqlite3 >/dev/null || { echo "compare-databases: needs sqlite3 (Debian package: sqlite3)" >&2; exit 1; }

work=$(mktemp -d)
server=
as=()
cleanup() {
  if [ -n "$server" ]; then
    "${as[@]}" "$server/pg_ctl" -D "$work/pg/data" -m immediate -w stop >/dev/null 2>&1 || true
  fi
  rm -rf "$work"
}
trap cleanup EXIT

rows=1000000
# Ten text columns of mixed words, umlauts and accents among them, built by
# the database itself from the row number.
columns="'Kunde ' || n, 'Müller-' || (n % 977), 'Hauptstraße ' || (n % 311),
         printf('%05d', n % 99991), 'Köln' || (n % 13), 'Deutschland',
         'Schäfer & Söhne ' || (n % 71), 'Lefèvre ' || (n * 7 % 1009),
         'note ' || (n % 5), 'zeile ' || n"

db=$work/bench.sqlite
sqlite3 "$db" <<SQL
CREATE TABLE t(c1 TEXT, c2 TEXT, c3 TEXT, c4 TEXT, c5 TEXT, c6 TEXT, c7 TEXT, c8 TEXT, c9 TEXT,
               c10 TEXT);
WITH RECURSIVE s(n) AS (SELECT 1 UNION ALL SELECT n + 1 FROM s WHERE n < $rows)
INSERT INTO t SELECT $columns FROM s;
SQL

# measure OUTFILE COMMAND...: runs the command with its output in OUTFILE;
# sets secs (wall clock) and kb (peak resident set size)
measure() {
  local outfile=$1 log=$work/time.log
  shift
  /usr/bin/time -v -o "$log" "$@" >"$outfile"
  secs=$(awk -F': ' '/Elapsed \(wall clock\)/ {n = split($2, p, ":"); s = 0; for (i = 1; i <= n; i++) s = s * 60 + p[i]; print s}' "$log")
  kb=$(awk -F': ' '/Maximum resident set size/ {print $2}' "$log")
}
median() { printf '%s\n' "$@" | sort -g | awk '{v[NR] = $1} END {print (NR % 2) ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2}'; }

runs=${RUNS:-5}
# compare LABEL CLIENT-LABEL DATAFILE CLIENT-COMMAND...
compare() {
  local label=$1 client=$2 data=$3
  shift 3
  local b_all=() c_all=() b_kbs=() c_kbs=()
  for ((i = 0; i < runs; i++)); do
    measure "$work/brevora.out" "$brevora" data show --count "$data"; b_all+=("$secs"); b_kbs+=("$kb")
    measure /dev/null "$@"; c_all+=("$secs"); c_kbs+=("$kb")
  done
  local count
  count=$(cat "$work/brevora.out")
  [ "$count" = "$rows" ] || { echo "compare-databases: $label: brevora counted $count records, not $rows" >&2; exit 1; }
  echo "$label: brevora times: ${b_all[*]}; $client times: ${c_all[*]}"
  awk -v label="$label" -v client="$client" -v bs="$(median "${b_all[@]}")" -v bk="$(median "${b_kbs[@]}")" \
      -v cs="$(median "${c_all[@]}")" -v ck="$(median "${c_kbs[@]}")" 'BEGIN {
    printf "%-10s brevora data show --count: %6.2f s (median)  peak RSS %7.1f MB\n", label, bs, bk / 1024
    printf "%-10s %-26s %6.2f s (median)  peak RSS %7.1f MB\n", label, client ":", cs, ck / 1024
    printf "%-10s brevora / client time: %.2f   memory: %.2f\n", label, (cs > 0 ? bs / cs : 0), (ck > 0 ? bk / ck : 0)
  }'
}

load_before=$(cut -d' ' -f1-3 /proc/loadavg)
compare SQLite "sqlite3 -csv" "$db" sqlite3 -csv "$db" "SELECT * FROM t"

bin=$(ls -d /usr/lib/postgresql/*/bin 2>/dev/null | sort -V | tail -n 1 || true)
if [ -z "$bin" ] || [ ! -x "$bin/initdb" ]; then
  echo "PostgreSQL: left out, it is not installed (Debian package: postgresql)"
else
  mkdir -p "$work/pg"
  if [ "$(id -u)" -eq 0 ]; then
    # The server refuses to run as root.
    chown nobody "$work" "$work/pg"
    chmod 0711 "$work"
    as=(runuser -u nobody --)
  fi
  "${as[@]}" "$bin/initdb" -D "$work/pg/data" -U bench --auth=trust -E UTF8 --locale=C.UTF-8 -N >/dev/null
  "${as[@]}" "$bin/pg_ctl" -D "$work/pg/data" -l "$work/pg/server.log" \
    -o "-c listen_addresses= -k $work/pg -c fsync=off" -w start >/dev/null
  server=$bin
  conn="host=$work/pg user=bench dbname=postgres"
  pgcolumns=${columns//printf(\'%05d\', n % 99991)/lpad((n % 99991)::text, 5, \'0\')}
  psql -X -q -v ON_ERROR_STOP=1 -d "$conn" <<SQL
CREATE TABLE t(c1 text, c2 text, c3 text, c4 text, c5 text, c6 text, c7 text, c8 text, c9 text,
               c10 text);
INSERT INTO t SELECT $pgcolumns FROM generate_series(1, $rows) AS n;
VACUUM ANALYZE t;
SQL
  printf -- '-- connect: %s\nSELECT * FROM t\n' "$conn" > "$work/bench.sql"
  compare PostgreSQL "psql \\copy ... CSV" "$work/bench.sql" \
    psql -X -q -d "$conn" -c "\\copy (SELECT * FROM t) TO STDOUT WITH CSV"
fi
load_after=$(cut -d' ' -f1-3 /proc/loadavg)
echo "runs: $runs each, taking turns; load average before: $load_before, after: $load_after"
