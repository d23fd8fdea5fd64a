#!/usr/bin/env bash
# Builds scostat (release) and starts the server.
# The working directory (store.db, server.log) is $SCOSTAT_WORKDIR, by default ./var.
set -euo pipefail
top=$(cd "$(dirname "$0")" && pwd)
"$top/scripts/setup.sh"
"$top/scripts/build.sh" release
workdir=${SCOSTAT_WORKDIR:-$top/var}
mkdir -p "$workdir"
cd "$workdir"
exec "$top/build/bin/scostat"
