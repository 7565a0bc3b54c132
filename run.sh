#!/usr/bin/env bash
# Installs what is missing, builds, starts the service stand-in and the program. With no display the
# program runs on an X server of its own, and a screenshot of its window is saved once it has painted.
# RUN_SCREENSHOT_ONLY=1 ends everything after the screenshot; RUN_SKIP_BUILD=1 starts what is built
# without installing or building first (the script's own test, beside a test run that uses the build).
#
#   ./run.sh [--display :N]
#
# The display: --display when given, else $DISPLAY when set, else an X server of its own (:90 and up).
set -euo pipefail
cd "$(dirname "$0")"
root=$(pwd)

while (($#)); do
  case $1 in
    --display) export DISPLAY=${2:?--display needs a display such as :1}; shift 2 ;;
    --display=*) export DISPLAY=${1#--display=}; shift ;;
    *) echo "usage: ./run.sh [--display :N]" >&2; exit 2 ;;
  esac
done

if [[ "${RUN_SKIP_BUILD:-0}" != 1 ]]; then
  bash scripts/install-deps.sh
  bash scripts/build.sh ci
fi
binary="$root/build/ci/larkspan"
# larkspan:// links (the desktop sign-in's way back from the browser) open this build of the program.
"$binary" --register-scheme || echo "run: the larkspan:// scheme could not be registered" >&2

pids=()
assets_input=""
# Everything is started as the leader of a process group of its own (setsid; `$!` is then the group), so
# an end reaches what it started in turn: the program's web processes, the session bus and the helpers
# it activates. Whatever ended the script (Ctrl-C, SIGTERM from a process manager or `kill`, SIGHUP from a
# closed terminal), all of it ends, newest first: the page server when its input closes, the rest on
# SIGTERM; whatever is still there after 3 s is killed.
cleanup() {
  local pid alive
  trap '' INT TERM HUP
  [[ -n "$assets_input" ]] && exec {assets_input}>&-
  for ((i = ${#pids[@]} - 1; i >= 0; i--)); do
    kill -TERM -- "-${pids[i]}" 2>/dev/null || kill -TERM "${pids[i]}" 2>/dev/null || true
  done
  # By the clock, not by a count of naps: on a busy machine a nap lasts longer than asked.
  local deadline=$((${EPOCHREALTIME/./} + 3000000))
  while ((${EPOCHREALTIME/./} < deadline)); do
    alive=0
    for pid in "${pids[@]}"; do kill -0 -- "-$pid" 2>/dev/null && alive=1; done
    ((alive)) || break
    sleep 0.05
  done
  for pid in "${pids[@]}"; do kill -KILL -- "-$pid" 2>/dev/null || true; done
  wait 2>/dev/null || true
}
trap cleanup EXIT
trap 'exit 130' INT
trap 'exit 143' TERM
trap 'exit 129' HUP

if [[ -f service/server.mjs ]]; then
  data="${XDG_DATA_HOME:-$HOME/.local/share}/larkspan-service"
  mkdir -p "$data"
  setsid node service/server.mjs --data "$data" &
  pids+=($!)
  echo "run: service stand-in on 127.0.0.1:5066 (data in $data)"
  # The mail outbox answers only with the token the service keeps in its data folder (owner-only).
  echo "run: mail outbox: curl -H \"X-Larkspan-Dev-Token: \$(cat '$data/dev-outbox.token')\" http://127.0.0.1:5066/api/v1/dev/outbox"
fi

# The mails' links (confirming the address, resetting the password) open the web pages in a browser at
# 127.0.0.1:5065, the address the service writes into them: the export is served there by the window's
# own asset rule. That server ends when its input closes, that is when this script ends.
assets="$root/build/ci/larkspan_asset_server"
if [[ -x "$assets" && -d web/out ]]; then
  exec {assets_input}> >(exec setsid "$assets" --root "$root/web/out" --port 5065 >/dev/null)
  pids+=($!)
  echo "run: the mail links' pages on http://127.0.0.1:5065"
else
  echo "run: $assets or web/out is missing: the mail links' pages are not served" >&2
fi

if [[ -n "${DISPLAY:-}" ]]; then
  # Without a session bus the desktop libraries would launch one of their own that outlives us: the
  # program then gets a bus that ends with it.
  bus=()
  if [[ -z "${DBUS_SESSION_BUS_ADDRESS:-}" && ! -S "${XDG_RUNTIME_DIR:-/nonexistent}/bus" ]]; then
    bus=(dbus-run-session --)
  fi
  setsid "${bus[@]}" "$binary" &
  pids+=($!)
  wait "${pids[-1]}"
  exit $?
fi

# No display: an X server of our own.
for ((n = 90; n < 200; n++)); do
  [[ -e /tmp/.X$n-lock || -e /tmp/.X11-unix/X$n ]] || break
done
# Its heap keeps what it has had: with the allocator's defaults, some servers gave memory back after every
# frame's pixmap and faulted it in again on the next, and scrolling stalled for seconds.
GLIBC_TUNABLES=glibc.malloc.mmap_threshold=33554432:glibc.malloc.trim_threshold=1073741824 \
  setsid Xvfb ":$n" -screen 0 1920x1200x24 -nolisten tcp >/dev/null 2>&1 &
pids+=($!)
export DISPLAY=":$n" NO_AT_BRIDGE=1
for _ in $(seq 100); do [[ -e /tmp/.X11-unix/X$n ]] && break; sleep 0.1; done

setsid dbus-run-session -- "$binary" &
app=$!
pids+=($app)

title="Larkspan - Task Execution Companion"
shot="$root/build/run-screenshot.png"
window=""
# The window is up once X knows it; it has painted once its picture is no longer one flat colour.
for _ in $(seq 600); do
  kill -0 "$app" 2>/dev/null || { echo "run: the program ended early" >&2; exit 1; }
  if [[ -z "$window" ]]; then
    window=$(xwininfo -root -children 2>/dev/null | awk -v t="\"$title\":" 'index($0, t) {print $1; exit}')
  fi
  if [[ -n "$window" ]] && import -window "$window" "$shot" 2>/dev/null; then
    colours=$(convert "$shot" -format '%k' info: 2>/dev/null || echo 1)
    ((colours > 2)) && break
  fi
  sleep 0.1
done
[[ -n "$window" ]] || { echo "run: the window \"main\" did not appear" >&2; exit 1; }
echo "run: screenshot of the window saved to $shot"

if [[ "${RUN_SCREENSHOT_ONLY:-0}" == 1 ]]; then
  exit 0
fi
echo "run: running on display $DISPLAY; Ctrl-C (or SIGTERM/SIGHUP to this script) ends everything it started"
wait "$app"
