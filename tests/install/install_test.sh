#!/usr/bin/env bash
# Installs the build into temporary prefixes, directly and staged through
# DESTDIR, and checks that the files land where desktops look for them, that
# the desktop entry starts the program by its path under the prefix (never
# under the staging folder) and that the desktop data validates.
#   install_test.sh BUILD_DIR
set -euo pipefail
build_dir=$(realpath "$1")
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
fail() { echo "FAIL: $*" >&2; exit 1; }
trap 'echo "FAIL: line $LINENO: $BASH_COMMAND ended with an error" >&2' ERR

# check_installed ROOT EXEC_LINE: the installed files under ROOT (the prefix,
# or its copy in the staging folder) and the desktop entry's exact Exec line.
check_installed() {
    local root=$1 expected_exec=$2
    [ -x "$root/lib/velantis/velantis" ] || fail "program not in $root/lib/velantis"
    [ -L "$root/bin/velantis" ] || fail "no link in $root/bin"
    [ "$(readlink -f "$root/bin/velantis")" = "$(readlink -f "$root/lib/velantis/velantis")" ] \
        || fail "$root/bin/velantis points elsewhere"
    local desktop="$root/share/applications/org.velantis.Velantis.desktop"
    local icon="$root/share/icons/hicolor/scalable/apps/org.velantis.Velantis.svg"
    local metainfo="$root/share/metainfo/org.velantis.Velantis.metainfo.xml"
    local file
    for file in "$desktop" "$icon" "$metainfo" "$root/share/man/man1/velantis.1.gz" \
        "$root/share/doc/velantis/copyright" "$root/share/doc/velantis/changelog.gz" \
        "$root/share/doc/velantis/manual.md"; do
        [ -f "$file" ] || fail "missing $file"
    done

    # Not even a hint: a hint is what a software centre's reviewer sees first.
    local said
    said=$(desktop-file-validate "$desktop" 2>&1) || fail "desktop entry under $root: $said"
    [ -z "$said" ] || fail "desktop entry under $root: $said"
    appstreamcli validate --no-net "$metainfo" >/dev/null || { appstreamcli validate --no-net "$metainfo"; fail "metainfo"; }
    grep -q "^Icon=org.velantis.Velantis$" "$desktop" || fail "icon name"
    local exec_line
    exec_line=$(grep '^Exec=' "$desktop")
    [ "$exec_line" = "$expected_exec" ] || fail "desktop entry under $root: $exec_line, not $expected_exec"

    local version product_version
    version=$("$root/bin/velantis" --version) # "Velantis 2.0 (2.0.0.0)"
    product_version=$(echo "$version" | cut -d' ' -f2)
    grep -q "<release version=\"$product_version\" date=\"[0-9]\{4\}-[0-9][0-9]-[0-9][0-9]\"" "$metainfo" \
        || fail "metainfo has no release $product_version"
    echo "installed and valid under $root: $version"
}

# A plain prefix, and one with characters that the Desktop Entry format quotes
# and escapes: a space, a dollar ("\$" in the argument, its backslash doubled
# in the value) and a percent sign ("%%").
odd="$work/odd name \$HOME 100%"
cmake --install "$build_dir" --prefix "$work/plain" >/dev/null
check_installed "$work/plain" "Exec=\"$work/plain/lib/velantis/velantis\""
cmake --install "$build_dir" --prefix "$odd" >/dev/null
check_installed "$odd" "Exec=\"$work/odd name \\\\\$HOME 100%%/lib/velantis/velantis\""
# A relative prefix counts from where the install runs.
(cd "$work" && cmake --install "$build_dir" --prefix relative/prefix >/dev/null)
check_installed "$work/relative/prefix" "Exec=\"$work/relative/prefix/lib/velantis/velantis\""

# Staged through DESTDIR, as a package build does: every file under the
# staging folder, nothing at the prefix itself, and the staging folder named
# in no installed file.
prefix=/opt/velantis-install-test-$$
[ ! -e "$prefix" ] || fail "$prefix exists before the test"
DESTDIR="$work/stage" cmake --install "$build_dir" --prefix "$prefix" >/dev/null
[ ! -e "$prefix" ] || { rm -rf "$prefix"; fail "an install staged through DESTDIR wrote to $prefix"; }
check_installed "$work/stage$prefix" "Exec=\"$prefix/lib/velantis/velantis\""
outside=$(find "$work/stage" -mindepth 1 -not -path "$work/stage/opt" -not -path "$work/stage$prefix" \
    -not -path "$work/stage$prefix/*")
[ -z "$outside" ] || fail "staged outside the prefix: $outside"
if grep -rlI -F "$work/stage" "$work/stage"; then fail "the files above name the staging folder"; fi
