#!/usr/bin/env bash
# The fleet state of a chain of 10,000 terminals in 1,000 stores; prints
# figures, asserts nothing.
#
#   bench/http/fleet_state.sh [build-dir] [baseline-scostat]
#
# Generates 1,000,000 records with scostat-dbgen (fixed seed and end), starts
# the server of build-dir (default: build) on a copy of the file, and times
# with curl, one request at a time (ROUNDS, 20, after one request that is
# timed alone: the first after the start, which reads the newest record
# times):
#   - POST /api/cash/state, the whole list;
#   - POST /api/cash/state {"limit":50,"sort":"-newest"}, one page;
#   - POST /api/cash/state/counts.
# With a second scostat executable (an older build), the same runs against
# it first, for comparison; an executable that does not page answers the
# page request with the whole list.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
top=$(cd "$here/../.." && pwd)
build=$(cd "${1:-$top/build}" && pwd)
baseline=${2:-}
rounds=${ROUNDS:-20}

cmake --build "$build" --target scostat scostat-dbgen -j "${SCOSTAT_JOBS:-2}" >/dev/null

source "$here/server.sh"

# Starts executable $1 in a new directory on a copy of the generated file
# (in the generated file's own directory with a second argument).
start_server() {
  local bin=$1 dir=${2:-}
  if [[ -z "$dir" ]]; then
    dir=$(mktemp -d -p "$work")
    cp "$work/store.db" "$dir/store.db"
  fi
  server_dir=$dir
  launch_server "$bin" "$dir"
}

# One POST of body $2 to path $1: "<seconds> <bytes>".
once() {
  curl -s -o /dev/null -w '%{time_total} %{size_download}\n' -X POST \
    -H 'Content-Type: application/json' --data "$2" "http://127.0.0.1:$http_port$1"
}

# Prints label $1's first request and the median and worst of $rounds more.
measure() {
  local label=$1 path=$2 body=$3 first
  first=$(once "$path" "$body")
  for _ in $(seq "$rounds"); do once "$path" "$body"; done | sort -n | awk -v l="$label" \
    -v f="$first" '{t[NR] = $1; b = $2}
      END {split(f, x, " ");
           printf "%-44s first %7.1f ms  median %7.1f ms  max %7.1f ms  %9d bytes\n",
                  l, x[1] * 1000, t[int((NR + 1) / 2)] * 1000, t[NR] * 1000, b}'
}

run() {
  local name=$1 bin=$2
  echo "-- $name: $bin"
  start_server "$bin"
  measure "counts (first call after the start)" /api/cash/state/counts '{}'
  measure "counts" /api/cash/state/counts '{}'
  measure "state, page of 50 by newest" /api/cash/state '{"limit":50,"sort":"-newest"}'
  measure "state, whole list" /api/cash/state '{}'
  stop_server
}

echo "== fleet state: 10000 terminals, 1000 stores, 1000000 records; $(nproc) cores"
"$build/bin/scostat-dbgen" --out "$work/store.db" --records 1000000 --terminals 10000 \
  --stores 1000 --days 365 --seed 1 --end 2026-12-31T00:00:00Z >/dev/null
# A first start summarises the records in the background, whose steps the
# requests would wait behind: the runs start on the summarised file.
start_server "$build/bin/scostat" "$work"
for _ in $(seq 600); do
  (($(grep -c 'Сводные таблицы .* готовы' "$work/server.err") >= 5)) && break
  sleep 0.5
done
stop_server
[[ -n "$baseline" ]] && run baseline "$baseline"
run "this build" "$build/bin/scostat"
