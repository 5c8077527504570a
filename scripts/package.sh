#!/usr/bin/env bash
# Installs what is missing, builds a release and makes a Debian package of it
# with CPack's DEB generator: the program as /usr/bin/velantis, the desktop
# entry, icon, AppStream data, manual page, copyright and changelog under
# /usr/share, the libraries it needs as dependencies (worked out by
# dpkg-shlibdeps). The package is checked with lintian: an error fails the
# script, warnings are shown. The last line printed is the package's path.
#   scripts/package.sh [--build-dir DIR]
#     --build-dir DIR   the build folder (build-package unless given)
set -euo pipefail
cd "$(dirname "$0")/.."
source scripts/common.sh

usage() { echo "usage: scripts/package.sh [--build-dir DIR]"; }

build_dir=build-package
while [ $# -gt 0 ]; do
    case "$1" in
        --build-dir)
            [ $# -ge 2 ] && [ -n "$2" ] || { echo "--build-dir needs a folder" >&2; usage >&2; exit 2; }
            build_dir=$2; shift 2 ;;
        --build-dir=?*) build_dir=${1#--build-dir=}; shift ;;
        -h|--help) usage; exit 0 ;;
        *) echo "unknown option: $1" >&2; usage >&2; exit 2 ;;
    esac
done
build_dir=$(realpath -m "$build_dir")

ensure_packages "${BUILD_PACKAGES[@]}" dpkg-dev file lintian

# Built with Debian's hardening flags, all of them (fortified functions, stack
# protector, read-only relocations bound at start); CMake takes no CPPFLAGS, so
# the preprocessor's go with the compilers'.
export DEB_BUILD_MAINT_OPTIONS=hardening=+all
cppflags=$(dpkg-buildflags --get CPPFLAGS)
cmake -S . -B "$build_dir" \
    -DCMAKE_BUILD_TYPE=Release -DVELANTIS_TESTS=OFF -DVELANTIS_BENCH=OFF \
    -DCMAKE_INSTALL_PREFIX=/usr -DVELANTIS_PROGRAM_DIR=bin \
    -DCMAKE_C_FLAGS="$(dpkg-buildflags --get CFLAGS) $cppflags" \
    -DCMAKE_CXX_FLAGS="$(dpkg-buildflags --get CXXFLAGS) $cppflags" \
    -DCMAKE_EXE_LINKER_FLAGS="$(dpkg-buildflags --get LDFLAGS)"
cmake --build "$build_dir" -j "$(nproc)"

# A package left from an earlier version must not be taken for this one.
rm -f "$build_dir"/velantis_*.deb
(cd "$build_dir" && cpack -G DEB)
packages=("$build_dir"/velantis_*.deb)
[ "${#packages[@]}" -eq 1 ] && [ -f "${packages[0]}" ] \
    || { echo "package.sh: cpack made no single velantis package in $build_dir" >&2; exit 1; }
deb=${packages[0]}

# The changelog is kept by hand: its latest entry must be this version's.
version=$(dpkg-deb --field "$deb" Version)
changelog_version=$(dpkg-parsechangelog -l packaging/changelog -S Version)
if [ "$changelog_version" != "$version" ]; then
    echo "package.sh: packaging/changelog's latest entry is $changelog_version, the package is $version;" >&2
    echo "add an entry for $version at the top of packaging/changelog." >&2
    exit 1
fi

echo "== lintian $deb"
lintian --fail-on error "$deb" || { echo "package.sh: lintian found errors in $deb" >&2; exit 1; }
echo "$deb"
