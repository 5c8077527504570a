#!/usr/bin/env bash
# The timing benchmark: installs what it needs, builds a release of the program,
# of its comparison build (20 ms poll, handler times) and of the benchmark, and
# runs the benchmark under a virtual X server with a small window manager. It
# prints how far the recorded times lie from the times it made, for both builds.
#   scripts/bench.sh                 200 trials on each build
#   scripts/bench.sh --trials 500    more trials
#   scripts/bench.sh --load          the same with every processor kept busy
#   scripts/bench.sh --help          every option (seed, delay, per-trial CSV file)
# The build folder is build-bench, or BUILD_DIR when set.
set -euo pipefail
cd "$(dirname "$0")/.."
source scripts/common.sh

ensure_packages "${BUILD_PACKAGES[@]}" "${DRIVE_PACKAGES[@]}"

build_dir=${BUILD_DIR:-build-bench}
cmake -S . -B "$build_dir" -DCMAKE_BUILD_TYPE=Release -DVELANTIS_BENCH=ON -DVELANTIS_TESTS=OFF
cmake --build "$build_dir" -j "$(nproc)" --target timing_bench
scripts/with-xvfb.sh "$build_dir/bench/timing_bench" "$@"
