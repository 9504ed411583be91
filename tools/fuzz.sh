#!/usr/bin/env bash
# Builds the fuzz targets with clang and libFuzzer (AddressSanitizer and
# UndefinedBehaviorSanitizer on) into build-fuzz/ (or KESTRIN_FUZZ_BUILD_DIR)
# and runs each one for the given number of seconds (default 60), starting
# from its own seed inputs. Crashes are left in the build folder as crash-*
# files; replay one with `build-fuzz/fuzz/kestrin_fuzz_<target> <file>`.
# An input that runs longer than KESTRIN_FUZZ_TIMEOUT seconds (default 10)
# is reported as a hang and left as a timeout-* file.
#
#   tools/fuzz.sh [seconds] [bmp|import ...]
set -euo pipefail

root="$(cd "$(dirname "$0")/.." && pwd)"
build="${KESTRIN_FUZZ_BUILD_DIR:-$root/build-fuzz}"
jobs="${KESTRIN_JOBS:-$(nproc)}"
seconds="${1:-60}"
timeout="${KESTRIN_FUZZ_TIMEOUT:-10}"
shift || true
targets=("$@")
[ ${#targets[@]} -gt 0 ] || targets=(bmp import)

"$root/tools/install-deps.sh" --fuzz

export CCACHE_BASEDIR="$root"
CC=clang CXX=clang++ cmake -S "$root" -B "$build" -DCMAKE_BUILD_TYPE=RelWithDebInfo \
    -DKESTRIN_BUILD_FUZZERS=ON -DKESTRIN_BUILD_TESTS=OFF -DKESTRIN_BUILD_BENCHMARKS=OFF
cmake --build "$build" -j "$jobs" --target "${targets[@]/#/kestrin_fuzz_}"

cd "$build"
for target in "${targets[@]}"; do
    fuzzer="$build/fuzz/kestrin_fuzz_$target"
    corpus="$build/corpus/$target"
    mkdir -p "$corpus"
    KESTRIN_FUZZ_SEEDS="$corpus" "$fuzzer"
    echo "== $target: $seconds s"
    # -close_fd_mask=1: the import's log lines go to standard output.
    "$fuzzer" -max_total_time="$seconds" -timeout="$timeout" -close_fd_mask=1 -rss_limit_mb=4096 -print_final_stats=1 "$corpus"
done
