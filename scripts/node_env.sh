# Sourced by the project's scripts: puts the Node.js that setup.sh installed
# from the npm registry (scripts/node/, the package of this machine's
# architecture) first on PATH, when it did; Debian's npm then runs on it too.
for scostat_node_bin in "$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)"/node/node_modules/node-linux-*/bin; do
  if [[ -x "$scostat_node_bin/node" && ":$PATH:" != *":$scostat_node_bin:"* ]]; then
    export PATH="$scostat_node_bin:$PATH"
  fi
done
unset scostat_node_bin
