#!/usr/bin/env bash
# Installs what the tests need, builds with warnings as errors and runs the
# whole suite under a virtual X server; then builds the suite again with
# AddressSanitizer and UndefinedBehaviorSanitizer and runs it there too, and
# runs the settings file's fuzz target for a bounded time.
#   scripts/test.sh            everything
#   scripts/test.sh --quick    the warnings-as-errors build and its suite only
set -euo pipefail
cd "$(dirname "$0")/.."
source scripts/common.sh

usage() { echo "usage: scripts/test.sh [--quick]"; }
quick=0
case "${1:-}" in
    "") ;;
    --quick) quick=1 ;;
    -h|--help) usage; exit 0 ;;
    *) echo "unknown option: $1" >&2; usage >&2; exit 2 ;;
esac
[ $# -le 1 ] || { usage >&2; exit 2; }

ensure_packages "${BUILD_PACKAGES[@]}" "${TEST_PACKAGES[@]}"
# Number formatting is tested under a locale with a decimal comma.
if ! locale -a 2>/dev/null | grep -qi '^de_DE\.utf-\?8$'; then
    as_root sed -i 's/^# *de_DE.UTF-8 UTF-8/de_DE.UTF-8 UTF-8/' /etc/locale.gen
    as_root locale-gen >/dev/null
fi

jobs=$(nproc)
started=$(date +%s)

echo "== The sources in the project's format (.clang-format)"
git ls-files '*.cpp' '*.h' | xargs clang-format --dry-run -Werror

echo "== Build with warnings as errors, and the whole suite"
cmake -S . -B build-test -DCMAKE_BUILD_TYPE=RelWithDebInfo -DVELANTIS_WERROR=ON -DVELANTIS_BENCH=ON
cmake --build build-test -j "$jobs"
scripts/with-xvfb.sh ctest --test-dir build-test --output-on-failure --timeout 300

if [ "$quick" -eq 0 ]; then
    echo "== The suite under AddressSanitizer and UndefinedBehaviorSanitizer"
    cmake -S . -B build-sanitize -DCMAKE_BUILD_TYPE=RelWithDebInfo -DVELANTIS_SANITIZE=ON -DVELANTIS_BENCH=ON
    cmake --build build-sanitize -j "$jobs"
    # Any report fails the run. Allocations are unwound through the libraries,
    # which keep no frame pointers, so that the suppressions of their life-long
    # caches match by name and a report reaches the program's code; 20 frames do
    # both and keep the program's start within the end-to-end tests' time.
    export ASAN_OPTIONS="detect_leaks=1:abort_on_error=1:halt_on_error=1:strict_string_checks=1:fast_unwind_on_malloc=0:malloc_context_size=20"
    export UBSAN_OPTIONS="print_stacktrace=1:halt_on_error=1"
    export LSAN_OPTIONS="suppressions=$PWD/tests/sanitizers/lsan.supp:print_suppressions=0"
    # GLib's small blocks from malloc, not from GSlice's magazines, which keep every
    # block reachable; freed GLib memory cleared, so no stale pointer hides a leak.
    export G_SLICE=always-malloc G_DEBUG=gc-friendly
    # No CSS transitions (tests/sanitizers/config): GTK leaks in them by itself.
    export XDG_CONFIG_DIRS="$PWD/tests/sanitizers/config:${XDG_CONFIG_DIRS:-/etc/xdg}"
    scripts/with-xvfb.sh ctest --test-dir build-sanitize --output-on-failure --timeout 600 -L 'unit|form|e2e|leak'

    echo "== A bounded fuzz run of the settings reader and writer"
    scripts/fuzz.sh "${VELANTIS_FUZZ_SECONDS:-90}"
fi

echo "== All tests passed in $(( $(date +%s) - started )) s"
