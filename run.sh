#!/usr/bin/env bash
# Builds the server (release) and starts it.
# The working directory (store.db, server.log) is $SCOSTAT_WORKDIR, by default ./var.
set -euo pipefail
top=$(cd "$(dirname "$0")" && pwd)
"$top/scripts/setup.sh"
source "$top/scripts/node_env.sh"
"$top/scripts/build.sh" release scostat
workdir=${SCOSTAT_WORKDIR:-$top/var}
mkdir -p "$workdir"
cd "$workdir"
# A wildcard listen address is reached on this machine as localhost.
address=${SERVER_ADDRESS:-0.0.0.0:8184}
host=${address%:*}
case "$host" in "" | 0.0.0.0 | "[::]") host=localhost ;; esac
echo "Консоль: http://$host:${address##*:}/"
exec "$top/build/bin/scostat"
