#!/usr/bin/env bash
# Installs what the tests need, builds with warnings as errors and runs the
# whole suite under a virtual X server.
#   scripts/test.sh [BUILD_DIR]
set -euo pipefail
cd "$(dirname "$0")/.."
source scripts/common.sh

ensure_packages "${BUILD_PACKAGES[@]}" "${TEST_PACKAGES[@]}"
# Number formatting is tested under a locale with a decimal comma.
if ! locale -a 2>/dev/null | grep -qi '^de_DE\.utf-\?8$'; then
    as_root sed -i 's/^# *de_DE.UTF-8 UTF-8/de_DE.UTF-8 UTF-8/' /etc/locale.gen
    as_root locale-gen >/dev/null
fi

build_dir=${1:-build-test}
cmake -S . -B "$build_dir" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DVELANTIS_WERROR=ON
cmake --build "$build_dir" -j "$(nproc)"
scripts/with-xvfb.sh ctest --test-dir "$build_dir" --output-on-failure --timeout 300
