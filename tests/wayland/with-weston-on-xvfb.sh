#!/usr/bin/env bash
# Runs a command inside a Wayland session that has a mouse: a weston
# compositor on its X11 backend, in a window of a fresh virtual X server
# (Xvfb) of its own. weston's headless backend has no seat at all, so no
# client of it ever sees a button; here weston takes the X server's pointer
# as its seat's, and XTest input made on that X server (DISPLAY) reaches
# weston's clients as a mouse's would. The kiosk shell puts every window at
# the output's origin, full screen, and weston's window lies at the X
# server's origin with no window manager there: a point of the client's
# window is the same point of the X screen.
#   tests/wayland/with-weston-on-xvfb.sh COMMAND [ARGS...]
# The command finds the compositor through WAYLAND_DISPLAY and
# XDG_RUNTIME_DIR, and the X server that feeds it input through DISPLAY.
set -euo pipefail
# shellcheck source-path=SCRIPTDIR source=../../scripts/common.sh
source "$(dirname "${BASH_SOURCE[0]}")/../../scripts/common.sh"
parse_command_options "usage: tests/wayland/with-weston-on-xvfb.sh COMMAND [ARGS...]" -- "$@"
set -- "${COMMAND_LINE[@]}"
command -v weston >/dev/null || { echo "weston is not installed (apt-get install weston)" >&2; exit 1; }

workdir=$(mktemp -d)
cleanup() {
    [ -n "${weston_pid:-}" ] && kill "$weston_pid" 2>/dev/null || true
    [ -n "${weston_pid:-}" ] && wait "$weston_pid" 2>/dev/null || true
    [ -n "${xvfb_pid:-}" ] && kill "$xvfb_pid" 2>/dev/null || true
    [ -n "${xvfb_pid:-}" ] && wait "$xvfb_pid" 2>/dev/null || true
    rm -rf "$workdir"
}
trap cleanup EXIT

unset DISPLAY WAYLAND_DISPLAY WAYLAND_SOCKET GDK_BACKEND
mkfifo "$workdir/displayfd"
Xvfb -displayfd 3 -screen 0 1280x1024x24 -nolisten tcp -noreset 3>"$workdir/displayfd" >"$workdir/xvfb.log" 2>&1 &
xvfb_pid=$!
read -r -t 20 display_number <"$workdir/displayfd" || { echo "Xvfb did not start" >&2; cat "$workdir/xvfb.log" >&2; exit 1; }
export DISPLAY=":$display_number"

export XDG_RUNTIME_DIR="$workdir/runtime"
mkdir -m 0700 "$XDG_RUNTIME_DIR"
socket=velantis-weston-x
log="$workdir/weston.log"
cat >"$workdir/weston.ini" <<'INI'
[core]
shell=kiosk-shell.so

[input-method]
path=
INI
weston --backend=x11-backend.so --width=1280 --height=1024 --use-pixman --socket="$socket" \
    --config="$workdir/weston.ini" --idle-time=0 --log="$log" >"$workdir/weston.out" 2>&1 &
weston_pid=$!
socket_ready() { [ -S "$XDG_RUNTIME_DIR/$socket" ]; }
wait_for 30 "$weston_pid" "weston did not open its Wayland socket" "$log" "$workdir/weston.out" -- socket_ready
export WAYLAND_DISPLAY="$socket"

export NO_AT_BRIDGE=1
export GTK_THEME=Adwaita
"$@"
