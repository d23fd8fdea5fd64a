#!/usr/bin/env bash
# build.sh release|asan|tsan [TARGET...] — configures and builds one flavour
# (every target, or only those named).
#   release: build/       (server, simulator, all tests and benchmarks)
#   asan:    build-asan/  (AddressSanitizer + UndefinedBehaviorSanitizer)
#   tsan:    build-tsan/  (ThreadSanitizer, concurrency components only)
#   fuzz:    build-fuzz/  (clang: the libFuzzer targets of fuzz/, target "fuzzers")
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
flavour=${1:-release}
shift || true
jobs=${SCOSTAT_JOBS:-$(nproc)}
source "$top/scripts/node_env.sh"

# The console is built again only when a file of its sources (the lock file
# included) has changed since its last build: an unchanged console/dist
# keeps the embedded tree, and so the server, from being rebuilt.
if [[ "$flavour" == release && -f "$top/console/package.json" ]]; then
  # The stamp lives in this tree's build folder: node_modules may be shared
  # between work trees, dist never is.
  mkdir -p "$top/build"
  stamp="$top/build/.console-sources"
  sources=$(cd "$top/console" &&
    find . \( -path ./node_modules -o -path ./dist \) -prune -o -type f -print0 |
    sort -z | xargs -0 sha256sum | sha256sum)
  if [[ ! -f "$top/console/dist/index.html" || "$(cat "$stamp" 2>/dev/null)" != "$sources" ]]; then
    (cd "$top/console" && npm run --silent build >/dev/null)
    echo "$sources" >"$stamp"
  fi
fi

case "$flavour" in
  release) dir=build; args=(-DCMAKE_BUILD_TYPE=Release) ;;
  asan) dir=build-asan; args=(-DCMAKE_BUILD_TYPE=Debug -DSCOSTAT_SANITIZE=address -DSCOSTAT_UNIT_ONLY=ON) ;;
  tsan) dir=build-tsan; args=(-DCMAKE_BUILD_TYPE=Debug -DSCOSTAT_SANITIZE=thread -DSCOSTAT_CONCURRENCY_ONLY=ON) ;;
  fuzz) dir=build-fuzz; args=(-DCMAKE_BUILD_TYPE=RelWithDebInfo -DSCOSTAT_FUZZ=ON
          -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++) ;;
  *) echo "unknown flavour $flavour" >&2; exit 2 ;;
esac
targets=()
(($#)) && targets=(--target "$@")
cmake -S "$top" -B "$top/$dir" "${args[@]}" >/dev/null
log="$top/$dir/build.log"
if ! cmake --build "$top/$dir" -j "$jobs" "${targets[@]+"${targets[@]}"}" >"$log" 2>&1; then
  grep -E 'error|Error|undefined reference' "$log" | head -40
  echo "build failed; full log in $log" >&2
  exit 1
fi
