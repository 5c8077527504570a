#!/usr/bin/env bash
# scripts/install.sh for a user whose PATH lacks the prefix's bin folder: it
# says how to start the program (its full path, the line for ~/.profile, the
# application menu) and says nothing of the kind when the folder is on PATH;
# --uninstall then leaves no installed file behind.
#   install_script_test.sh BUILD_DIR    (install.sh's release build folder)
set -euo pipefail
build_dir=$1
top=$(cd "$(dirname "$0")/../.." && pwd)
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
fail() { echo "FAIL: $*" >&2; exit 1; }
trap 'echo "FAIL: line $LINENO: $BASH_COMMAND ended with an error" >&2' ERR

home="$work/home"
mkdir -p "$home"
# A PATH without the test's folders; the menu's folders as a desktop without
# XDG settings has them.
base_path=$PATH
run_install() { # OUTPUT PATH_VALUE ARGS...
    local output=$1 path_value=$2
    shift 2
    env -u XDG_DATA_HOME -u XDG_DATA_DIRS HOME="$home" PATH="$path_value" \
        "$top/scripts/install.sh" --no-start --build-dir "$build_dir" "$@" >"$output" 2>&1 \
        || { cat "$output" >&2; fail "install.sh $* ended with an error"; }
}
has_line() { grep -qxF -- "$2" "$1" || { cat "$1" >&2; fail "install.sh did not say: $2"; }; }
lacks() { ! grep -qF -- "$2" "$1" || { cat "$1" >&2; fail "install.sh said: $2"; }; }

# The default prefix (~/.local) is read by the desktop's menu; the line for
# ~/.profile names it through $HOME.
run_install "$work/default.out" "$base_path"
prefix="$home/.local"
# The release build (made here from nothing when the build folder is new, as
# in a fresh clone) prints no compiler warning.
lacks "$work/default.out" "warning:"
has_line "$work/default.out" "$prefix/bin is not on your PATH, so the command velantis alone is not found."
has_line "$work/default.out" "    $prefix/bin/velantis"
has_line "$work/default.out" '    export PATH="$HOME/.local/bin:$PATH"'
has_line "$work/default.out" "Velantis is also in your desktop's application menu."
"$prefix/bin/velantis" --version | grep -q '^Velantis ' || fail "the hint's full path does not start the program"

# Another prefix is named as it is; the menu does not read it, and the hint
# says so instead of promising a menu entry.
other="$work/lab tools"
run_install "$work/other.out" "$base_path" --prefix "$other"
has_line "$work/other.out" "$other/bin is not on your PATH, so the command velantis alone is not found."
has_line "$work/other.out" "    $other/bin/velantis"
has_line "$work/other.out" "    export PATH=\"$other/bin:\$PATH\""
has_line "$work/other.out" "Your desktop's application menu does not read $other/share, so Velantis is not listed there."
lacks "$work/other.out" "also in your desktop's application menu"
# The line for ~/.profile works as it is printed.
profile_line=$(sed -n 's/^    \(export PATH=.*\)$/\1/p' "$work/other.out")
[ "$(env -i PATH=/usr/bin:/bin bash -c "$profile_line; command -v velantis")" = "$other/bin/velantis" ] \
    || fail "after \"$profile_line\" the command velantis is not $other/bin/velantis"

# With the folder on PATH there is nothing to say.
run_install "$work/on_path.out" "$other/bin:$base_path" --prefix "$other"
has_line "$work/on_path.out" "Velantis installed: $other/bin/velantis"
for said in "not on your PATH" "export PATH" "application menu"; do lacks "$work/on_path.out" "$said"; done

# --uninstall removes every file it installed and the folders that held only
# them; a folder that also holds a file of the user's stays with that file.
mkdir -p "$prefix/share/applications"
echo "[Desktop Entry]" >"$prefix/share/applications/users-own.desktop"
for removed in "$prefix" "$other"; do
    env HOME="$home" "$top/scripts/install.sh" --uninstall --prefix "$removed" >/dev/null
    left=$(find "$removed" -mindepth 1 -not -path "$prefix/share" -not -path "$prefix/share/applications" \
        -not -path "$prefix/share/applications/users-own.desktop")
    [ -z "$left" ] || fail "--uninstall left: $left"
done
[ -f "$prefix/share/applications/users-own.desktop" ] || fail "--uninstall removed a file of the user's"

# --build-dir without a folder gets the usage, and nothing is built.
if out=$("$top/scripts/install.sh" --build-dir 2>&1); then fail "--build-dir without a folder was taken"; fi
grep -q '^usage: scripts/install.sh' <<<"$out" || fail "--build-dir without a folder: $out"
echo "install.sh: hints checked"
