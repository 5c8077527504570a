#!/usr/bin/env bash
# The timing benchmark: installs what it needs, builds a release of the program,
# of its comparison build (20 ms poll, handler times) and of the benchmark, and
# runs the benchmark on two virtual X servers with a small window manager: one
# without a compositing manager (1. the program with its refresh reports turned
# off, 2. the program as it is), one with picom (3. the program windowed and
# full screen), the comparison build beside each. It prints how far the
# recorded times lie from the times it made, and on which display refresh the
# disc came, one table per condition, then a summary of all runs.
#   scripts/bench.sh                 200 trials on each build in each condition
#   scripts/bench.sh --trials 500    more trials
#   scripts/bench.sh --load          the same with every processor kept busy
#   scripts/bench.sh --csv FILE      also every trial's figures, of both servers, in FILE (begun afresh)
#   scripts/bench.sh --help          every option (seed, delay)
# The build folder is build-bench, or BUILD_DIR when set.
set -euo pipefail
cd "$(dirname "$0")/.."
source scripts/common.sh

ensure_packages "${BUILD_PACKAGES[@]}" "${DRIVE_PACKAGES[@]}"

build_dir=${BUILD_DIR:-build-bench}
cmake -S . -B "$build_dir" -DCMAKE_BUILD_TYPE=Release -DVELANTIS_BENCH=ON -DVELANTIS_TESTS=OFF
cmake --build "$build_dir" -j "$(nproc)" --target timing_bench
bench="$build_dir/bench/timing_bench"

args=("$@")
for ((i = 0; i < ${#args[@]}; i++)); do
    case "${args[i]}" in
        -h|--help) "$bench" --help; exit 0 ;;
        # Both servers' runs are added to the file: it starts empty.
        --csv) if [ $((i + 1)) -lt ${#args[@]} ]; then rm -f -- "${args[i + 1]}"; fi ;;
    esac
done

summary=$(mktemp)
trap 'rm -f "$summary"' EXIT
began=$SECONDS
scripts/with-xvfb.sh "$bench" --summary-file "$summary" "$@"
echo
scripts/with-xvfb.sh --compositor "$bench" --compositor --summary-file "$summary" "$@"
"$bench" --print-summary "$summary"
echo
echo "Total run time of both servers, the build not counted: $((SECONDS - began)) s"
