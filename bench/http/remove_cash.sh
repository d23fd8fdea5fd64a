#!/usr/bin/env bash
# Removing one terminal from a large store.db; prints figures, asserts
# nothing.
#
#   bench/http/remove_cash.sh [build-dir]      (default: build, the release build)
#
# Makes a database with scostat-dbgen (RECORDS 3000000 records of TERMINALS
# 1000 terminals in 50 stores over 365 days, fixed seed and end), runs the
# real scostat executable on free loopback ports until its summaries are
# caught up, then times:
#   - POST /api/stats and POST /api/document for all time (3 runs each);
#   - POST /api/cash/CASH/remove (CASH 500);
#   - POST /api/stats and /api/document for all time again, one pair every
#     AFTER_STEP (1) seconds for AFTER (30) seconds from the removal on:
#     the time the summaries take to answer again, if they stop to.
# The database is kept in DB_DIR when set (made there once, copied for the
# run), so repeated runs skip the generation.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
top=$(cd "$here/../.." && pwd)
build=$(cd "${1:-$top/build}" && pwd)
records=${RECORDS:-3000000}
terminals=${TERMINALS:-1000}
cash=${CASH:-500}

cmake --build "$build" --target scostat scostat-dbgen -j "${SCOSTAT_JOBS:-2}" >/dev/null

source "$here/server.sh"

# The database, made once per parameters.
db_dir=${DB_DIR:-$work}
db="$db_dir/store-$records-$terminals.db"
if [[ ! -f "$db" ]]; then
  began=$(date +%s.%N)
  "$build/bin/scostat-dbgen" --out "$db" --records "$records" --terminals "$terminals" \
    --stores 50 --days 365 --seed 1 --end 2026-12-31T00:00:00Z >/dev/null
  awk -v b="$began" -v e="$(date +%s.%N)" -v r="$records" -v t="$terminals" \
    'BEGIN {printf "database of %d records, %d terminals made in %.1f s\n", r, t, e - b}'
fi
mkdir "$work/run"
cp "$db" "$work/run/store.db"

launch_server "$build/bin/scostat" "$work/run"

# The summaries are caught up when no table is left to fold.
began=$(date +%s.%N)
for _ in $(seq 3000); do
  left=0
  for table in ad document intervention position session; do
    grep -q "Сводные таблицы $table: к обработке" "$work/run/server.err" &&
      ! grep -q "Сводные таблицы $table готовы" "$work/run/server.err" && left=1
  done
  ((left == 0)) && break
  sleep 0.2
done
awk -v b="$began" -v e="$(date +%s.%N)" 'BEGIN {printf "summaries caught up after %.1f s more\n", e - b}'

# POSTs body $2 to path $1 once: "<status> <seconds>".
timed() {
  curl -s -o /dev/null -w '%{http_code} %{time_total}\n' -X POST \
    -H 'Content-Type: application/json' --data "$2" "http://127.0.0.1:$http_port$1"
}
all='{"from":"2000-01-01T00:00:00Z","to":"2100-01-01T00:00:00Z"}'
# "stats <ms> document <ms>" for all time.
both() {
  local s d
  read -r _ s < <(timed /api/stats "$all")
  read -r _ d < <(timed /api/document "$all")
  awk -v s="$s" -v d="$d" 'BEGIN {printf "stats %6.1f ms  document %6.1f ms", s * 1000, d * 1000}'
}

echo "== removing terminal $cash of $records records, $terminals terminals"
for i in 1 2 3; do echo "before, run $i: $(both)"; done
echo "removal requested at $(date -u '+%F %T.%3N') (the log's clock)"
read -r status seconds < <(timed "/api/cash/$cash/remove" '{}')
[[ "$status" == 200 ]] || { echo "/api/cash/$cash/remove answered $status" >&2; exit 1; }
awk -v s="$seconds" 'BEGIN {printf "POST /api/cash/%s/remove: %.0f ms\n", '"$cash"', s * 1000}'
removed=$(date +%s.%N)
end=$(awk -v r="$removed" -v a="${AFTER:-30}" 'BEGIN {printf "%.3f", r + a}')
while awk -v n="$(date +%s.%N)" -v e="$end" 'BEGIN {exit !(n < e)}'; do
  line=$(both)
  awk -v r="$removed" -v n="$(date +%s.%N)" -v l="$line" 'BEGIN {printf "after +%5.1f s: %s\n", n - r, l}'
  sleep "${AFTER_STEP:-1}"
done
# What the server logged of the removal (summary tables repaired or
# started over).
grep -E "касс[аы] $cash|пересчёт" "$work/run/server.err" | sed 's/^/log: /' || true
