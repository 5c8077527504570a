#!/usr/bin/env bash
# Installs what is missing, builds a release, installs it for the current user
# and starts it, detached from the terminal.
#   scripts/install.sh [--prefix DIR] [--no-start] [--build-dir DIR]
#   scripts/install.sh --uninstall [--prefix DIR]
# The program goes into PREFIX/lib/velantis/ (its settings file, velantis.ini,
# lives beside it and stays writable; under /usr, or where the folder is not
# the user's, in ~/.config/velantis/ instead), with a link in PREFIX/bin, a desktop
# entry, an icon, AppStream data, a manual page, the copyright and the changelog
# under PREFIX/share. PREFIX is ~/.local unless given; the build folder is
# build-release unless given. When PREFIX/bin is not on PATH, it says how to
# start the program.
set -euo pipefail
cd "$(dirname "$0")/.."
source scripts/common.sh

usage() {
    echo "usage: scripts/install.sh [--prefix DIR] [--no-start] [--build-dir DIR]"
    echo "       scripts/install.sh --uninstall [--prefix DIR]"
}

prefix="$HOME/.local"
build_dir=build-release
start=1
uninstall=0
while [ $# -gt 0 ]; do
    case "$1" in
        --prefix)
            [ $# -ge 2 ] && [ -n "$2" ] || { echo "--prefix needs a folder" >&2; usage >&2; exit 2; }
            prefix=$2; shift 2 ;;
        --prefix=?*) prefix=${1#--prefix=}; shift ;;
        --build-dir)
            [ $# -ge 2 ] && [ -n "$2" ] || { echo "--build-dir needs a folder" >&2; usage >&2; exit 2; }
            build_dir=$2; shift 2 ;;
        --build-dir=?*) build_dir=${1#--build-dir=}; shift ;;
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
    "share/doc/velantis/manual.md"
    "share/doc/velantis/data-file.md"
    "share/doc/velantis/timing.md"
    "share/doc/velantis/development.md"
)

if [ "$uninstall" -eq 1 ]; then
    for file in "${installed_files[@]}"; do
        rm -f "$prefix/$file"
    done
    # The settings file is the user's: it stays unless the folder is otherwise empty.
    [ ! -d "$prefix/lib/velantis" ] || [ -z "$(ls -A "$prefix/lib/velantis")" ] \
        || echo "Kept $prefix/lib/velantis (it holds files that are not the program's, such as the settings file)."
    # The folders the files were in go too once nothing is left in them, up
    # to the prefix itself; a folder that holds anything else stays.
    for file in "${installed_files[@]}"; do
        folder=$(dirname "$file")
        while [ "$folder" != "." ] && rmdir "$prefix/$folder" 2>/dev/null; do
            folder=$(dirname "$folder")
        done
    done
    echo "Velantis removed from $prefix."
    exit 0
fi

ensure_packages "${BUILD_PACKAGES[@]}"
# The prefix is given when installing, not when configuring: the desktop entry
# is written then, so one build serves every prefix.
cmake -S . -B "$build_dir" -DCMAKE_BUILD_TYPE=Release -DVELANTIS_TESTS=OFF -DVELANTIS_BENCH=OFF
cmake --build "$build_dir" -j "$(nproc)"
cmake --install "$build_dir" --prefix "$prefix"
echo "Velantis installed: $prefix/bin/velantis"

# PATH_HINT: how to start the program when PREFIX/bin is not on PATH.
case ":$PATH:" in
    *":$prefix/bin:"*) ;;
    *)
        if [ "$prefix" = "$(realpath -m "$HOME/.local")" ]; then
            # shellcheck disable=SC2016 # the line is for ~/.profile, where $HOME and $PATH count
            path_line='export PATH="$HOME/.local/bin:$PATH"'
        else
            # The folder as a double-quoted shell word.
            folder=$prefix/bin
            # shellcheck disable=SC1003 # a backslash in single quotes
            for special in '\' '"' '$' '`'; do folder=${folder//"$special"/\\$special}; done
            path_line="export PATH=\"$folder:\$PATH\""
        fi
        echo "$prefix/bin is not on your PATH, so the command velantis alone is not found."
        echo "Start it with its full path:"
        echo "    $prefix/bin/velantis"
        echo "or add this line to ~/.profile (it counts from your next login):"
        echo "    $path_line"
        # Desktops read their menus' entries from XDG_DATA_HOME and XDG_DATA_DIRS.
        menu=0
        IFS=: read -r -a data_dirs <<<"${XDG_DATA_HOME:-$HOME/.local/share}:${XDG_DATA_DIRS:-/usr/local/share:/usr/share}"
        for dir in "${data_dirs[@]}"; do
            if [ -n "$dir" ] && [ "$(realpath -m "$dir")" = "$prefix/share" ]; then menu=1; fi
        done
        if [ "$menu" -eq 1 ]; then
            echo "Velantis is also in your desktop's application menu."
        else
            echo "Your desktop's application menu does not read $prefix/share, so Velantis is not listed there."
        fi
        ;;
esac

if [ "$start" -eq 1 ]; then
    if [ -z "${DISPLAY:-}" ]; then
        echo "No display: not starting it. Run $prefix/bin/velantis on your desktop."
    else
        start_detached "$prefix/bin/velantis"
        echo "Velantis started."
    fi
fi
