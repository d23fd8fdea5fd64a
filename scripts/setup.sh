#!/usr/bin/env bash
# Installs what the build, the tests and the console need on Debian 12.
# Idempotent and quiet when everything is already present.
set -euo pipefail

packages=(
  build-essential cmake pkg-config
  libgrpc++-dev protobuf-compiler-grpc libprotobuf-dev protobuf-compiler
  libsqlite3-dev sqlite3 libpq-dev postgresql-15 libboost-dev libre2-dev nlohmann-json3-dev
  libcurl4-openssl-dev libfmt-dev zlib1g-dev libcrypt-dev
  libgtest-dev libgmock-dev libbenchmark-dev wrk curl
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
  $sudo apt-get install -y -qq --no-install-recommends "${missing[@]}" >/dev/null
fi

# The console's packages, pinned by its lock file.
top=$(cd "$(dirname "$0")/.." && pwd)
if [[ -f "$top/console/package-lock.json" ]]; then
  stamp="$top/console/node_modules/.scostat-lock"
  if [[ ! -f "$stamp" ]] || ! cmp -s "$top/console/package-lock.json" "$stamp"; then
    (cd "$top/console" && npm ci --no-audit --no-fund --loglevel=error)
    cp "$top/console/package-lock.json" "$stamp"
  fi
fi
