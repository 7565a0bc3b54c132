#!/usr/bin/env bash
# Runs a command on a loopback of its own (a network namespace), so suites that listen on the fixed ports
# (5065, 5066) run side by side. As root `unshare -n` makes it; other users need user namespaces
# (`unshare -rn`). Where neither works the command runs on the machine's loopback, one at a time with the
# other commands started through this script (a lock), and says so; LARKSPAN_SHARED_LOOPBACK=1 asks for
# that on any machine, LARKSPAN_LOOPBACK_LOCK names another lock file.
#
#   scripts/own-loopback.sh COMMAND...
#   scripts/own-loopback.sh --check     exit 0 when a loopback of its own can be made here
set -uo pipefail

namespace_flags() {
  local flags
  [[ "${LARKSPAN_SHARED_LOOPBACK:-0}" == 1 ]] && return 1
  for flags in -n -rn; do
    [[ $flags == -n && $(id -u) -ne 0 ]] && continue
    if unshare "$flags" sh -c 'ip link set lo up' >/dev/null 2>&1; then
      printf "%s\n" "$flags"
      return 0
    fi
  done
  return 1
}

if [[ "${1:-}" == --check ]]; then
  namespace_flags >/dev/null
  exit
fi
(($#)) || { echo "usage: scripts/own-loopback.sh COMMAND..." >&2; exit 2; }

if flags=$(namespace_flags); then
  # unshare and bash exec in place: the command keeps this process, and with it the signals sent to it.
  exec unshare "$flags" bash -c 'ip link set lo up && exec "$@"' own-loopback "$@"
fi

lock=${LARKSPAN_LOOPBACK_LOCK:-"${TMPDIR:-/tmp}/larkspan-shared-loopback-$(id -u).lock"}
exec {fd}>>"$lock"
if ! flock -n "$fd"; then
  echo "own-loopback: no network namespace here; waiting for the other suite on the shared loopback ($*)" >&2
  flock "$fd"
fi
# The command runs without the lock's descriptor, so nothing it leaves running (a detached daemon) keeps
# the next suite waiting; this script holds the lock until the command ends, and passes signals on.
"$@" {fd}>&- &
child=$!
trap 'kill -TERM "$child" 2>/dev/null' TERM INT HUP
while :; do
  wait "$child"
  code=$?
  kill -0 "$child" 2>/dev/null || exit "$code"
done
