# Sourced by the HTTP benchmarks: a scratch folder removed at exit, free
# loopback ports, and one server process at a time.
#   launch_server BIN DIR  starts BIN in DIR on free loopback ports (sets
#                          server_pid, http_port, grpc_port; its log goes to
#                          DIR/server.err) and returns once it answers
#                          /readyz; exits with the log when it does not start.
#   stop_server            stops it (also at exit).

work=$(mktemp -d)
server_pid=""
stop_server() {
  if [[ -n "$server_pid" ]]; then
    kill -TERM "$server_pid" 2>/dev/null || true
    wait "$server_pid" 2>/dev/null || true
    server_pid=""
  fi
}
cleanup() {
  stop_server
  rm -rf "$work"
}
trap cleanup EXIT

listening() { (exec 3<>"/dev/tcp/127.0.0.1/$1") 2>/dev/null; }

# A loopback port nothing listens on, other than $1.
free_port() {
  local port
  while :; do
    port=$((20000 + RANDOM % 30000))
    [[ "$port" != "${1:-}" ]] && ! listening "$port" && { echo "$port"; return; }
  done
}

launch_server() {
  local bin=$1 dir=$2
  http_port=$(free_port)
  grpc_port=$(free_port "$http_port")
  (cd "$dir" && SERVER_ADDRESS="127.0.0.1:$http_port" GRPC_ADDRESS="127.0.0.1:$grpc_port" \
    LOG_LEVEL=info exec "$bin" 2>"$dir/server.err") &
  server_pid=$!
  for _ in $(seq 600); do
    curl -sf "http://127.0.0.1:$http_port/readyz" >/dev/null 2>&1 && return
    kill -0 "$server_pid" 2>/dev/null || break
    sleep 0.1
  done
  echo "the server did not start:" >&2
  cat "$dir/server.err" >&2
  exit 1
}
