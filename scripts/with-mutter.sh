#!/usr/bin/env bash
# Runs a command inside a fresh GNOME-like session: mutter as a headless
# Wayland compositor with one virtual monitor, XWayland started by mutter,
# and a session bus of its own on which mutter offers its D-Bus services
# (RemoteDesktop among them, which the tests drive the pointer through).
#   scripts/with-mutter.sh [--size WxH] COMMAND [ARGS...]
#     --size WxH   the virtual monitor's size in pixels (default 1280x800)
# The command sees WAYLAND_DISPLAY, DISPLAY and XAUTHORITY (XWayland),
# DBUS_SESSION_BUS_ADDRESS, XDG_RUNTIME_DIR and XDG_SESSION_TYPE=wayland, as
# in a GNOME session on Wayland.
#
# What mutter needs here, found by trying in a container with no GPU, no
# logind and no seat:
# - --headless: no seat, no logind and no input devices are asked for; with
#   no /dev/dri mutter draws in software (a surfaceless EGL renderer).
# - a session bus: mutter takes its names there and fails to start without
#   one. No system bus: mutter only warns that locale1 and colord are
#   missing.
# - nothing else to run: no XDG_SESSION_TYPE, no seat or logind variable.
#   Settings come from GSettings' memory backend, so that the desktop
#   settings of the user who runs this never change how mutter behaves, and
#   MUTTER_DEBUG_DISABLE_ANIMATIONS=1 turns off the window animations of
#   mutter's own desktop (without it a new window scales and fades in).
# mutter and the bus get SIGTERM when this script ends in any way, even
# killed outright (the parent-death signal); XWayland ends with mutter.
set -euo pipefail
# shellcheck source-path=SCRIPTDIR source=common.sh
source "$(dirname "${BASH_SOURCE[0]}")/common.sh"
parse_command_options "usage: scripts/with-mutter.sh [--size WxH] COMMAND [ARGS...]" --size= -- "$@"
# An empty "--size=" is a size given, and refused below.
size=${GIVEN_OPTIONS[size]-1280x800}
set -- "${COMMAND_LINE[@]}"
[[ "$size" =~ ^[1-9][0-9]*x[1-9][0-9]*$ ]] || { echo "not a size (WxH): $size" >&2; exit 2; }
for program in mutter Xwayland dbus-daemon xprop setpriv; do
    command -v "$program" >/dev/null || {
        echo "$program is not installed (apt-get install mutter xwayland dbus-daemon x11-utils util-linux)" >&2
        exit 1
    }
done

# remove_stale_x_locks PID: removes the X displays' lock files and sockets
# that name PID, an ended mutter; now and then mutter ends without them.
remove_stale_x_locks() {
    local lock number owner
    for lock in /tmp/.X*-lock; do
        # XWayland may be removing its own lock file meanwhile.
        owner=$(tr -d ' ' 2>/dev/null <"$lock") || continue
        [ "$owner" = "$1" ] || continue
        number=${lock#/tmp/.X}
        number=${number%-lock}
        rm -f "$lock" "/tmp/.X11-unix/X$number"
    done
}

workdir=$(mktemp -d)
cleanup() {
    local status=$?
    trap - EXIT INT TERM HUP
    if [ -n "${command_pid:-}" ]; then
        kill "$command_pid" 2>/dev/null || true
        wait "$command_pid" 2>/dev/null || true
    fi
    if [ -n "${mutter_pid:-}" ]; then
        # mutter ends XWayland on its way out.
        kill "$mutter_pid" 2>/dev/null || true
        wait "$mutter_pid" 2>/dev/null || true
        remove_stale_x_locks "$mutter_pid"
    fi
    if [ -n "${bus_pid:-}" ]; then
        kill "$bus_pid" 2>/dev/null || true
        wait "$bus_pid" 2>/dev/null || true
    fi
    rm -rf "$workdir"
    exit "$status"
}
trap cleanup EXIT
trap 'exit 130' INT
trap 'exit 143' TERM
trap 'exit 129' HUP

# Nothing of the session this script was started from leaks in: not its X
# server, nor its compositor, nor its bus, nor a backend forced on GTK, nor
# the name of its desktop.
unset DISPLAY WAYLAND_DISPLAY WAYLAND_SOCKET GDK_BACKEND DBUS_SESSION_BUS_ADDRESS XAUTHORITY \
    XDG_SESSION_TYPE XDG_CURRENT_DESKTOP XDG_SESSION_DESKTOP
export XDG_RUNTIME_DIR="$workdir/runtime"
mkdir -m 0700 "$XDG_RUNTIME_DIR"
socket=velantis-mutter
log="$workdir/mutter.log"

# started_with_parent COMMAND...: COMMAND, sent SIGTERM when this script ends.
started_with_parent() { setpriv --pdeathsig TERM "$@"; }

# A session bus that stays in the foreground of its own process, so that it
# is this script's child; it writes its address once it listens.
mkfifo "$workdir/bus-address"
started_with_parent dbus-daemon --session --address="unix:path=$XDG_RUNTIME_DIR/bus" --nofork --nopidfile \
    --print-address=3 \
    3>"$workdir/bus-address" >"$workdir/bus.log" 2>&1 &
bus_pid=$!
read -r -t 20 bus_address <"$workdir/bus-address" || {
    echo "the session bus (dbus-daemon) did not start:" >&2
    cat "$workdir/bus.log" >&2
    exit 1
}
export DBUS_SESSION_BUS_ADDRESS="$bus_address"

# Windows appear at once, as in weston's session: mutter's own map animation
# would scale and fade each new window in over a quarter of a second, and a
# pointer that does not move would not find the window once it is in place.
GSETTINGS_BACKEND=memory MUTTER_DEBUG_DISABLE_ANIMATIONS=1 \
    started_with_parent mutter --wayland --headless --virtual-monitor "$size" --wayland-display "$socket" \
    >"$log" 2>&1 &
mutter_pid=$!

socket_ready() { [ -S "$XDG_RUNTIME_DIR/$socket" ]; }
# mutter names the X display it opened for clients ("Using public X11
# display :0, (using :1 for managed services)") and keeps XWayland's
# authority file in the runtime folder.
x_display_of_log() { sed -n 's/^.*Using public X11 display \(:[0-9]\+\).*$/\1/p' "$log" 2>/dev/null | tail -n 1; }
x_authority() { compgen -G "$XDG_RUNTIME_DIR/.mutter-Xwaylandauth.*" | head -n 1; }
# The X display is ready once an X client gets in and finds mutter managing
# the screen, as in a desktop session.
x_ready() {
    local display authority
    display=$(x_display_of_log)
    authority=$(x_authority) || return 1
    [ -n "$display" ] && [ -n "$authority" ] || return 1
    [[ "$(DISPLAY="$display" XAUTHORITY="$authority" xprop -root _NET_SUPPORTING_WM_CHECK 2>/dev/null)" == *"window id"* ]]
}

wait_for 60 "$mutter_pid" "mutter did not open its Wayland socket" "$log" -- socket_ready
wait_for 60 "$mutter_pid" "mutter's X server (XWayland) did not take X clients managed by mutter" "$log" -- x_ready
export WAYLAND_DISPLAY="$socket"
DISPLAY=$(x_display_of_log)
XAUTHORITY=$(x_authority)
export DISPLAY XAUTHORITY

export XDG_SESSION_TYPE=wayland
export NO_AT_BRIDGE=1
export GTK_THEME=Adwaita
# In the background, so that a signal to this script ends the session at
# once; its standard input is still this script's.
"$@" <&0 &
command_pid=$!
set +e
wait "$command_pid"
status=$?
set -e
command_pid=
exit "$status"
