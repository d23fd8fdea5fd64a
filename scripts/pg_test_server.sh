#!/usr/bin/env bash
# A private PostgreSQL server for one test run.
#
#   pg_test_server.sh start DIR   initdb in DIR (fresh; a folder that user can
#                                 reach, so not under /root) as the unprivileged
#                                 system user scostat-pg (made when missing),
#                                 then start it listening only on a unix
#                                 socket in DIR; prints the connection URL
#   pg_test_server.sh stop DIR    stops it and removes DIR
#
# The server keeps no data safe across a crash (fsync off): it lives as long
# as the run.
set -euo pipefail

bin=/usr/lib/postgresql/15/bin
user=scostat-pg
action=${1:?start or stop}
dir=${2:?directory}

as_user() {
  if [[ $(id -u) -eq 0 ]]; then
    runuser -u "$user" -- "$@"
  else
    "$@"
  fi
}

case "$action" in
  start)
    if [[ $(id -u) -eq 0 ]] && ! id "$user" >/dev/null 2>&1; then
      useradd --system --no-create-home --shell /usr/sbin/nologin "$user"
    fi
    [[ -f "$dir/data/postmaster.pid" ]] && as_user "$bin/pg_ctl" -D "$dir/data" -m immediate stop >/dev/null 2>&1 || true
    rm -rf "$dir"
    mkdir -p "$dir"
    [[ $(id -u) -eq 0 ]] && chown "$user" "$dir"
    as_user "$bin/initdb" -D "$dir/data" -U postgres --auth=trust -E UTF8 --locale=C.UTF-8 >"$dir/initdb.log"
    as_user "$bin/pg_ctl" -D "$dir/data" -l "$dir/server.log" -w -o \
      "-c listen_addresses='' -c unix_socket_directories='$dir' -c fsync=off -c synchronous_commit=off -c full_page_writes=off -c max_connections=200" \
      start >/dev/null
    echo "postgresql://postgres@/postgres?host=$dir"
    ;;
  stop)
    if [[ -f "$dir/data/postmaster.pid" ]]; then
      as_user "$bin/pg_ctl" -D "$dir/data" -m fast -w stop >/dev/null
    fi
    rm -rf "$dir"
    ;;
  *)
    echo "usage: $0 start|stop DIR" >&2
    exit 2
    ;;
esac
