#!/usr/bin/env bash
# The program and the project's scripts started wrongly say what is wrong:
# no display, a bad option, a window manager that never takes the screen.
#   command_line_test.sh PROGRAM
set -uo pipefail
program=$1
top=$(cd "$(dirname "$0")/../.." && pwd)
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
fail() { echo "FAIL: $*" >&2; exit 1; }

# expect STATUS PATTERN COMMAND...: the command ends with STATUS and its output
# (standard output and error) matches PATTERN.
expect() {
    local status=$1 pattern=$2
    shift 2
    local out
    out=$("$@" 2>&1 </dev/null)
    local got=$?
    [ "$got" -eq "$status" ] || fail "$* ended with $got, not $status: $out"
    grep -qE -- "$pattern" <<<"$out" || fail "$* did not say /$pattern/: $out"
}

# Without a display the program names what is missing and how to start it.
expect 1 'DISPLAY is not set.*' env -u DISPLAY -u WAYLAND_DISPLAY "$program"
expect 1 'Start Velantis from a desktop session, or set DISPLAY' env -u DISPLAY -u WAYLAND_DISPLAY "$program"
expect 1 'cannot open the display ":987"' env DISPLAY=:987 "$program"
# In a Wayland session both ways to a screen are named.
expect 1 'cannot open the display ":987"; cannot open the Wayland display "velantis-no-such-wayland"' \
    env DISPLAY=:987 WAYLAND_DISPLAY=velantis-no-such-wayland "$program"
# A Wayland display that takes the connection and never answers: the program
# says so and ends within seconds instead of waiting on it for ever.
python3 -c '
import socket, sys, time
s = socket.socket(socket.AF_UNIX)
s.bind(sys.argv[1])
s.listen(4)
held = [s.accept()[0] for _ in range(4)]
time.sleep(120)' "$work/silent-wayland" &
silent=$!
for _ in $(seq 200); do [ -S "$work/silent-wayland" ] && break; sleep 0.05; done
expect 1 'the Wayland display ".*silent-wayland" took the connection but did not answer within 2 s' \
    env -u DISPLAY WAYLAND_DISPLAY="$work/silent-wayland" timeout 20 "$program"
kill "$silent" 2>/dev/null
# GTK's own GDK_BACKEND is named when it keeps the program off every display.
expect 1 'GDK_BACKEND=x11 lets the toolkit use only the backends it names.*DISPLAY is not set' \
    env -u DISPLAY GDK_BACKEND=x11 WAYLAND_DISPLAY=velantis-no-such-wayland "$program"
expect 1 'Unset GDK_BACKEND to let Velantis choose' \
    env -u DISPLAY GDK_BACKEND=x11 WAYLAND_DISPLAY=velantis-no-such-wayland "$program"
expect 1 'GDK_BACKEND=no-such-backend lets the toolkit use only the backends it names' \
    env DISPLAY="${DISPLAY:-:987}" GDK_BACKEND=no-such-backend "$program"
expect 0 '^Velantis [0-9]' "$program" --version

# The program ends when its display goes away, instead of waiting on its dead
# connections.
Xvfb -displayfd 3 -screen 0 800x600x24 -nolisten tcp 3>"$work/display" >/dev/null 2>&1 &
server=$!
for _ in $(seq 200); do [ -s "$work/display" ] && break; sleep 0.05; done
[ -s "$work/display" ] || fail "no X server of the test's own"
mkdir "$work/home"
cp "$program" "$work/velantis"
HOME="$work/home" DISPLAY=":$(cat "$work/display")" "$work/velantis" >"$work/log" 2>&1 &
started=$!
DISPLAY=":$(cat "$work/display")" timeout 30 xdotool search --sync --onlyvisible --name '^Velantis$' >/dev/null \
    || fail "the program's window never showed: $(cat "$work/log")"
{ kill -9 "$server"; wait "$server"; } 2>/dev/null
for _ in $(seq 200); do kill -0 "$started" 2>/dev/null || break; sleep 0.05; done
if kill -0 "$started" 2>/dev/null; then
    kill -9 "$started"
    fail "the program went on running without its display"
fi

# A bad option gets the usage, and nothing is built or installed.
expect 2 'usage: scripts/install.sh' "$top/scripts/install.sh" --prefix
expect 2 'usage: scripts/install.sh' "$top/scripts/install.sh" --prefix=
expect 2 'unknown option: --bogus' "$top/scripts/install.sh" --bogus
expect 2 'usage: scripts/test.sh' "$top/scripts/test.sh" --bogus
expect 2 'usage: scripts/fuzz.sh' "$top/scripts/fuzz.sh" soon
expect 2 'usage: scripts/with-xvfb.sh' "$top/scripts/with-xvfb.sh"

# The scripts that run a command in a session of their own read their options
# alike: a bad option, an option without its value or no command at all gets
# the usage and status 2 before any session starts; -h and --help print it.
for script in with-xvfb with-weston with-mutter; do
    usage="^usage: scripts/$script.sh \\["
    expect 2 'unknown option: --bogus' "$top/scripts/$script.sh" --bogus true
    expect 2 "$usage" "$top/scripts/$script.sh" --bogus true
    expect 2 'unknown option: -x$' "$top/scripts/$script.sh" -x -- true
    expect 2 "$usage" "$top/scripts/$script.sh"
    expect 2 "$usage" "$top/scripts/$script.sh" --
    expect 0 "$usage" "$top/scripts/$script.sh" -h
    "$top/scripts/$script.sh" --help 2>/dev/null | grep -qE "$usage" \
        || fail "$script.sh --help did not print the usage on standard output"
done
expect 2 'unknown option: --compositor=1' "$top/scripts/with-xvfb.sh" --compositor=1 true
expect 2 'unknown option: --xwayland=yes' "$top/scripts/with-weston.sh" --xwayland=yes true
expect 2 'option --size needs a value' "$top/scripts/with-mutter.sh" --size
expect 2 'not a size \(WxH\): abc$' "$top/scripts/with-mutter.sh" --size=abc true
expect 2 'not a size \(WxH\): 10x$' "$top/scripts/with-mutter.sh" --size 10x true
expect 2 'not a size \(WxH\): $' "$top/scripts/with-mutter.sh" --size= true
# What follows the command is the command's, even when it looks like an option
# of the script's own; "--" ends the script's options.
expect 0 '^\[--compositor\]\[-h\]\[--\]\[x\]$' \
    "$top/scripts/with-xvfb.sh" sh -c 'printf "[%s]" "$@"' sh --compositor -h -- x
expect 0 '^\[-h\]$' "$top/scripts/with-xvfb.sh" -- sh -c 'printf "[%s]" "$@"' sh -h

# What scripts/install.sh starts runs in a session of its own: a closed
# terminal does not end it.
# shellcheck source=../../scripts/common.sh
source "$top/scripts/common.sh"
start_detached sh -c 'ps -o sid= -p $$ >"$1.part" && mv "$1.part" "$1"' sh "$work/sid"
for _ in $(seq 200); do [ -e "$work/sid" ] && break; sleep 0.05; done
[ -e "$work/sid" ] || fail "the detached program never ran"
[ "$(tr -d ' ' <"$work/sid")" != "$(ps -o sid= -p $$ | tr -d ' ')" ] || fail "the detached program shares the session"

# A window manager that never takes the screen stops the run before the command.
mkdir "$work/bin"
printf '#!/bin/sh\necho "no screen for me" >&2\nexit 1\n' >"$work/bin/openbox"
chmod +x "$work/bin/openbox"
expect 1 'did not take the screen' env PATH="$work/bin:$PATH" "$top/scripts/with-xvfb.sh" touch "$work/ran"
[ ! -e "$work/ran" ] || fail "with-xvfb.sh ran the command without a window manager"
echo "command lines answered as expected"
