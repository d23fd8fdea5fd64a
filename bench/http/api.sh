#!/usr/bin/env bash
# REST API benchmarks on loopback; prints figures, asserts nothing.
#
#   bench/http/api.sh [build-dir]      (default: build, the release build)
#
# Runs the real scostat executable on free loopback ports in a temporary
# working directory (LOG_LEVEL=info: no log line per request) and measures
# with wrk (wrk.sh):
#   - POST /api/cash/list with 1,000 terminals in 10 stores, registered by
#     scostat-sim --register (whose own rate over one keep-alive connection
#     is printed first);
#   - POST /api/stats for the year 2026 on a database of 100,000 records of
#     50 terminals made by scostat-dbgen (fixed seed and end). Statistics
#     queries run one at a time on the storage worker, so more connections
#     only queue (and meet wrk's 2 s timeout): STATS_CONNECTIONS (1, over
#     one wrk thread) keeps the latency that of one query and the rate that
#     of the worker.
# WRK_DURATION (10s) bounds each run; WRK_CONNECTIONS (64) and WRK_THREADS
# (2) shape the list's. wrk and the server share the machine's cores.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
top=$(cd "$here/../.." && pwd)
build=$(cd "${1:-$top/build}" && pwd)

command -v wrk >/dev/null || "$top/scripts/setup.sh"
cmake --build "$build" --target scostat scostat-sim scostat-dbgen -j "${SCOSTAT_JOBS:-2}" \
  >/dev/null

source "$here/server.sh"

# Starts the server in directory $1.
start_server() { launch_server "$build/bin/scostat" "$1"; }

# POSTs body $2 to path $1 once: "<status> <bytes>".
probe() {
  curl -s -o /dev/null -w '%{http_code} %{size_download}\n' -X POST \
    -H 'Content-Type: application/json' --data "$2" "http://127.0.0.1:$http_port$1"
}

echo "== REST API: $(nproc) cores shared by server and wrk; ${WRK_DURATION:-10s} per run"

# The catalogue list.
mkdir "$work/list"
start_server "$work/list"
began=$(date +%s.%N)
"$build/bin/scostat-sim" --register "127.0.0.1:$http_port" --server "127.0.0.1:$grpc_port" \
  --terminals 1000 --stores 10 --no-answer --duration 1 --reconnect 0 \
  >"$work/sim.out" 2>"$work/sim.err" &
sim_pid=$!
until grep -q 'Кассы зарегистрированы' "$work/sim.err" || ! kill -0 "$sim_pid" 2>/dev/null; do
  sleep 0.02
done
ended=$(date +%s.%N)
wait "$sim_pid" || { cat "$work/sim.err" >&2; exit 1; }
awk -v b="$began" -v e="$ended" \
  'BEGIN {printf "registration of 1000 terminals by scostat-sim: %.2f s (%.0f/s)\n", e - b, 1000 / (e - b)}'
read -r status bytes < <(probe /api/cash/list '{}')
[[ "$status" == 200 ]] || { echo "/api/cash/list answered $status" >&2; exit 1; }
"$here/wrk.sh" -b '{}' -l "POST /api/cash/list, 1000 terminals, $bytes bytes" \
  "http://127.0.0.1:$http_port/api/cash/list"
stop_server

# Summary statistics on a generated database.
mkdir "$work/stats"
"$build/bin/scostat-dbgen" --out "$work/stats/store.db" --records 100000 --terminals 50 \
  --seed 1 --end 2026-12-31T00:00:00Z >/dev/null
start_server "$work/stats"
period='{"from":"2026-01-01T00:00:00Z","to":"2027-01-01T00:00:00Z"}'
read -r status bytes < <(probe /api/stats "$period")
[[ "$status" == 200 ]] || { echo "/api/stats answered $status" >&2; exit 1; }
connections=${STATS_CONNECTIONS:-1}
WRK_CONNECTIONS=$connections WRK_THREADS=1 "$here/wrk.sh" -b "$period" \
  -l "POST /api/stats, 100000 records, $bytes bytes, $connections conn." \
  "http://127.0.0.1:$http_port/api/stats"
stop_server
