#!/usr/bin/env bash
# build.sh release|asan|tsan — configures and builds one flavour.
#   release: build/       (server, simulator, all tests and benchmarks)
#   asan:    build-asan/  (AddressSanitizer + UndefinedBehaviorSanitizer)
#   tsan:    build-tsan/  (ThreadSanitizer, concurrency components only)
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
flavour=${1:-release}
jobs=${SCOSTAT_JOBS:-$(nproc)}

if [[ "$flavour" == release && -f "$top/console/package.json" ]]; then
  (cd "$top/console" && npm run --silent build >/dev/null)
fi

case "$flavour" in
  release) dir=build; args=(-DCMAKE_BUILD_TYPE=Release) ;;
  asan) dir=build-asan; args=(-DCMAKE_BUILD_TYPE=Debug -DSCOSTAT_SANITIZE=address -DSCOSTAT_UNIT_ONLY=ON) ;;
  tsan) dir=build-tsan; args=(-DCMAKE_BUILD_TYPE=Debug -DSCOSTAT_SANITIZE=thread -DSCOSTAT_CONCURRENCY_ONLY=ON) ;;
  *) echo "unknown flavour $flavour" >&2; exit 2 ;;
esac
cmake -S "$top" -B "$top/$dir" "${args[@]}" >/dev/null
log="$top/$dir/build.log"
if ! cmake --build "$top/$dir" -j "$jobs" >"$log" 2>&1; then
  grep -E 'error|Error|undefined reference' "$log" | head -40
  echo "build failed; full log in $log" >&2
  exit 1
fi
