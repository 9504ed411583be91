#!/usr/bin/env bash
# Installs what is missing, builds everything and runs every test.
set -euo pipefail

root="$(cd "$(dirname "$0")/.." && pwd)"
build="${KESTRIN_BUILD_DIR:-$root/build}"

"$root/tools/install-deps.sh"
KESTRIN_BUILD_DIR="$build" "$root/tools/build.sh"

# The editor tests need a display; give them a virtual one.
cd "$build"
xvfb-run -a -s "-screen 0 1280x1024x24" ctest --output-on-failure -j "$(nproc)"

# The engine alone once more, under AddressSanitizer and UndefinedBehaviorSanitizer.
asan="${KESTRIN_ASAN_BUILD_DIR:-$root/build-asan}"
KESTRIN_BUILD_DIR="$asan" "$root/tools/build.sh" \
    -DKESTRIN_SANITIZE=ON -DKESTRIN_BUILD_PLUGIN=OFF -DKESTRIN_BUILD_BENCHMARKS=OFF
cd "$asan"
ctest --output-on-failure -j "$(nproc)"
