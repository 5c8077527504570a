#!/usr/bin/env bash
# Installs what is missing, builds a release, installs it for the current user
# and starts it, detached from the terminal.
#   scripts/install.sh [--prefix DIR] [--no-start]
#   scripts/install.sh --uninstall [--prefix DIR]
# The program goes into PREFIX/lib/velantis/ (its settings file, velantis.ini,
# lives beside it and stays writable), with a link in PREFIX/bin, a desktop
# entry, an icon, AppStream data, a manual page, the copyright and the changelog
# under PREFIX/share. PREFIX is ~/.local unless given.
set -euo pipefail
cd "$(dirname "$0")/.."
source scripts/common.sh

usage() {
    echo "usage: scripts/install.sh [--prefix DIR] [--no-start]"
    echo "       scripts/install.sh --uninstall [--prefix DIR]"
}

prefix="$HOME/.local"
start=1
uninstall=0
while [ $# -gt 0 ]; do
    case "$1" in
        --prefix)
            [ $# -ge 2 ] && [ -n "$2" ] || { echo "--prefix needs a folder" >&2; usage >&2; exit 2; }
            prefix=$2; shift 2 ;;
        --prefix=?*) prefix=${1#--prefix=}; shift ;;
        --no-start) start=0; shift ;;
        --uninstall) uninstall=1; shift ;;
        -h|--help) usage; exit 0 ;;
        *) echo "unknown option: $1" >&2; usage >&2; exit 2 ;;
    esac
done
prefix=$(realpath -m "$prefix")

installed_files=(
    "bin/velantis"
    "lib/velantis/velantis"
    "share/applications/org.velantis.Velantis.desktop"
    "share/icons/hicolor/scalable/apps/org.velantis.Velantis.svg"
    "share/metainfo/org.velantis.Velantis.metainfo.xml"
    "share/man/man1/velantis.1.gz"
    "share/doc/velantis/copyright"
    "share/doc/velantis/changelog.gz"
)

if [ "$uninstall" -eq 1 ]; then
    for file in "${installed_files[@]}"; do
        rm -f "$prefix/$file"
    done
    rmdir "$prefix/share/doc/velantis" 2>/dev/null || true
    # The settings file is the user's: it stays unless the folder is otherwise empty.
    rmdir "$prefix/lib/velantis" 2>/dev/null || echo "Kept $prefix/lib/velantis (it holds the settings file)."
    echo "Velantis removed from $prefix."
    exit 0
fi

ensure_packages "${BUILD_PACKAGES[@]}"
build_dir=build-release
# The prefix is given when installing, not when configuring: the desktop entry
# is written then, so one build serves every prefix.
cmake -S . -B "$build_dir" -DCMAKE_BUILD_TYPE=Release -DVELANTIS_TESTS=OFF -DVELANTIS_BENCH=OFF
cmake --build "$build_dir" -j "$(nproc)"
cmake --install "$build_dir" --prefix "$prefix"
echo "Velantis installed: $prefix/bin/velantis"
case ":$PATH:" in
    *":$prefix/bin:"*) ;;
    *) echo "Note: $prefix/bin is not on your PATH." ;;
esac

if [ "$start" -eq 1 ]; then
    if [ -z "${DISPLAY:-}" ]; then
        echo "No display: not starting it. Run $prefix/bin/velantis on your desktop."
    else
        start_detached "$prefix/bin/velantis"
        echo "Velantis started."
    fi
fi
