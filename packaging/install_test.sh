#!/usr/bin/env bash
# install_test.sh BUILD PREFIX ENV_FILE UNIT_DIR LOGROTATE — installs BUILD into a
# temporary DESTDIR and checks the tree: the installed server runs, the
# unit names the installed executable and settings file and keeps its
# sandbox, a second install keeps the administrator's settings, and
# systemd-analyze finds nothing wrong with the unit, and the logrotate rule
# names the unit's log and signals the unit (logrotate reads it, when present).
set -euo pipefail
build=$1 prefix=$2 env_file=$3 unit_dir=$4 logrotate=$5
root=$(mktemp -d)
trap 'rm -rf "$root"' EXIT
fail() {
  echo "install_tree: $*" >&2
  exit 1
}

DESTDIR=$root cmake --install "$build" >/dev/null
bin=$root$prefix/bin/scostat
unit=$root$unit_dir/scostat.service
[[ -x $bin ]] || fail "no executable at $bin"
"$bin" --version | grep -q '^scostat ' || fail "the installed server does not run"
[[ -f $unit ]] || fail "no unit at $unit"
[[ -f $root$env_file ]] || fail "no settings at $root$env_file"
grep -qx "ExecStart=$prefix/bin/scostat" "$unit" || fail "ExecStart is not the installed server"
grep -qx "EnvironmentFile=-$env_file" "$unit" || fail "EnvironmentFile is not the installed one"
for setting in DynamicUser=yes StateDirectory=scostat ProtectSystem=strict NoNewPrivileges=yes \
  PrivateTmp=yes CapabilityBoundingSet= 'RestrictAddressFamilies=AF_INET AF_INET6 AF_UNIX'; do
  grep -qx "$setting" "$unit" || fail "the unit lacks $setting"
done

rule=$root$logrotate
[[ -f $rule ]] || fail "no logrotate rule at $rule"
grep -q '^/var/lib/scostat/server.log {$' "$rule" || fail "the logrotate rule names another file"
grep -q 'systemctl kill --kill-whom=main --signal=USR1 scostat.service' "$rule" ||
  fail "the logrotate rule does not send SIGUSR1 to the unit"
if command -v logrotate >/dev/null; then
  logrotate --debug --state "$root/logrotate.state" "$rule" >/dev/null 2>&1 ||
    fail "logrotate does not read the rule"
fi

echo "LOG_LEVEL=debug" >"$root$env_file"
DESTDIR=$root cmake --install "$build" >/dev/null
grep -qx "LOG_LEVEL=debug" "$root$env_file" || fail "a second install replaced the settings"

# systemd checks every directive; the copy starts the server where this
# install put it.
if command -v systemd-analyze >/dev/null; then
  mkdir "$root/check"
  sed "s|^ExecStart=.*|ExecStart=$bin|" "$unit" >"$root/check/scostat.service"
  systemd-analyze verify "$root/check/scostat.service" || fail "systemd-analyze verify"
fi
echo "install_tree: ok"
