#!/usr/bin/env bash
# check_db_layout.sh [DB_DIR [NEUTRAL_LIB SQLITE_LIB POSTGRES_LIB]] — the rule
# between the storage's three libraries (server/db/CMakeLists.txt), by a
# look at every #include:
#   - the neutral part (server/db outside sqlite/, postgres/, copy/ and
#     testing/) includes neither SQLite's nor libpq's header nor anything
#     of db/sqlite/ or db/postgres/;
#   - sqlite/ includes neither libpq nor db/postgres/, postgres/ neither
#     SQLite nor db/sqlite/;
# and, given the built libraries, at the symbols each leaves to others: the
# neutral one needs nothing of SQLite, libpq or either storage, each storage
# nothing of the other's.
# Tests are left out: they run on the real storages (the neutral suites on
# store.db files, the PostgreSQL suites against store.db's own answers).
# The copy (copy/) and the test helpers (testing/) stand above both.
# Prints each offending line; exit status 1 when there is one (2 when a
# library cannot be read).
set -euo pipefail
db=${1:-$(cd "$(dirname "$0")/../server/db" && pwd)}
libs=()
for lib in "${@:2}"; do libs+=("$(realpath "$lib")"); done
cd "$db"
status=0

# offending WHAT PATTERN FIND_ARGS...: lists the includes matching PATTERN
# in the sources (tests left out) that the find arguments select.
offending() {
  local what=$1 pattern=$2
  shift 2
  local hits
  hits=$(find . "$@" -type f \( -name '*.h' -o -name '*.cpp' \) -not -name '*_test.cpp' -print0 |
    xargs -0 grep -nE "^[[:space:]]*#[[:space:]]*include[[:space:]]*[<\"]($pattern)[>\"]" || true)
  if [[ -n "$hits" ]]; then
    echo "$what:"
    echo "$hits"
    status=1
  fi
}

sqlite_headers='sqlite3\.h|sqlite3ext\.h|db/sqlite/[^">]*'
pg_headers='libpq-fe\.h|libpq/[^">]*|postgresql/[^">]*|db/postgres/[^">]*'

offending "the neutral storage includes a backend" "$sqlite_headers|$pg_headers" \
  \( -path ./sqlite -o -path ./postgres -o -path ./copy -o -path ./testing \) -prune -o
offending "the SQLite storage includes PostgreSQL's" "$pg_headers" -path './sqlite/*'
offending "the PostgreSQL storage includes SQLite's" "$sqlite_headers" -path './postgres/*'

# needs WHAT LIB PATTERN: lists the undefined symbols of LIB (mangled names)
# that match PATTERN.
needs() {
  local what=$1 lib=$2 pattern=$3 symbols hits
  symbols=$(nm --undefined-only "$lib") || exit 2
  hits=$(grep -E "$pattern" <<<"$symbols" | sort -u || true)
  if [[ -n "$hits" ]]; then
    echo "$what:"
    echo "$hits"
    status=1
  fi
}

if ((${#libs[@]} == 3)); then
  sqlite_symbols=' (sqlite3_|_ZN2db6sqlite|_ZN.*2db13SqliteStorage|_ZN2db10NewSqlite3)'
  pg_symbols=' (PQ[a-z]|_ZN2db2pg|_ZN.*2db9PgStorage|_ZN2db11NewPostgres)'
  needs "the neutral storage needs a backend" "${libs[0]}" "$sqlite_symbols|$pg_symbols"
  needs "the SQLite storage needs PostgreSQL's" "${libs[1]}" "$pg_symbols"
  needs "the PostgreSQL storage needs SQLite's" "${libs[2]}" "$sqlite_symbols"
fi
exit $status
