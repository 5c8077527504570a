#!/usr/bin/env bash
# The soak: installs what it needs, builds a release of the program and of the
# soak, and drives the program under a virtual X server with a small window
# manager through 10,000 trials in one run. It prints the trials recorded, the
# rows copied to the clipboard at the end, the program's resident memory at
# trial 100 and at the end, and the time per trial early and late in the run;
# it exits non-zero when trials are lost, rows are missing, out of order or not
# in the format, or the program crashes.
#   scripts/soak.sh                  10,000 trials (about ten minutes)
#   scripts/soak.sh --trials 300     a shorter run
#   scripts/soak.sh --help           every option (seed, program)
# The build folder is build-soak, or BUILD_DIR when set.
set -euo pipefail
cd "$(dirname "$0")/.."
source scripts/common.sh

ensure_packages "${BUILD_PACKAGES[@]}" "${DRIVE_PACKAGES[@]}"

build_dir=${BUILD_DIR:-build-soak}
cmake -S . -B "$build_dir" -DCMAKE_BUILD_TYPE=Release -DVELANTIS_BENCH=ON -DVELANTIS_TESTS=OFF
cmake --build "$build_dir" -j "$(nproc)" --target soak velantis
scripts/with-xvfb.sh "$build_dir/bench/soak" "$@"
