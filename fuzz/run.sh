#!/usr/bin/env bash
# run.sh BUILD_DIR [SECONDS] — runs every libFuzzer target of BUILD_DIR/bin
# for SECONDS each (default 5), starting from its seed corpus in
# fuzz/corpus/<target>/. New inputs go to a temporary directory, so the
# repository's corpus stays as it is; a crashing input is left in
# fuzz/out/ and the script fails.
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
build=${1:?usage: run.sh BUILD_DIR [SECONDS]}
seconds=${2:-5}
out="$top/fuzz/out"
mkdir -p "$out"
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
status=0
for corpus in "$top"/fuzz/corpus/*/; do
  target=$(basename "$corpus")
  mkdir -p "$work/$target"
  log="$work/$target.log"
  if "$build/bin/$target" -max_total_time="$seconds" -timeout=10 -rss_limit_mb=4096 \
      -artifact_prefix="$out/$target-" "$work/$target" "$corpus" >"$log" 2>&1; then
    echo "$target: $(grep -Eo '^Done [0-9]+ runs in [0-9]+ second' "$log" | tail -1)s"
  else
    echo "$target: FAILED" >&2
    grep -E 'ERROR|SUMMARY|runtime error|Test unit written' "$log" | head -20 >&2
    status=1
  fi
done
exit "$status"
