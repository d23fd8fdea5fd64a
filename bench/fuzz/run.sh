#!/usr/bin/env bash
# run.sh [SECONDS] — builds the libFuzzer targets (build-fuzz/) and runs each
# for SECONDS (default 600) from its seed corpus; prints the runs done and
# fails on the first crashing input (kept in fuzz/out/).
set -euo pipefail
top=$(cd "$(dirname "$0")/../.." && pwd)
"$top/scripts/setup.sh"
"$top/scripts/build.sh" fuzz fuzzers
exec "$top/fuzz/run.sh" "$top/build-fuzz" "${1:-600}"
