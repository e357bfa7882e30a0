#!/usr/bin/env bash
# run_under_weston.sh PROGRAM [ARGS...]
# Runs PROGRAM as a native Wayland client of a weston of its own (headless
# backend, its own runtime folder and socket), which is stopped afterwards.
# Fails with the program's exit code, or when the program printed anything on
# its standard error: under Wayland nothing is expected there (the X11-only
# code must stay quiet too), and that output is shown.
set -uo pipefail

runtime=$(mktemp -d "${TMPDIR:-/tmp}/quorvel-weston.XXXXXX") || exit 1
chmod 0700 "$runtime"
socket=wayland-quorvel
weston_pid=
stop() {
  if [ -n "$weston_pid" ]; then
    kill "$weston_pid" 2>/dev/null
    wait "$weston_pid" 2>/dev/null
  fi
  rm -rf "$runtime"
}
trap stop EXIT
trap 'exit 143' TERM INT

# No weston.ini of the user's; no idle blanking during a long test.
XDG_RUNTIME_DIR=$runtime weston --backend=headless-backend.so --socket="$socket" \
  --no-config --idle-time=0 --width=1024 --height=768 >"$runtime/weston.log" 2>&1 &
weston_pid=$!

for _ in $(seq 200); do
  [ -S "$runtime/$socket" ] && break
  if ! kill -0 "$weston_pid" 2>/dev/null; then
    echo "weston ended before it listened:" >&2
    cat "$runtime/weston.log" >&2
    exit 1
  fi
  sleep 0.05
done
if [ ! -S "$runtime/$socket" ]; then
  echo "weston made no socket within 10 seconds:" >&2
  cat "$runtime/weston.log" >&2
  exit 1
fi

# No X server to fall back on: whatever runs, runs on Wayland. The headless
# backend has no seat (no keyboard or pointer), and Qt 6.4's input method of
# the compositor's text-input protocol then dereferences a missing seat at the
# first key a line edit takes; Qt's own compose input method, which it falls
# back on where a compositor offers no text input, does without one.
env -u DISPLAY XDG_RUNTIME_DIR="$runtime" WAYLAND_DISPLAY="$socket" QT_QPA_PLATFORM=wayland QT_IM_MODULE=compose \
  "$@" 2>"$runtime/stderr"
status=$?
if [ -s "$runtime/stderr" ]; then
  echo "--- printed on standard error under Wayland:" >&2
  cat "$runtime/stderr" >&2
  [ "$status" -eq 0 ] && status=1
fi
exit "$status"
