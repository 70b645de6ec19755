#!/usr/bin/env bash
# Makes the letter's addresses into the two database sources Brevora reads:
#
#   addresses.sqlite  a SQLite file with the table "addresses" and the view
#                     "germany" (the addresses in Deutschland)
#   addresses.sql     a PostgreSQL query file: "-- connect: CONNINFO" and a
#                     query of the table "addresses" on that server
#
# usage: make-databases.sh [-o FOLDER] [CONNINFO]
#
# FOLDER (default: this script's folder) receives both files. With CONNINFO
# (a libpq connection string, e.g. "host=/run/postgresql dbname=letters")
# the table is also loaded into that PostgreSQL database with psql (an
# earlier table of that name is replaced), and addresses.sql connects
# there; without it addresses.sql names "dbname=letters". Passwords come
# from PGPASSWORD or ~/.pgpass, never from the files.
#
# Needs sqlite3 and iconv; psql for CONNINFO.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
out=$here
if [ "${1:-}" = "-o" ]; then
  out=$2
  shift 2
fi
conninfo=${1:-}
mkdir -p "$out"

# addresses.csv is Windows-1252 text with CR LF line ends; the databases hold UTF-8.
csv=$(mktemp "${TMPDIR:-/tmp}/addresses-XXXXXX.csv")
trap 'rm -f "$csv"' EXIT
iconv -f WINDOWS-1252 -t UTF-8 "$here/addresses.csv" | tr -d '\r' | tail -n +2 > "$csv"

db=$out/addresses.sqlite
rm -f "$db"
sqlite3 "$db" <<SQL
CREATE TABLE addresses(Title TEXT, Name TEXT, Company TEXT, Street TEXT, ZIP TEXT, City TEXT,
                       Country TEXT);
.mode csv
.separator ";"
.import '$csv' addresses
UPDATE addresses SET Company = NULL WHERE Company = '';
CREATE VIEW germany AS SELECT * FROM addresses WHERE Country = 'Deutschland';
SQL

if [ -n "$conninfo" ]; then
  psql -X -q -v ON_ERROR_STOP=1 -d "$conninfo" <<SQL
SET client_min_messages = warning;
DROP TABLE IF EXISTS addresses;
CREATE TABLE addresses(Title text, Name text, Company text, Street text, ZIP text, City text,
                       Country text);
\\copy addresses FROM '$csv' WITH (FORMAT csv, DELIMITER ';')
UPDATE addresses SET Company = NULL WHERE Company = '';
SQL
fi

{
  echo "-- connect: ${conninfo:-dbname=letters}"
  echo "SELECT title AS \"Title\", name AS \"Name\", company AS \"Company\", street AS \"Street\","
  echo "       zip AS \"ZIP\", city AS \"City\", country AS \"Country\""
  echo "FROM addresses"
  echo "ORDER BY ctid"
} > "$out/addresses.sql"
echo "$db"
echo "$out/addresses.sql"
