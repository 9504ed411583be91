#!/usr/bin/env bash
# Builds the 32-bit x86 library Kestrin with its tests into build32/ (or the
# folder given as KESTRIN_BUILD32_DIR) and runs them: the engine, the
# processor and the VST 2 tests. Installs the i386 packages it needs first.
set -euo pipefail

root="$(cd "$(dirname "$0")/.." && pwd)"
build="${KESTRIN_BUILD32_DIR:-$root/build32}"

"$root/tools/install-deps.sh" --i386
KESTRIN_BUILD_DIR="$build" "$root/tools/build.sh" \
    -DCMAKE_TOOLCHAIN_FILE="$root/cmake/toolchain-i386.cmake" \
    -DKESTRIN_BUILD_BENCHMARKS=OFF

cd "$build"
xvfb-run -a -s "-screen 0 1280x1024x24" ctest --output-on-failure -j "$(nproc)"
