#!/usr/bin/env bash
# Installs what the build, the tests and the console need on Debian 12.
# Idempotent and quiet when everything is already present.
set -euo pipefail

packages=(
  build-essential cmake pkg-config
  libgrpc++-dev protobuf-compiler-grpc libprotobuf-dev protobuf-compiler
  libsqlite3-dev sqlite3 libpq-dev postgresql-15 libboost-dev libre2-dev nlohmann-json3-dev
  libcurl4-openssl-dev libfmt-dev zlib1g-dev libcrypt-dev tzdata
  libgtest-dev libgmock-dev libbenchmark-dev wrk curl python3-aiosmtpd openssl
  clang libclang-rt-14-dev systemd
  nodejs npm
)
if [[ "${SCOSTAT_WITH_BROWSER:-0}" == 1 ]]; then
  packages+=(chromium)
fi

missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed' || missing+=("$p")
done
# Node.js may come from outside Debian's packages; only install it when absent.
if command -v node >/dev/null && command -v npm >/dev/null; then
  filtered=()
  for p in "${missing[@]}"; do [[ "$p" == nodejs || "$p" == npm ]] || filtered+=("$p"); done
  missing=("${filtered[@]+"${filtered[@]}"}")
fi

if ((${#missing[@]})); then
  echo "Installing: ${missing[*]}"
  sudo=""
  [[ $(id -u) -eq 0 ]] || sudo=sudo
  export DEBIAN_FRONTEND=noninteractive
  $sudo apt-get update -qq
  # A first install takes minutes: one line a package shows it is working.
  $sudo apt-get install -y -q --no-install-recommends "${missing[@]}" |
    grep --line-buffered -E '^Setting up ' || true
  # The pipe hides apt's status: check that everything is there.
  for p in "${missing[@]}"; do
    dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed' ||
      { echo "apt-get could not install $p" >&2; exit 1; }
  done
fi

top=$(cd "$(dirname "$0")/.." && pwd)

# The console's tools (Vite, Vitest, jsdom) and the browser tests need
# Node.js 20.19 or newer. Debian 12's own is 18: then a Node.js 20 is taken
# from the npm registry, pinned by scripts/node/package-lock.json, and the
# project's scripts put it first on PATH (scripts/node_env.sh).
node_new_enough() {
  command -v node >/dev/null &&
    node -e 'const [a, b] = process.versions.node.split(".").map(Number);
             process.exit(a > 20 || (a === 20 && b >= 19) ? 0 : 1)' 2>/dev/null
}
source "$top/scripts/node_env.sh"
if ! node_new_enough && command -v npm >/dev/null; then
  echo "Node.js $(node --version 2>/dev/null || echo '(none)') is older than 20.19: installing Node.js 20 from the npm registry into scripts/node/"
  (cd "$top/scripts/node" && npm ci --loglevel=error)
  source "$top/scripts/node_env.sh"
fi
if ! node_new_enough; then
  found=$(node --version 2>/dev/null || echo none)
  if command -v npm >/dev/null; then
    # npm passes over a package it could not fetch for an optional one.
    echo "Node.js 20.19 or newer is missing (found: $found): fetching it from the npm registry failed or this machine ($(uname -m)) has no package there; install Node.js 20 or newer" >&2
  else
    echo "Node.js 20.19 or newer is missing (found: $found), and there is no npm to fetch one: install Debian's npm or Node.js 20 or newer" >&2
  fi
  exit 1
fi

# The console's packages, pinned by its lock file.
if [[ -f "$top/console/package-lock.json" ]]; then
  stamp="$top/console/node_modules/.scostat-lock"
  if [[ ! -f "$stamp" ]] || ! cmp -s "$top/console/package-lock.json" "$stamp"; then
    (cd "$top/console" && npm ci --loglevel=error)
    cp "$top/console/package-lock.json" "$stamp"
  fi
fi
