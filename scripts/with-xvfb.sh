#!/usr/bin/env bash
# Runs a command inside a fresh virtual X server with a small window manager,
# so that windows can be maximised and closed as on a desktop. The server
# refreshes its screen 60 times a second and reports each refresh through
# X Present, as a monitor's driver does.
#   scripts/with-xvfb.sh [--compositor] COMMAND [ARGS...]
#     --compositor   a compositing manager (picom, xrender backend) runs
set -euo pipefail
# shellcheck source-path=SCRIPTDIR source=common.sh
source "$(dirname "${BASH_SOURCE[0]}")/common.sh"
parse_command_options "usage: scripts/with-xvfb.sh [--compositor] COMMAND [ARGS...]" --compositor -- "$@"
compositor=${GIVEN_OPTIONS[compositor]:-0}
set -- "${COMMAND_LINE[@]}"

workdir=$(mktemp -d)
cleanup() {
    [ -n "${compositor_pid:-}" ] && kill "$compositor_pid" 2>/dev/null || true
    [ -n "${wm_pid:-}" ] && kill "$wm_pid" 2>/dev/null || true
    [ -n "${xvfb_pid:-}" ] && kill "$xvfb_pid" 2>/dev/null || true
    wait 2>/dev/null || true
    rm -rf "$workdir"
}
trap cleanup EXIT

mkfifo "$workdir/displayfd"
Xvfb -displayfd 3 -screen 0 1280x1024x24 -nolisten tcp -noreset 3>"$workdir/displayfd" >"$workdir/xvfb.log" 2>&1 &
xvfb_pid=$!
read -r -t 20 display_number <"$workdir/displayfd" || { echo "Xvfb did not start" >&2; cat "$workdir/xvfb.log" >&2; exit 1; }
export DISPLAY=":$display_number"

openbox --sm-disable >"$workdir/openbox.log" 2>&1 &
wm_pid=$!
wm_took_screen() { xprop -root _NET_SUPPORTING_WM_CHECK 2>/dev/null | grep -q "window id"; }
# picom names the window that holds the compositing manager's selection.
picom_runs() { xwininfo -root -children 2>/dev/null | grep -q '("picom" "picom")'; }

# Tests that maximise or close windows mean nothing without a window manager.
wait_for 10 "$wm_pid" "The window manager (openbox) did not take the screen of the virtual X server" \
    "$workdir/openbox.log" -- wm_took_screen

if [ "$compositor" -eq 1 ]; then
    # picom unredirects a full-screen window, as most compositors do, so that
    # a full-screen program draws to the screen itself.
    picom --backend xrender --unredir-if-possible --no-fading-openclose >"$workdir/picom.log" 2>&1 &
    compositor_pid=$!
    wait_for 10 "$compositor_pid" "The compositing manager (picom) did not start on the virtual X server" \
        "$workdir/picom.log" -- picom_runs
fi

export NO_AT_BRIDGE=1
export GTK_THEME=Adwaita
"$@"
