#!/usr/bin/env bash
# The Debian package that scripts/package.sh makes: its fields, the
# dependencies dpkg-shlibdeps worked out, its files and what they hold. As root
# the package is then installed, the installed program is started under the X
# server the suite runs in (DISPLAY) and closed with SIGTERM, and the package
# is removed and purged again. Without root that part is skipped (status 77).
# While another apt or dpkg holds the package database, each change to it waits
# for the lock, up to five minutes; a package this test installed is purged
# however the test ends.
#   package_test.sh BUILD_DIR VERSION    (package.sh's build folder, the project's version)
set -euo pipefail
build_dir=$1
version=$2
top=$(cd "$(dirname "$0")/../.." && pwd)
work=$(mktemp -d)
installed_here=0
settings_beside_program=/usr/bin/velantis.ini
settings_existed=1
lock_wait=300 # seconds a change to the package database waits for another apt or dpkg

# dpkg with the given arguments, run again while another apt or dpkg holds the
# package database's lock, until lock_wait seconds have passed; its output and
# status are those of its last run. (dpkg itself cannot wait, and flock(1)
# cannot see the lock: dpkg and apt take it with fcntl.)
dpkg_waiting() {
    local deadline=$((SECONDS + lock_wait)) status attempt="$work/dpkg-attempt.log"
    while :; do
        status=0
        dpkg "$@" >"$attempt" 2>&1 || status=$?
        if [ "$status" -eq 0 ] || ! grep -q 'was locked by another process' "$attempt" \
            || [ "$SECONDS" -ge "$deadline" ]; then
            cat "$attempt"
            return "$status"
        fi
        sleep 5
    done
}

cleanup() {
    if [ "$installed_here" -eq 1 ]; then
        dpkg_waiting --purge velantis >/dev/null 2>&1 || echo "could not purge the velantis package" >&2
    fi
    # A settings file the program wrongly left in /usr/bin is not left there.
    if [ "$settings_existed" -eq 0 ] && [ -e "$settings_beside_program" ]; then
        rm -f "$settings_beside_program"
        echo "removed $settings_beside_program, which the installed program wrote"
    fi
    rm -rf "$work"
}
trap cleanup EXIT
# Stopped by a signal (an interrupt, a test runner's time limit), it still cleans up.
trap 'exit 130' INT
trap 'exit 143' TERM HUP
fail() { echo "FAIL: $*" >&2; exit 1; }
trap 'echo "FAIL: line $LINENO: $BASH_COMMAND ended with an error" >&2' ERR

# As root the package is installed and its program started on the suite's X server.
[ "$(id -u)" -ne 0 ] || [ -n "${DISPLAY:-}" ] || fail "DISPLAY is not set: run the suite under scripts/with-xvfb.sh"

"$top/scripts/package.sh" --build-dir "$build_dir" >"$work/package.out" 2>"$work/package.err" \
    || { cat "$work/package.out" "$work/package.err" >&2; fail "scripts/package.sh ended with an error"; }
deb=$(tail -n 1 "$work/package.out")
[[ "$deb" == /*.deb ]] && [ -f "$deb" ] || fail "package.sh's last line is not a package's path: $deb"
grep -q '^== lintian ' "$work/package.out" || fail "package.sh did not run lintian"
sed -n '/^== lintian /,$p' "$work/package.out" # lintian's warnings, if any, into the test's log

# The fields.
field() { dpkg-deb --field "$deb" "$1"; }
expect_field() {
    local got
    got=$(field "$1")
    [ "$got" = "$2" ] || fail "field $1: \"$got\", not \"$2\""
}
expect_field Package velantis
expect_field Version "$version"
expect_field Maintainer "Velantis developers <developers@velantis.invalid>"
expect_field Section science
expect_field Architecture "$(dpkg --print-architecture)"
field Description | sed -n 1p | grep -q '[a-z]' || fail "no description"
[ "$(field Description | wc -l)" -ge 3 ] || fail "no extended description"

# The files, exactly these, owned by root, the program executable.
dpkg-deb --contents "$deb" >"$work/contents"
awk '$1 !~ /^d/ { print $6 }' "$work/contents" | sort >"$work/files"
sort >"$work/expected" <<'EOF'
./etc/xdg/velantis/velantis.ini
./usr/bin/velantis
./usr/share/applications/org.velantis.Velantis.desktop
./usr/share/doc/velantis/changelog.gz
./usr/share/doc/velantis/copyright
./usr/share/doc/velantis/data-file.md
./usr/share/doc/velantis/development.md
./usr/share/doc/velantis/manual.md
./usr/share/doc/velantis/timing.md
./usr/share/icons/hicolor/scalable/apps/org.velantis.Velantis.svg
./usr/share/man/man1/velantis.1.gz
./usr/share/metainfo/org.velantis.Velantis.metainfo.xml
EOF
diff -u "$work/expected" "$work/files" || fail "the package's files differ from the expected ones (above)"
awk '$2 != "root/root" { bad = 1; print } END { exit bad }' "$work/contents" || fail "files not owned by root"
grep -q '^-rwxr-xr-x .* \./usr/bin/velantis$' "$work/contents" || fail "/usr/bin/velantis is not executable"
# The lab's defaults are a configuration file: dpkg keeps a lab's edits on an
# upgrade and asks before replacing them.
lab_defaults=/etc/xdg/velantis/velantis.ini
grep -q '^-rw-r--r-- .* \./etc/xdg/velantis/velantis\.ini$' "$work/contents" || fail "$lab_defaults is not 0644"
[ "$(dpkg-deb --info "$deb" conffiles)" = "$lab_defaults" ] \
    || fail "the package's conffiles: $(dpkg-deb --info "$deb" conffiles 2>&1)"

# Every library the program links is named in Depends, through the package
# that holds it on this machine; the C library with the least version that
# dpkg-shlibdeps found the program to need.
dpkg-deb -x "$deb" "$work/root"
program="$work/root/usr/bin/velantis"
depends=", $(field Depends),"
owner_of() { # LIBRARY_PATH: the package holding it (merged /usr: either spelling)
    { dpkg -S "$1" 2>/dev/null || dpkg -S "${1#/usr}" 2>/dev/null || dpkg -S "/usr$1" 2>/dev/null; } \
        | sed -n '1s/^\([^:,]*\).*/\1/p'
}
needed=$(readelf -d "$program" | sed -n 's/.*(NEEDED).*\[\(.*\)\]$/\1/p')
[ -n "$needed" ] || fail "no libraries needed by the program: readelf says nothing"
for library in $needed; do
    path=$(ldconfig -p | awk -v lib="$library" '$1 == lib && !found { print $NF; found = 1 }')
    [ -n "$path" ] || fail "$library is not known to ldconfig"
    package=$(owner_of "$path")
    [ -n "$package" ] || fail "no package holds $path"
    [[ "$depends" == *", $package ("* || "$depends" == *", $package,"* ]] \
        || fail "Depends does not name $package (for $library): $depends"
done
[[ "$depends" == *", libc6 (>= "* ]] || fail "Depends has no least version of libc6: $depends"
echo "Depends: $(field Depends)"

# What the files hold: the desktop entry starts /usr/bin/velantis (not the
# staging folder), the program is stripped and runs, the changelog's latest
# entry is this version.
desktop="$work/root/usr/share/applications/org.velantis.Velantis.desktop"
exec_line=$(grep '^Exec=' "$desktop")
[ "$exec_line" = 'Exec="/usr/bin/velantis"' ] || fail "desktop entry: $exec_line"
said=$(desktop-file-validate "$desktop" 2>&1) || fail "desktop entry: $said"
[ -z "$said" ] || fail "desktop entry: $said"
if grep -rlI -F "$build_dir" "$work/root"; then fail "the files above name the build folder"; fi
file -b "$program" | grep -q ', stripped$' || fail "program not stripped: $(file -b "$program")"
"$program" --version | grep -qF "($version)" || fail "the packaged program says $("$program" --version)"
zcat "$work/root/usr/share/doc/velantis/changelog.gz" >"$work/changelog"
[ "$(dpkg-parsechangelog -l "$work/changelog" -S Version)" = "$version" ] || fail "changelog's latest entry"

if [ "$(id -u)" -ne 0 ]; then
    echo "SKIP: the package is built and checked; installing it needs root"
    exit 77
fi

# Never over a velantis the machine already has.
status=$(dpkg-query -W -f='${db:Status-Status}' velantis 2>/dev/null || true)
if [ -n "$status" ] && [ "$status" != "not-installed" ]; then
    fail "a velantis package is on this machine already ($status): the test does not replace it;" \
        "remove it with dpkg --purge velantis and run the test again"
fi
[ ! -e /usr/bin/velantis ] || fail "/usr/bin/velantis exists outside the package: the test does not replace it"
[ ! -e "$lab_defaults" ] || fail "$lab_defaults exists outside the package: the test does not replace it"
[ -e "$settings_beside_program" ] || settings_existed=0

installed_here=1
if ! dpkg_waiting -i "$deb" >"$work/dpkg.log" 2>&1; then
    grep -q 'dependency problems' "$work/dpkg.log" || { cat "$work/dpkg.log" >&2; fail "dpkg -i"; }
    DEBIAN_FRONTEND=noninteractive apt-get -o DPkg::Lock::Timeout="$lock_wait" install -f -y -q \
        >>"$work/dpkg.log" 2>&1 \
        || { cat "$work/dpkg.log" >&2; fail "apt-get install -f"; }
fi
[ "$(dpkg-query -W -f='${db:Status-Abbrev}' velantis)" = "ii " ] || { cat "$work/dpkg.log" >&2; fail "not installed"; }
dpkg -L velantis >"$work/installed"
[ -x /usr/bin/velantis ] && [ ! -L /usr/bin/velantis ] || fail "/usr/bin/velantis is not the program file"

# The installed program, with a home of its own, shows its window and ends
# in order, with status 0, on SIGTERM. It reads the lab's defaults from
# /etc/xdg: a switch there that is none is named at the start, in a message
# beside the window.
sed -i 's/^show_fixation_point=1$/show_fixation_point=sometimes/' "$lab_defaults"
grep -qx 'show_fixation_point=sometimes' "$lab_defaults" || fail "$lab_defaults sets no show_fixation_point=1"
home="$work/home"
mkdir -p "$home"
env -u XDG_CONFIG_DIRS HOME="$home" XDG_CONFIG_HOME="$home/.config" XDG_DATA_HOME="$home/.local/share" \
    XDG_CACHE_HOME="$home/.cache" /usr/bin/velantis >"$work/program.log" 2>&1 &
pid=$!
timeout 30 xdotool search --sync --onlyvisible --all --pid "$pid" --name '^Velantis$' >/dev/null \
    || { kill -9 "$pid" 2>/dev/null; fail "the installed program's window did not show: $(cat "$work/program.log")"; }
windows=0
for _ in $(seq 300); do
    windows=$(xdotool search --onlyvisible --all --pid "$pid" --name '^Velantis$' 2>/dev/null | wc -l)
    [ "$windows" -ge 2 ] && break
    sleep 0.1
done
[ "$windows" -ge 2 ] || { kill -9 "$pid"; fail "no message named the lab's unknown switch: the program did not read $lab_defaults"; }
cp "$work/root$lab_defaults" "$lab_defaults"
kill -TERM "$pid"
timeout 30 tail --pid="$pid" -f /dev/null \
    || { kill -9 "$pid"; fail "the installed program did not end within 30 s of SIGTERM"; }
program_status=0
wait "$pid" || program_status=$?
[ "$program_status" -eq 0 ] || fail "the installed program ended with $program_status: $(cat "$work/program.log")"
# A program under /usr takes the lab's defaults from /etc/xdg and writes a
# user's file only for options the user changed: a close without changes
# writes nothing, neither in the user's folder nor beside itself nor over the
# lab's file.
[ ! -e "$home/.config/velantis/velantis.ini" ] \
    || fail "a close without changes wrote $(cat "$home/.config/velantis/velantis.ini")"
[ "$settings_existed" -eq 1 ] || [ ! -e "$settings_beside_program" ] || fail "the program wrote $settings_beside_program"
cmp -s "$lab_defaults" "$work/root$lab_defaults" || fail "$lab_defaults is not the package's"

# Removed, none of its files stays but the lab's defaults; purged, they go too
# and dpkg forgets it.
dpkg_waiting -r velantis >>"$work/dpkg.log" 2>&1 || { cat "$work/dpkg.log" >&2; fail "dpkg -r"; }
[ ! -e /usr/bin/velantis ] || fail "/usr/bin/velantis is still there after dpkg -r"
while read -r path; do
    [ "$path" = "$lab_defaults" ] || [ -d "$path" ] || [ ! -e "$path" ] || fail "$path is still there after dpkg -r"
done <"$work/installed"
[ -f "$lab_defaults" ] || fail "dpkg -r removed the lab's defaults $lab_defaults"
dpkg_waiting --purge velantis >>"$work/dpkg.log" 2>&1 || { cat "$work/dpkg.log" >&2; fail "dpkg --purge"; }
[ ! -e "$lab_defaults" ] || fail "$lab_defaults is still there after dpkg --purge"
status=$(dpkg-query -W -f='${db:Status-Status}' velantis 2>/dev/null || true)
[ -z "$status" ] || [ "$status" = "not-installed" ] || fail "after purging, dpkg has velantis as $status"
installed_here=0
echo "installed, started, closed and removed: $deb"
