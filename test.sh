#!/usr/bin/env bash
# Builds everything and runs the whole test suite:
#   1. release build: unit, integration and browser tests (ctest)
#   2. the unit tests again under AddressSanitizer + UndefinedBehaviorSanitizer
#   3. the concurrency components' tests under ThreadSanitizer
#   4. the libFuzzer targets, a few seconds each (bench/fuzz/run.sh runs them
#      longer)
#   the console's unit tests (Vitest) come first, the browser tests after
#   the release build
set -euo pipefail
top=$(cd "$(dirname "$0")" && pwd)
cd "$top"
# Each stage's heading, with the time the previous one took.
stage_start=$SECONDS
stage() {
  echo "   ($((SECONDS - stage_start)) s)"
  stage_start=$SECONDS
  echo "== $1"
}
echo "== set-up"
SCOSTAT_WITH_BROWSER=1 ./scripts/setup.sh
source ./scripts/node_env.sh
jobs=${SCOSTAT_JOBS:-$(nproc)}
# Test databases commit record by record: keep their fsyncs off the disk.
if [[ -d /dev/shm && -w /dev/shm ]]; then export TMPDIR=/dev/shm; fi

if [[ -f console/package.json ]]; then
  stage "console unit tests"
  (cd console && npx vitest run --reporter=dot)
fi

stage "release build"
./scripts/build.sh release
(cd build && ctest --output-on-failure -j "$jobs" --timeout 600)

if [[ -x e2e/run.sh ]]; then
  stage "browser tests"
  ./e2e/run.sh
fi

stage "AddressSanitizer + UndefinedBehaviorSanitizer (unit tests)"
./scripts/build.sh asan
(cd build-asan && ASAN_OPTIONS=detect_leaks=1 ctest --output-on-failure -j "$jobs" -L unit --timeout 600)

stage "ThreadSanitizer (concurrency components)"
./scripts/build.sh tsan
(cd build-tsan && TSAN_OPTIONS=halt_on_error=1 ctest --output-on-failure -j "$jobs" --timeout 600)

stage "libFuzzer targets, a few seconds each"
./scripts/build.sh fuzz fuzzers
./fuzz/run.sh build-fuzz 5

stage "all tests passed"
