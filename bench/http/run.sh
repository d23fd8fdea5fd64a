#!/usr/bin/env bash
# HTTP front benchmarks on loopback; prints figures, asserts nothing.
#
#   bench/http/run.sh [build-dir]      (default: build, the release build)
#
# Starts http_bench_server (request log, gzip and the embedded console, as
# the server runs them) and measures with wrk:
#   - a two-byte route: the framework's ceiling on this machine;
#   - the largest console script with a precompressed gzip twin, and the
#     largest one compressed on the fly, both with Accept-Encoding: gzip,
#     each also as a share of the ceiling;
# then the server's threads and resident memory while it holds
# IDLE_CONNECTIONS (10000) idle keep-alive connections.
# wrk and the server share the machine's cores: compare figures of one run.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
top=$(cd "$here/../.." && pwd)
build=${1:-$top/build}

command -v wrk >/dev/null || "$top/scripts/setup.sh"
cmake --build "$build" --target http_bench_server http_idle_connections -j "${SCOSTAT_JOBS:-2}" \
  >/dev/null

work=$(mktemp -d)
server_pid=""
cleanup() {
  [[ -n "$server_pid" ]] && kill -TERM "$server_pid" 2>/dev/null && wait "$server_pid" || true
  rm -rf "$work"
}
trap cleanup EXIT

(cd "$work" && exec "$build/bin/http_bench_server" >"$work/server.out" 2>"$work/server.err") &
server_pid=$!
for _ in $(seq 100); do
  grep -q '^asset-compressed' "$work/server.out" 2>/dev/null && break
  sleep 0.1
done
port=$(awk '$1 == "listening" {print $2}' "$work/server.out")
precompressed=$(awk '$1 == "asset-precompressed" {print $2}' "$work/server.out")
compressed=$(awk '$1 == "asset-compressed" {print $2}' "$work/server.out")
[[ -n "$port" ]] || { cat "$work/server.err" >&2; exit 1; }
base="http://127.0.0.1:$port"

echo "== HTTP front: $(nproc) cores shared by server and wrk; ${WRK_DURATION:-10s} per run"
ceiling=$("$here/wrk.sh" -l "tiny route (ceiling)" "$base/bench/tiny")
echo "$ceiling"
ceiling_rps=$(sed -E 's/.*requests\/s=([0-9.]+).*/\1/' <<<"$ceiling")
for asset in "$precompressed" "$compressed"; do
  [[ -n "$asset" ]] || continue
  kind="precompressed"
  [[ "$asset" == "$compressed" ]] && kind="gzip on the fly"
  bytes=$(curl -s --compressed -o /dev/null -w '%{size_download}' "$base$asset" 2>/dev/null || echo "?")
  line=$("$here/wrk.sh" -H "Accept-Encoding: gzip" -l "asset, $kind, $bytes bytes gzipped" \
    "$base$asset")
  rps=$(sed -E 's/.*requests\/s=([0-9.]+).*/\1/' <<<"$line")
  echo "$line $(awk -v a="$rps" -v c="$ceiling_rps" 'BEGIN {printf "(%.0f%% of ceiling)", 100 * a / c}')"
done

echo "== idle keep-alive connections"
"$build/bin/http_idle_connections" "$port" "$server_pid" "${IDLE_CONNECTIONS:-10000}"
