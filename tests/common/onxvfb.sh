#!/usr/bin/env bash
# Runs a command on an Xvfb display of its own (no window manager), for tests that need what only
# an X server has, such as root window properties:
#
#   tests/common/onxvfb.sh COMMAND [ARGUMENT...]
#
# Xvfb picks a free display number itself (-displayfd), so runs beside other servers on the
# machine cannot take each other's number. The command's exit status is the script's.
set -uo pipefail

command -v Xvfb >/dev/null || { echo "onxvfb: Xvfb is missing; scripts/setup.sh installs it" >&2; exit 2; }
work=$(mktemp -d "${TMPDIR:-/tmp}/vismora-xvfb.XXXXXX")
xvfb_pid=''
cleanup() {
  [ -n "$xvfb_pid" ] && kill "$xvfb_pid" 2>/dev/null && wait "$xvfb_pid" 2>/dev/null
  rm -rf "$work"
}
trap cleanup EXIT
trap 'exit 1' INT TERM

Xvfb -displayfd 3 -screen 0 1280x1024x24 -dpi 96 -nolisten tcp 3>"$work/display" 2>"$work/xvfb.log" &
xvfb_pid=$!
for _ in $(seq 150); do
  grep -q '^[0-9]' "$work/display" 2>/dev/null && break
  kill -0 "$xvfb_pid" 2>/dev/null || break
  sleep 0.1
done
if ! grep -q '^[0-9]' "$work/display" 2>/dev/null; then
  echo "onxvfb: Xvfb did not start:" >&2
  cat "$work/xvfb.log" >&2
  exit 1
fi
export DISPLAY=:$(head -n1 "$work/display")
unset WAYLAND_DISPLAY DBUS_SESSION_BUS_ADDRESS QT_SCALE_FACTOR QT_SCREEN_SCALE_FACTORS
export QT_QPA_PLATFORM=xcb XDG_RUNTIME_DIR=$work
"$@"
