#!/usr/bin/env bash
# Builds the libFuzzer targets with clang and runs each one for a bounded time from a copy of its
# seed corpus (fuzz/corpus/<target>/). An input that breaks a target is kept in
# build-fuzz/fuzz/artifacts/<target>/; add it to the target's corpus once the fault is fixed.
#   scripts/fuzz.sh [SECONDS]      (seconds per target, 30 unless given)
set -euo pipefail
cd "$(dirname "$0")/.."
source scripts/common.sh

seconds=${1:-30}
if ! [[ "$seconds" =~ ^[1-9][0-9]*$ ]]; then
    echo "usage: scripts/fuzz.sh [SECONDS]  (a whole number of seconds per target)" >&2
    exit 2
fi

# The project configures with its GUI libraries present even when only the fuzz targets are built.
ensure_packages "${BUILD_PACKAGES[@]}" clang

# libFuzzer and the sanitizer runtimes come with the compiler-rt package of the installed clang.
probe_dir=$(mktemp -d)
trap 'rm -rf "$probe_dir"' EXIT
printf '#include <cstddef>\n#include <cstdint>\nextern "C" int LLVMFuzzerTestOneInput(const std::uint8_t*, std::size_t) { return 0; }\n' \
    >"$probe_dir/probe.cpp"
if ! clang++ -fsanitize=fuzzer,address,undefined "$probe_dir/probe.cpp" -o "$probe_dir/probe" 2>/dev/null; then
    clang_major=$(clang++ -dumpversion | cut -d. -f1)
    ensure_packages "libclang-rt-${clang_major}-dev"
fi

build_dir=build-fuzz
CC=clang CXX=clang++ cmake -S . -B "$build_dir" -DCMAKE_BUILD_TYPE=RelWithDebInfo \
    -DVELANTIS_FUZZ=ON -DVELANTIS_TESTS=OFF -DVELANTIS_FUZZ_SECONDS="$seconds"
cmake --build "$build_dir" -j "$(nproc)" --target velantis_fuzz_targets
ctest --test-dir "$build_dir" -L fuzz --output-on-failure
