#!/usr/bin/env bash
# Runs a command inside a fresh Wayland session: a weston compositor on its
# headless backend (one 1280x1024 output drawn in memory, so that screenshots
# show what the clients drew), with a runtime folder of its own.
#   scripts/with-weston.sh [--xwayland] COMMAND [ARGS...]
#     --xwayland   weston offers an X server (XWayland) too; DISPLAY names it.
#                  Without it DISPLAY is unset, so that nothing reaches an X
#                  server from outside the session.
# The command finds the session through WAYLAND_DISPLAY and XDG_RUNTIME_DIR.
# Screenshots are allowed (weston-screenshooter); they land in the folder the
# screenshooter runs in.
set -euo pipefail
# shellcheck source-path=SCRIPTDIR source=common.sh
source "$(dirname "${BASH_SOURCE[0]}")/common.sh"
parse_command_options "usage: scripts/with-weston.sh [--xwayland] COMMAND [ARGS...]" --xwayland -- "$@"
xwayland=${GIVEN_OPTIONS[xwayland]:-0}
set -- "${COMMAND_LINE[@]}"
command -v weston >/dev/null || { echo "weston is not installed (apt-get install weston)" >&2; exit 1; }
if [ "$xwayland" -eq 1 ] && ! command -v Xwayland >/dev/null; then
    echo "XWayland is not installed (apt-get install xwayland)" >&2
    exit 1
fi

workdir=$(mktemp -d)
cleanup() {
    if [ -n "${weston_pid:-}" ]; then
        # weston ends its own clients and XWayland as it goes.
        kill "$weston_pid" 2>/dev/null || true
        wait "$weston_pid" 2>/dev/null || true
    fi
    rm -rf "$workdir"
}
trap cleanup EXIT

# Nothing of the session this script was started from leaks in: not its X
# server, nor its compositor, nor a backend forced on GTK.
unset DISPLAY WAYLAND_DISPLAY WAYLAND_SOCKET GDK_BACKEND
export XDG_RUNTIME_DIR="$workdir/runtime"
mkdir -m 0700 "$XDG_RUNTIME_DIR"
socket=velantis-weston
log="$workdir/weston.log"

# A desktop that is all there at once and stays: no fade-in at start, no
# window animations, no on-screen keyboard, no blanking or locking.
cat >"$workdir/weston.ini" <<'INI'
[shell]
startup-animation=none
animation=none
close-animation=none
focus-animation=none
locking=false

[input-method]
path=
INI
weston_args=(--backend=headless-backend.so --width=1280 --height=1024 --use-pixman
             --socket="$socket" --config="$workdir/weston.ini" --idle-time=0 --log="$log")
# weston lets only the clients it starts itself take screenshots, unless its
# debug protocol is on.
weston_args+=(--debug)
[ "$xwayland" -eq 1 ] && weston_args+=(--xwayland)
weston "${weston_args[@]}" >"$workdir/weston.out" 2>&1 &
weston_pid=$!

socket_ready() { [ -S "$XDG_RUNTIME_DIR/$socket" ]; }
# weston starts XWayland when the first X client comes, and says beforehand
# which display it listens on.
x_display_of_log() { sed -n 's/^.*xserver listening on display \(:[0-9]\+\).*$/\1/p' "$log" 2>/dev/null | tail -n 1; }
x_listening() { [ -n "$(x_display_of_log)" ]; }

wait_for 30 "$weston_pid" "weston did not open its Wayland socket" "$log" "$workdir/weston.out" -- socket_ready
export WAYLAND_DISPLAY="$socket"
if [ "$xwayland" -eq 1 ]; then
    wait_for 30 "$weston_pid" "weston did not start listening for X clients (XWayland)" "$log" "$workdir/weston.out" \
        -- x_listening
    DISPLAY=$(x_display_of_log)
    export DISPLAY
fi

export NO_AT_BRIDGE=1
export GTK_THEME=Adwaita
"$@"
