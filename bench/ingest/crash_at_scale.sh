#!/usr/bin/env bash
# Crash safety at fleet scale: the collection crash test (two kill -9 in
# the middle of ingestion, restarts, then every record the terminals hold
# stored exactly once, receipts with their payments, integrity_check ok)
# with 1,000 answering terminals instead of the test suite's 8.
# Usage: bench/ingest/crash_at_scale.sh [build dir] [terminals]
set -euo pipefail
build=${1:-build}
export SCOSTAT_CRASH_TERMINALS=${2:-1000}
export SCOSTAT_BIN_DIR=$(cd "$build/bin" && pwd)
ulimit -n "$(ulimit -Hn)"
exec "$build/tests/collection_crash_test"
