#!/usr/bin/env bash
# Builds the 32-bit x86 library Kestrin with its tests into build32/ (or the
# folder given as KESTRIN_BUILD32_DIR) and runs them: the engine, the
# processor and the VST 2 tests. Installs the i386 packages it needs first.
# Ends with the stage's counts and "N passed, N failed"; exits non-zero when
# a test failed or none was found. --build-only builds without running.
set -euo pipefail

root="$(cd "$(dirname "$0")/.." && pwd)"
build="${KESTRIN_BUILD32_DIR:-$root/build32}"

build_only=0
for arg in "$@"; do
    case "$arg" in
        --build-only) build_only=1 ;;
        *) echo "test32.sh: unknown option $arg" >&2; exit 2 ;;
    esac
done

"$root/tools/install-deps.sh" --i386
KESTRIN_BUILD_DIR="$build" "$root/tools/build.sh" \
    -DCMAKE_TOOLCHAIN_FILE="$root/cmake/toolchain-i386.cmake" \
    -DKESTRIN_BUILD_TESTS=ON -DKESTRIN_BUILD_BENCHMARKS=OFF

[ "$build_only" -eq 1 ] && exit 0

source "$root/tools/stages.sh"
ctest_stage "32-bit" "$build" xvfb-run -a -s "-screen 0 1280x1024x24"
stages_summary
