#!/usr/bin/env bash
# The timing in a session like GNOME's: installs what it needs, builds a
# release of the benchmark and runs it under headless mutter with XWayland
# beside it (scripts/with-mutter.sh), once as the program chooses (a native
# Wayland client, timed by mutter's presentation reports) and once on X11
# through XWayland (GDK_BACKEND=x11), each with its own table. The trials are
# made through mutter's RemoteDesktop service; the figures come from the
# program's own records and the moments the benchmark asked mutter for each
# button (a headless mutter shows its frames on no screen to look at).
#   scripts/bench-gnome.sh                 100 trials in each condition
#   scripts/bench-gnome.sh --trials 300    more trials
#   scripts/bench-gnome.sh --seed 7        other delays and holds
# The build folder is build-bench, or BUILD_DIR when set.
set -euo pipefail
cd "$(dirname "$0")/.."
source scripts/common.sh

ensure_packages "${BUILD_PACKAGES[@]}" mutter xwayland dbus-daemon x11-utils xauth fonts-dejavu-core
build_dir=${BUILD_DIR:-build-bench}
cmake -S . -B "$build_dir" -DCMAKE_BUILD_TYPE=Release -DVELANTIS_BENCH=ON -DVELANTIS_TESTS=OFF
cmake --build "$build_dir" -j "$(nproc)" --target gnome_session_bench
bench="$build_dir/bench/gnome_session_bench"

scripts/with-mutter.sh "$bench" "$@"
scripts/with-mutter.sh env GDK_BACKEND=x11 "$bench" "$@"
