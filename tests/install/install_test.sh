#!/usr/bin/env bash
# Installs the build into a temporary prefix and checks that the files land
# where desktops look for them and that the desktop data validates.
#   install_test.sh BUILD_DIR
set -euo pipefail
build_dir=$1
prefix=$(mktemp -d)
trap 'rm -rf "$prefix"' EXIT

cmake --install "$build_dir" --prefix "$prefix" >/dev/null

fail() { echo "FAIL: $*" >&2; exit 1; }
[ -x "$prefix/lib/velantis/velantis" ] || fail "program not in lib/velantis"
[ -L "$prefix/bin/velantis" ] || fail "no link in bin"
[ "$(readlink -f "$prefix/bin/velantis")" = "$(readlink -f "$prefix/lib/velantis/velantis")" ] || fail "link points elsewhere"
desktop="$prefix/share/applications/org.velantis.Velantis.desktop"
icon="$prefix/share/icons/hicolor/scalable/apps/org.velantis.Velantis.svg"
metainfo="$prefix/share/metainfo/org.velantis.Velantis.metainfo.xml"
for file in "$desktop" "$icon" "$metainfo"; do [ -f "$file" ] || fail "missing $file"; done

desktop-file-validate "$desktop"
appstreamcli validate --no-net "$metainfo" >/dev/null || { appstreamcli validate --no-net "$metainfo"; fail "metainfo"; }
grep -q "^Icon=org.velantis.Velantis$" "$desktop" || fail "icon name"
exec_line=$(grep '^Exec=' "$desktop")
[[ "$exec_line" == *"/lib/velantis/velantis"* ]] || fail "Exec does not name the installed program: $exec_line"
version=$("$prefix/bin/velantis" --version)            # "Velantis 2.0 (2.0.0.0)"
product_version=$(echo "$version" | cut -d' ' -f2)
grep -q "<release version=\"$product_version\" date=\"[0-9]\{4\}-[0-9][0-9]-[0-9][0-9]\"" "$metainfo" \
    || fail "metainfo has no release $product_version"
echo "installed and valid: $version"
