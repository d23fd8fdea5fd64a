#!/usr/bin/env bash
# Installs the browser tests' packages (pinned by package-lock.json) and runs the tests
# (all of tests/, or the files given) against build/bin/scostat with Debian's Chromium.
# Screenshots land in e2e/out/.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
cd "$here"
source ../scripts/node_env.sh
stamp=node_modules/.scostat-lock
if [[ ! -f "$stamp" ]] || ! cmp -s package-lock.json "$stamp"; then
  npm ci --no-audit --no-fund --loglevel=error
  cp package-lock.json "$stamp"
fi
(($#)) || set -- tests/
exec node --test --test-concurrency=1 --test-timeout=120000 "$@"
