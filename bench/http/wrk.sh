#!/usr/bin/env bash
# Loads one URL with wrk on loopback and prints one line:
#   <label> requests/s=<n> p99=<latency> [errors]
#
#   wrk.sh [-b BODY] [-H "Name: value"]... [-l LABEL] URL
#
# With -b the requests are POSTs of BODY with Content-Type application/json
# (the REST API's routes). WRK_THREADS (2), WRK_CONNECTIONS (64) and
# WRK_DURATION (10s) bound the run.
set -euo pipefail

body=""
label=""
headers=()
while getopts "b:H:l:" opt; do
  case "$opt" in
    b) body=$OPTARG ;;
    H) headers+=(-H "$OPTARG") ;;
    l) label=$OPTARG ;;
    *) echo "usage: $0 [-b BODY] [-H HEADER]... [-l LABEL] URL" >&2; exit 2 ;;
  esac
done
shift $((OPTIND - 1))
url=${1:?usage: $0 [-b BODY] [-H HEADER]... [-l LABEL] URL}
label=${label:-$url}

args=(-t "${WRK_THREADS:-2}" -c "${WRK_CONNECTIONS:-64}" -d "${WRK_DURATION:-10s}" --latency)
args+=("${headers[@]+"${headers[@]}"}")
if [[ -n "$body" ]]; then
  script=$(mktemp --suffix=.lua)
  trap 'rm -f "$script"' EXIT
  # A Lua long string takes the body as it is.
  printf 'wrk.method = "POST"\nwrk.headers["Content-Type"] = "application/json"\nwrk.body = [==[%s]==]\n' \
    "$body" >"$script"
  args+=(-s "$script")
fi

out=$(wrk "${args[@]}" "$url")
rps=$(awk '/^Requests\/sec:/ {print $2}' <<<"$out")
p99=$(awk '$1 == "99%" {print $2}' <<<"$out")
errors=$(grep -E 'Non-2xx|Socket errors' <<<"$out" | tr -s ' ' | paste -sd ';' - || true)
printf '%-58s requests/s=%-10s p99=%-9s %s\n' "$label" "$rps" "$p99" "$errors"
