# Sourced by the project's scripts: puts the Node.js that setup.sh installed
# from the npm registry (scripts/node/) first on PATH, when it did; Debian's
# npm then runs on it too.
scostat_node_bin="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)/node/node_modules/.bin"
if [[ -x "$scostat_node_bin/node" && ":$PATH:" != *":$scostat_node_bin:"* ]]; then
  export PATH="$scostat_node_bin:$PATH"
fi
unset scostat_node_bin
